/*
 * Settles which GNSS chip is fitted and answers questions that depend on its type. A configured
 * type text wins over the one derived from the hardware property; the text is turned into a number
 * in the caller's device record, and the RFIC id is filled in after that because its default
 * depends on the number. Most later functions take that number and either look up its trait row or
 * compare it with fixed values. The RF control and reset GPIO queries take no type, so they repeat
 * the whole derivation on each call.
 */
#include "config/lal_chip_types.h"

#include "util/config_mgr.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_log.h"
#include "util/string_util.h"

#include <platform/paths.h>
#include <sys/system_properties.h>

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Matches no text in the type table, so a platform that stays underived leaves the numeric type
// unchanged.
constexpr char kUnderived[] = "Txxx";
constexpr int kEvtLineMax = 63;
// Fixed line values handed to UTIL_AssertFailed, so what it receives does not shift when code here
// moves.
constexpr int kMemStartAssertLine = 245;
constexpr int kDdrBaseAssertLine = 276;
constexpr uint32_t kRfMiscBluetooth = 0x1001;
constexpr uint32_t kRfMiscLte = 0x2001;
constexpr uint32_t kReferenceRficResetGpio = 0xB2B30200;

// Gives null for a type without a row; each caller picks its own fallback for that.
const lal_chip_type_t* find_type(int type) {
    for (int i = 0; i < kLalChipTypeCount; i++)
        if (kLalChipTypes[i].type == type) return &kLalChipTypes[i];
    return nullptr;
}

// Chip type number of a text, or -1.
int type_of_text(const char* text) {
    // Rows without a text are skipped, so types 4, 6, 7, 9 and 11 cannot be selected by text:
    // "T004" gives -1.
    for (int i = 0; i < kLalChipTypeCount; i++)
        if (kLalChipTypes[i].text && !strcicmp(kLalChipTypes[i].text, text)) return kLalChipTypes[i].type;
    return -1;
}

bool contains_ignoring_case(const char* text, const char* part) {
    const size_t n = strlen(part);
    for (const char* p = text; *p; p++)
        if (strlen(p) >= n && !strncasecmp(p, part, n)) return true;
    return false;
}

// True when `model` is a non-empty leading part of `reference`. An unset model property is
// no match: the empty text is a leading part of every name.
bool leads(const char* model, const char* reference) {
    // The comparison runs over the length of the model, so "VRW-R23" leads "VRW-R23L", but a
    // longer "VRW-R23LX" does not.
    const size_t n = strlen(model);
    return n > 0 && strncmp(reference, model, n) == 0;
}

int device_type_for_defaults() {
    lal_device_config_t probe;
    // Zeroed first because an unrecognised chip text leaves the type untouched; the result is then
    // 0, which matches no type tested by the callers.
    memset(&probe, 0, sizeof probe);
    set_device_specific_items(&probe);
    return probe.type;
}

uint32_t unsupported(const char* function, int line) {
    log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: Unsupported device!", function);
    UTIL_AssertFailed(function, line);
    return 0;
}

}  // namespace

