// GNSS chip types and the settings that depend on the fitted chip and the platform. The chip
// type is settled while the host configuration is read (set_device_specific_items); code
// load, the chip transports, the chip configuration block, the chip-family interceptors and
// the memory dumps then ask the per-type questions below. Nothing here keeps state.
#pragma once

#include "config/lal_config.h"
#include "util/host/lal_opstate.h"

#include <stdint.h>

#define LAL_EVT_VER_FILE "/sys/devices/system/chip-id/evt_ver"
#define LAL_EVT_VER_0_1 5301
#define LAL_SPECIAL_RETURN_NONE (-1)

extern "C" {

// One row of the per-type trait table (lal_chip_type_table.cc).
struct lal_chip_type_t {
    int type;
    const char* text;         // null: the type has no text of its own
    uint32_t ddr_base;        // 0: unsupported
    uint32_t ddr_mem_start;   // 0: unsupported
    uint32_t rom_sw_ids[2];   // both 0: any id is accepted
    uint32_t rfic_default;    // 0: none
    int16_t special_return;
    uint8_t mailbox_register;
};

// One row of the platform derivation table (lal_platform_table.cc): a substring of
// "ro.hardware" and what it gives.
enum lal_platform_rule_t {
    LAL_PLATFORM_FIXED,       // `text`
    LAL_PLATFORM_BY_EVT_5301, // `text` when get_evt_ver() is 5301, otherwise `other_text`
    LAL_PLATFORM_BY_PRODUCT,  // `text` when "ro.product.name" holds the product marker,
                              // otherwise by get_evt_ver(): 0 `evt0_text`, 1 `evt1_text`
};

struct lal_platform_row_t {
    const char* platform;
    lal_platform_rule_t rule;
    const char* text;
    const char* other_text;
    const char* evt0_text;
    const char* evt1_text;
};

extern const lal_chip_type_t kLalChipTypes[];
extern const int kLalChipTypeCount;
extern const lal_platform_row_t kLalPlatformRows[];
extern const int kLalPlatformRowCount;
extern const char kLalProductMarker[];        // in "ro.product.name", any letter case
extern const char kLalReferencePlatformModel[];  // "ro.product.model" of the reference platform
extern const char kLalReferenceBoardModel[];     // "ro.product.model" of the reference board

void set_device_specific_items(lal_device_config_t* device);
int get_evt_ver(void);
uint32_t set_rfic_info(lal_device_config_t* device);
uint16_t get_ldo_options_for_platform(int type);
uint32_t get_rf_misc_ctrl(void);
uint32_t get_rfic_reset_gpio(void);
// Derived chip-type text for a platform name (the table walk, without the property read).
void lal_derive_chip_type(const char* platform, char* text, int size);

uint32_t get_ddr_base_address(int type);
uint32_t get_ddr_mem_start(int type);
bool zelmar_codeload_romswid_check(const tBETP_COMMON_OPSTATE_tag* opstate);
bool is_chip_j_or_k_series(int type);
bool explicit_release_required(int type);
bool check_boot_count_for_power_on(int type);
bool invoke_dll_workaround(int type);
bool attempt_T010_evt0_load(int type);
bool use_mb_reg(int type);
int16_t get_special_return(int type);
uint32_t get_blk_flag_defaults(int type);
void check_and_correct_image_sizes(uint32_t* pair, int type);
void set_shmipc_chip_specific_info(uint32_t* out1, uint32_t* out2, uint32_t* out3, uint32_t* out4, uint32_t* out5,
                                   uint32_t* out6, int type);
const char* get_eccd_mb_module(int type);

}  // extern "C"