extern "C" {

void lal_derive_chip_type(const char* platform, char* text, int size) {
    // Written before anything else, so each early exit below leaves a defined text.
    QmnStrNCpyZero(text, kUnderived, size);
    if (!platform) return;
    for (int i = 0; i < kLalPlatformRowCount; i++) {
        const lal_platform_row_t& row = kLalPlatformRows[i];
        // This match is case sensitive, unlike the product marker test below.
        if (!strstr(platform, row.platform)) continue;
        const char* chosen = row.text;
        if (row.rule == LAL_PLATFORM_BY_EVT_5301) {
            // An EVT file that cannot be read yields 0, which selects other_text: "T018" for
            // vlx4218.
            chosen = get_evt_ver() == LAL_EVT_VER_0_1 ? row.text : row.other_text;
        } else if (row.rule == LAL_PLATFORM_BY_PRODUCT) {
            char product[PROP_VALUE_MAX] = "";
            __system_property_get("ro.product.name", product);
            if (contains_ignoring_case(product, kLalProductMarker)) {
                chosen = row.text;
            } else {
                const int evt = get_evt_ver();
                // For vlx4420 without the marker, 0 gives "T020" and 1 gives "T021". Any other
                // value, including 5301, gives null and the underived text stays. An unreadable
                // EVT file counts as 0.
                chosen = evt == 0 ? row.evt0_text : evt == 1 ? row.evt1_text : nullptr;
            }
        }
        if (chosen) QmnStrNCpyZero(text, chosen, size);
        // The walk ends at the first matching row even if that row chose nothing.
        return;
    }
}

void set_device_specific_items(lal_device_config_t* device) {
    if (!device) return;
    const char* configured = config_string("gnss_device_type", "");
    char platform[PROP_VALUE_MAX] = "";
    __system_property_get("ro.hardware", platform);
    char derived[LAL_CHIP_TYPE_TEXT_SIZE];
    lal_derive_chip_type(platform, derived, sizeof derived);
    QmnStrNCpyZero(device->chip_type, derived, sizeof device->chip_type);

    // An empty configured value counts as unset.
    if (configured && *configured) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Overriding chip type (%s) with value from CFG (%s)", derived,
                                        configured);
        QmnStrNCpyZero(device->chip_type, configured, sizeof device->chip_type);
        // The kept seven characters are matched: an eight-character text names no type.
    } else {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Using derived device information");
    }
    const int type = type_of_text(device->chip_type);
    // An unknown text keeps the number the caller had in the record, so the record must be
    // initialised before the call.
    if (type >= 0) device->type = type;

    device->gnss_start_options = config_int("gnss_start_options", 0);
    // Must follow the type assignment, since the default RFIC id is looked up by device->type.
    set_rfic_info(device);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "device_cfg->type: %d rfic=%x (options 0x%x)", device->type,
                                    device->rf_chip_id, device->gnss_start_options);
}

int get_evt_ver(void) {
    char host[PATH_MAX];
    FILE* f = platform_path_resolve(LAL_EVT_VER_FILE, host, sizeof host) >= 0 ? fopen(host, "r") : nullptr;
    if (!f) {
        log_uni_text_stated_source_util(LAL_LOG_ERR,
                                        "%s: Unable to open EVT version info file, returning default of %d",
                                        "get_evt_ver", 0);
        return 0;
    }
    char line[kEvtLineMax + 1] = "";
    const bool read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!read) return 0;
    // Stripped before the length test, so a bare "EVT" plus newline is not taken for a line with a
    // number.
    line[strcspn(line, "\r\n")] = '\0';
    int ver = 0;
    // Tested before the number is parsed: strtol would stop at the dot and turn "EVT0.1" into 0.
    if (strstr(line, "EVT0.1")) {
        ver = LAL_EVT_VER_0_1;
    } else if (strlen(line) > 3) {
        // "EVTn...": the number after the three-letter prefix. A shorter line has none; an
        // overlong number saturates instead of overflowing.
        const long n = strtol(line + 3, nullptr, 10);
        ver = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
    }
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: EVT ver: %d  EVT str: %s", "get_evt_ver", ver, line);
    return ver;
}

uint32_t set_rfic_info(lal_device_config_t* device) {
    if (!device) return 0;
    const char* text = config_string("gnss_rfic_chip_id", "00000000");
    // Parsed as hex, with or without a 0x prefix. Text that is not hex gives 0 and so falls back
    // to the type's default.
    uint32_t id = static_cast<uint32_t>(strtoul(text ? text : "0", nullptr, 16));
    // Zero means not configured. Type 20 then gets 0x55200001, while type 23 has no default and
    // stores 0.
    if (id == 0) {
        const lal_chip_type_t* row = find_type(device->type);
        id = row ? row->rfic_default : 0;
    }
    device->rf_chip_id = id;
    return id;
}

uint16_t get_ldo_options_for_platform(int type) {
    // Type 21 gets the option unconditionally; type 20 gets it only when the vendor device name
    // starts with "g0".
    if (type == 21) return 1;
    if (type != 20) return 0;
    char device[PROP_VALUE_MAX] = "";
    const int n = __system_property_get("ro.product.vendor.device", device);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "ro.product.vendor.device=%s, nRV=%d", device, n);
    return device[0] && !strncmp(device, "g0", 2) ? 1 : 0;
}

uint32_t get_rf_misc_ctrl(void) {
    if (device_type_for_defaults() != 23) return 0;
    char model[PROP_VALUE_MAX] = "";
    __system_property_get("ro.product.model", model);
    // Searches backwards for the last digit, skipping suffix letters. An empty model starts at -1
    // and skips the loop. Index 0 counts as not found, even if it holds a digit.
    int pos = static_cast<int>(strlen(model)) - 1;
    while (pos > 0 && !isdigit(static_cast<unsigned char>(model[pos]))) pos--;
    if (pos <= 0) {
        log_uni_text_stated_source_util(
            LAL_LOG_DEBUG, "get_rf_misc_ctrl model (%s) unknown, please set Chip_Configuration_RfMiscCtrl in CFG file",
            model);
        return 0;
    }
    if (model[pos] == '0') {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Bluetooth model detected (0x1001)");
        return kRfMiscBluetooth;
    }
    // In "VRW-R23L" the last digit is 3, so the digit rule alone would miss it; the name
    // comparison catches it.
    if (model[pos] == '5' || leads(model, kLalReferencePlatformModel)) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "LTE model detected (0x2001)");
        return kRfMiscLte;
    }
    log_uni_text_stated_source_util(
        LAL_LOG_DEBUG, "get_rf_misc_ctrl could not detect model (%s), please set Chip_Configuration_RfMiscCtrl in CFG file",
        model);
    return 0;
}

uint32_t get_rfic_reset_gpio(void) {
    if (device_type_for_defaults() != 23) return 0;
    char model[PROP_VALUE_MAX] = "";
    __system_property_get("ro.product.model", model);
    if (leads(model, kLalReferencePlatformModel) || leads(model, kLalReferenceBoardModel)) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "reference model detected, RFIC reset GPIO 0x%x",
                                        kReferenceRficResetGpio);
        return kReferenceRficResetGpio;
    }
    return 0;
}

uint32_t get_ddr_base_address(int type) {
    const lal_chip_type_t* row = find_type(type);
    // An unknown type and a row holding 0 are treated alike. The two DDR values are independent:
    // type 5 has a start but no base.
    if (!row || !row->ddr_base) return unsupported("get_ddr_base_address", kDdrBaseAssertLine);
    return row->ddr_base;
}

uint32_t get_ddr_mem_start(int type) {
    const lal_chip_type_t* row = find_type(type);
    if (!row || !row->ddr_mem_start) return unsupported("get_ddr_mem_start", kMemStartAssertLine);
    return row->ddr_mem_start;
}

bool zelmar_codeload_romswid_check(const tBETP_COMMON_OPSTATE_tag* opstate) {
    if (!opstate) return false;
    const lal_chip_type_t* row = find_type(opstate->chip_type);
    // A type without a row passes the check, as does a row with no ids.
    if (!row || (!row->rom_sw_ids[0] && !row->rom_sw_ids[1])) return true;
    // Type 7 passes with 20160302 or 20160520. The second id is compared only when set, so a
    // reported id of 0 cannot match an empty slot.
    if (opstate->rom_sw_id == row->rom_sw_ids[0] || (row->rom_sw_ids[1] && opstate->rom_sw_id == row->rom_sw_ids[1]))
        return true;
    log_uni_text_stated_source_util(LAL_LOG_ERR, "Configured Zelmar device:'%u' and ROM-SW-ID:'%u' mismatch!",
                                    static_cast<unsigned>(opstate->chip_type), opstate->rom_sw_id);
    return false;
}

// There is no lower bound, so a type still at 0 also gives true.
bool is_chip_j_or_k_series(int type) { return type <= 10; }

// Open ended: a type added above 28 is included unless excluded here.
bool explicit_release_required(int type) { return type >= 17 && type != 19; }

bool check_boot_count_for_power_on(int type) { return explicit_release_required(type); }

bool invoke_dll_workaround(int type) { return type == 12; }

// Only the type is compared; the EVT version is not read here.
bool attempt_T010_evt0_load(int type) { return type == 10; }

bool use_mb_reg(int type) {
    const lal_chip_type_t* row = find_type(type);
    return row && row->mailbox_register;
}

// 40 for types 3 and 4; the other rows and unknown types give -1.
int16_t get_special_return(int type) {
    const lal_chip_type_t* row = find_type(type);
    return row ? row->special_return : LAL_SPECIAL_RETURN_NONE;
}

uint32_t get_blk_flag_defaults(int) { return 0; }

void check_and_correct_image_sizes(uint32_t* pair, int type) {
    // Only this exact pair is rewritten. The new values no longer match, so a second call changes
    // nothing.
    if (!pair || pair[0] != 0x200000 || pair[1] != 0x20000000) return;
    pair[0] = 0x20000;
    pair[1] = type == 12 ? 0x25000 : 0x30000;
}

void set_shmipc_chip_specific_info(uint32_t* out1, uint32_t* out2, uint32_t* out3, uint32_t* out4, uint32_t* out5,
                                   uint32_t* out6, int type) {
    struct layout_t {
        uint32_t v[6];
        bool has_out6;
    };
    static constexpr layout_t kSmall = {{0x300000, 0x100000, 0x200000, 0x100000, 0, 0}, false};
    static constexpr layout_t kType5 = {{0x1C0000, 0x3FF80, 0x180000, 0x40000, 0x1FFF80, 0}, false};
    // In each layout the third and fourth values add up to the first: 0x380000 + 0x40000 =
    // 0x3C0000. Except in kSmall, the first two add up to the fifth: 0x3C0000 + 0x3FF80 =
    // 0x3FFF80. Keep these sums when adding a layout.
    static constexpr layout_t kCommon = {{0x3C0000, 0x3FF80, 0x380000, 0x40000, 0x3FFF80, 0x200000}, true};
    static constexpr layout_t kType28 = {{0x5C0000, 0x3FF80, 0x580000, 0x40000, 0x5FFF80, 0x280000}, true};
    const layout_t* l = nullptr;
    if (type == 3 || type == 4) l = &kSmall;
    else if (type == 5) l = &kType5;
    else if (type == 28) l = &kType28;
    else if ((type >= 7 && type <= 9) || (type >= 11 && type <= 18) || type == 22 || (type >= 24 && type <= 27))
        l = &kCommon;
    // Types 6, 10, 19, 20, 21 and 23 have no layout and leave all outputs as they were, so callers
    // need to preset them.
    if (!l) return;
    // Null outputs are skipped. For types 3 to 5 the sixth output is left untouched rather than
    // zeroed.
    uint32_t* outs[6] = {out1, out2, out3, out4, out5, out6};
    for (int i = 0; i < (l->has_out6 ? 6 : 5); i++)
        if (outs[i]) *outs[i] = l->v[i];
}

const char* get_eccd_mb_module(int type) {
    if (type >= 3 && type <= 5) return "MB_4057";
    if (type >= 7 && type <= 9) return "MB_45BB";
    if ((type >= 11 && type <= 18) || type == 22) return "MB_B419";
    // Types outside the ranges above, such as 10 or 28, get the same name as types 3 to 5, so the
    // result is never null.
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Warning: unknown device type");
    return "MB_4057";
}

}  // extern "C"
