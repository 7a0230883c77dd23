// Patches embedded at the end of a container file (by default this program's own file), and
// the chip configuration block read from a patch. A container ends with blocks of an image
// followed by its 42-byte text info record "<chip>-<size>-<cfg offset hex>-<rfic hex>".
// Containers are outside input: a record whose image does not lie inside the file ends the
// walk before anything is allocated for it.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <platform/paths.h>

#include "codeload/lal_codeload.h"
#include "config/lal_chip_types.h"
#include "config/lal_config.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log.h"

// Set by read_chipcfg_from_fd once a block of the right size has been read and parsed.
bool chip_config_loaded_from_file = false;

namespace {

// The next "-" separated token of `text` (empty tokens skipped), or null.
char* next_token(char** cursor) {
    // Works in place: the dash after a token is overwritten with a null and the cursor moves past
    // it, so the text must be writable and the returned pointer lives only as long as that text.
    char* p = *cursor;
    while (*p == '-') p++;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char* start = p;
    while (*p && *p != '-') p++;
    if (*p) *p++ = '\0';
    *cursor = p;
    return start;
}

// Restores the caller's file position. A failed seek gives -1, which makes the first bounds check
// in read_embedded_patchinfo fail, so nothing is read.
long file_length(FILE* f) {
    const long here = ftell(f);
    if (fseek(f, 0, SEEK_END) != 0) return -1;
    const long length = ftell(f);
    fseek(f, here, SEEK_SET);
    return length;
}

// On success the caller must close the file, and `path` keeps the executable's path for the item
// built from it.
bool open_executable(char* path, int size, FILE** file) {
    *file = nullptr;
    if (!get_proc_location(path, size)) return false;
    *file = fopen(path, "rb");
    if (!*file) log_uni_text_stated_source_util(LAL_LOG_ERR, "Unable to open: %s", path);
    return *file != nullptr;
}

// A kind-2 item for the image `info` found in container `host_path`.
codeload_patch_t* embedded_item(const char* host_path, const codeload_patch_info_t& info, uint32_t address) {
    auto* item = static_cast<codeload_patch_t*>(ExCalloc(sizeof(codeload_patch_t)));
    item->kind = CODELOAD_KIND_EMBEDDED;
    item->offset = info.offset;
    item->size = info.size;
    item->chipcfg_offset = info.chipcfg_offset;
    item->address = address;
    // The item gets its own copy of the path, since callers pass a stack buffer; whoever frees the
    // item must free this too.
    item->path = static_cast<char*>(ExMemDup(host_path, strlen(host_path) + 1));
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Patch data - size:%lu addr:0x%X offset:%d chip_cfg_offset:0x%X",
                                    static_cast<unsigned long>(item->size), item->address, item->offset,
                                    item->chipcfg_offset);
    return item;
}

const char* host_chip_text() { return lal_get_host_config()->device_cfg.chip_type; }

}  // namespace

extern "C" {

// Departure: bounded by `length`, the bytes read, where the reference reads 42 bytes whatever was read.
int parse_patch_info(const uint8_t* record, int length, int32_t position, const char* wanted,
                     codeload_patch_info_t* out) {
    *out = codeload_patch_info_t{};
    // Returns 0 when there is no record to read, which ends the walk; 1 for a record that is not
    // the wanted one; 2 for a match. With 1 the size in `out` still counts, because the walk uses
    // it to step over that image.
    if (!record || length <= 0) return 0;
    const int n = length < CODELOAD_INFO_RECORD_SIZE ? length : CODELOAD_INFO_RECORD_SIZE;
    // Holds the first 8 raw bytes, not the chip token alone: "T019-1000-40-0" gives "T019-100".
    // That is why the wanted name is looked for with strstr and not compared whole. The ninth byte
    // stays null as the terminator.
    char name[9] = {};
    memcpy(name, record, static_cast<size_t>(n < 8 ? n : 8));
    // The record carries no terminator of its own, so the copy is one byte longer and zero-filled;
    // next_token and strtoul depend on that.
    char text[CODELOAD_INFO_RECORD_SIZE + 1] = {};
    memcpy(text, record, static_cast<size_t>(n));
    char* cursor = text;
    if (!next_token(&cursor)) return 0;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Chipset %s", name);
    const char* token = next_token(&cursor);
    if (!token) {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Could not find firmware size");
    } else {
        // The size is decimal, while the two fields after it are hexadecimal.
        const unsigned long size = strtoul(token, nullptr, 10);
        // A size beyond what any container position can hold is no image at all.
        out->size = size <= 0x7FFFFFFFul ? static_cast<uint32_t>(size) : 0;
        // `position` is the record's start counted back from the end of the file, so the image
        // starts `size` bytes before it. A record at -42 with size 1000 gives offset -1042. The
        // subtraction is done in 64 bits and held at INT32_MIN so that it cannot wrap.
        out->offset = static_cast<int32_t>(static_cast<int64_t>(position) - out->size >= INT32_MIN
                                               ? static_cast<int64_t>(position) - out->size
                                               : INT32_MIN);
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Firmware size %d firmware offset %d",
                                        static_cast<int>(out->size), out->offset);
        token = next_token(&cursor);
        if (!token) {
            log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Could not find chip cfg offset");
        } else {
            out->chipcfg_offset = static_cast<uint32_t>(strtoul(token, nullptr, 16));
            log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Chip cfg offset %d", static_cast<int>(out->chipcfg_offset));
            token = next_token(&cursor);
            if (!token) {
                log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Could not find RFIC chip id");
            }
        }
    }
    // A record that lacks any of the later fields leaves `token` null and this at 0, so it can
    // match only when the configured rf_chip_id is 0 as well.
    uint32_t rfic = 0;
    if (token) {
        char id[9] = {};
        // At most 8 hex digits are taken, which fill 32 bits; strtoul stops at any padding that
        // follows the digits.
        strncpy(id, token, 8);
        rfic = static_cast<uint32_t>(strtoul(id, nullptr, 16));
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "RFIC chip id %x", rfic);
    }
    const char* want = wanted ? wanted : "";
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Found bin for chipset %s, looking for %s", name, want);
    if (!*want || !strstr(name, want)) return 1;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Chipset %s size:%d chip_cfg_offset:0x%X", name,
                                    static_cast<int>(out->size), out->chipcfg_offset);
    const uint32_t desired = lal_get_host_config()->device_cfg.rf_chip_id;
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "RFIC ID in bin: %x  Desired RFIC ID: %x", rfic, desired);
    // An image of size 0 is never a match; the walk then goes on from the start of its record.
    if (rfic != desired || out->size == 0) return 1;
    return 2;
}

bool read_embedded_patchinfo(FILE* file, const char* wanted, codeload_patch_info_t* out) {
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "fd = 0x%X", file ? fileno(file) : -1);
    *out = codeload_patch_info_t{};
    // An empty name is refused here because strstr would find it in every record.
    if (!file || !wanted || !*wanted) return false;
    const long length = file_length(file);
    // Counts back from the end of the file, so it is 0 or negative. It marks the end of the block
    // to be examined next.
    int64_t position = 0;
    for (;;) {
        // Stops when fewer than 42 bytes remain before `position`. With one 1000-byte image and
        // its record the file is 1042 bytes long; after stepping over both, -1042 - 42 lies below
        // -1042 and the walk ends without a match.
        if (position - CODELOAD_INFO_RECORD_SIZE < -static_cast<int64_t>(length) ||
            fseek(file, static_cast<long>(position - CODELOAD_INFO_RECORD_SIZE), SEEK_END) != 0) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "fseek error: %s", strerror(errno ? errno : EINVAL));
            return false;
        }
        uint8_t record[CODELOAD_INFO_RECORD_SIZE];
        const size_t got = fread(record, 1, sizeof record, file);
        // Moves to the start of the record just read. If nothing could be read, parse_patch_info
        // gets length 0 and returns 0, so the loop cannot spin in place.
        position -= static_cast<int64_t>(got);
        const int result = parse_patch_info(record, static_cast<int>(got), static_cast<int32_t>(position), wanted, out);
        // The image lies before its record and inside the file, or the container is damaged.
        if (result != 0 && position - static_cast<int64_t>(out->size) < -static_cast<int64_t>(length)) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Patch size %u reaches past the start of the container",
                                            out->size);
            *out = codeload_patch_info_t{};
            return false;
        }
        if (result == 2) return true;
        if (result != 1) return false;
        // Steps over the image to its first byte, which is where the record of the block before it
        // ends.
        position -= out->size;
    }
}

bool get_proc_location(char* buffer, int size) {
    if (!buffer || size <= 0) return false;
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
    // Leaves one byte free, since readlink writes no terminator; the null is added below at the
    // returned length.
    const int limit = size - 1 < CODELOAD_EXE_PATH_MAX - 1 ? size - 1 : CODELOAD_EXE_PATH_MAX - 1;
    const ssize_t n = readlink(link, buffer, static_cast<size_t>(limit));
    if (n <= 0) return false;
    buffer[n] = '\0';
    return true;
}

codeload_patch_t* create_embedded_patch(const char* chip_text) {
    char path[CODELOAD_EXE_PATH_MAX];
    FILE* f = nullptr;
    // Searches the running program's own file. The new item passes to the caller, and null means
    // that the file could not be opened or holds no matching record.
    if (!open_executable(path, sizeof path, &f)) return nullptr;
    codeload_patch_info_t info;
    const bool found = read_embedded_patchinfo(f, chip_text, &info);
    fclose(f);
    if (!found) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Unable to locate patch for %s", host_chip_text());
        return nullptr;
    }
    // The load address is not in the info record: it is 0x100000 for T019 and 0 for every other
    // chip text.
    const uint32_t address = (chip_text && !strcmp(chip_text, "T019")) ? 0x100000u : 0u;
    return embedded_item(path, info, address);
}

bool get_gpsd_patch(const char* path, codeload_patch_t* item) {
    if (!path || !item) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "GPSD argument is none");
        return false;
    }
    char host[CODELOAD_EXE_PATH_MAX];
    FILE* f = platform_path_resolve(path, host, sizeof host) >= 0 ? fopen(host, "rb") : nullptr;
    if (!f) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Unable to open: %s", path);
        return false;
    }
    codeload_patch_info_t info;
    // Looks for the configured chip type, as this function takes no chip name of its own.
    const bool found = read_embedded_patchinfo(f, host_chip_text(), &info);
    fclose(f);
    if (!found) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Unable to locate patch for %s", host_chip_text());
        return false;
    }
    // Only the struct is freed below, not its path: the copy in `*item` points to the same string,
    // which the caller now owns.
    codeload_patch_t* made = embedded_item(host, info, 0);
    *item = *made;
    ExFree(made);
    return true;
}

// Reads from the current file position, so callers seek first. On failure the block may already be
// partly overwritten; the callers here that choose a source then hand it to lal_chipcfg_generate.
bool read_chipcfg_from_fd(FILE* file, lal_chipcfg_t* block, int device_type) {
    const size_t got = fread(block, 1, LAL_CHIPCFG_SIZE, file);
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Read %d bytes of CFG from fd 0x%X", static_cast<int>(got),
                                    fileno(file));
    // The block states its own size in structureSize; requiring it to equal LAL_CHIPCFG_SIZE
    // rejects a different layout or a wrong offset as well as a short read.
    if (got != LAL_CHIPCFG_SIZE || block->structureSize != LAL_CHIPCFG_SIZE) {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "ChipCfgInfo captured from binary - GNSS_const_constraint:0x%X.",
                                        block->GNSS_const_constraint);
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "ChipCfgInfo size in binary = %lu.  Expected size=%lu",
                                        static_cast<unsigned long>(block->structureSize),
                                        static_cast<unsigned long>(LAL_CHIPCFG_SIZE));
        return false;
    }
    log_uni_text_stated_source_util(
        LAL_LOG_NOTICE, "ChipCfgInfo captured from binary - GNSS_const_constraint:0x%X.  Inserting chip config info as reference",
        block->GNSS_const_constraint);
    // The value from the file is replaced by the platform's before parsing, so chip_config_parser
    // gets the block with the platform's options.
    block->ldo_options = get_ldo_options_for_platform(device_type);
    chip_config_parser(block);
    chip_config_loaded_from_file = true;
    return true;
}

bool get_chipcfg_from_file(const char* path, long offset, lal_chipcfg_t* block, int device_type) {
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Reading default CFG from file: %s offset: %d", path,
                                    static_cast<int>(offset));
    char host[CODELOAD_EXE_PATH_MAX];
    FILE* f = platform_path_resolve(path, host, sizeof host) >= 0 ? fopen(host, "rb") : nullptr;
    if (!f) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "fopen error: %s", strerror(errno));
        return false;
    }
    bool ok = false;
    // Here the offset counts from the start of the file, unlike the embedded path, which counts
    // back from the end.
    if (fseek(f, offset, SEEK_SET) != 0)
        log_uni_text_stated_source_util(LAL_LOG_ERR, "fseek error: %s", strerror(errno));
    else
        ok = read_chipcfg_from_fd(f, block, device_type);
    fclose(f);
    return ok;
}

void lal_codeload_get_chipcfg_from_embedded(const char* chip_text, lal_chipcfg_t* block, int device_type) {
    // Clears the block first, so when no patch is found the generator does not receive the
    // caller's old contents.
    memset(block, 0, sizeof *block);
    char path[CODELOAD_EXE_PATH_MAX];
    FILE* f = nullptr;
    bool ok = false;
    if (open_executable(path, sizeof path, &f)) {
        codeload_patch_info_t info;
        if (!read_embedded_patchinfo(f, chip_text, &info)) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Unable to locate patch for %s", chip_text ? chip_text : "");
        } else if (static_cast<uint64_t>(info.chipcfg_offset) + LAL_CHIPCFG_SIZE > info.size) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "Chip cfg offset 0x%X lies outside the patch",
                                            info.chipcfg_offset);
        } else {
            // Still counted from the end of the file: an image at -1042 with a cfg offset field of
            // "40" (64) puts the block at -978.
            const long at = static_cast<long>(info.offset) + static_cast<long>(info.chipcfg_offset);
            log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Reading default CFG from embedded, EOF %d  fd=0x%X",
                                            static_cast<int>(at), fileno(f));
            if (fseek(f, at, SEEK_END) != 0)
                log_uni_text_stated_source_util(LAL_LOG_ERR, "fseek error: %s", strerror(errno));
            else
                ok = read_chipcfg_from_fd(f, block, device_type);
        }
        fclose(f);
    }
    if (!ok) lal_chipcfg_generate(block);
}

void lal_codeload_get_chipcfg_from_patch(lal_chipcfg_t* block, int device_type) {
    const lal_device_config_t& device = lal_get_host_config()->device_cfg;
    bool taken = false;
    // The first patch file that yields a valid block wins. Entries without a file stand for
    // embedded patches and are skipped. The block is expected at byte 4, the same chipcfg_offset
    // lal_codeload_add_file records.
    for (int i = 0; i < device.num_patches && i < LAL_MAX_PATCHES && !taken; i++)
        if (device.patches[i].file) taken = get_chipcfg_from_file(device.patches[i].file, 4, block, device_type);
    if (!taken) lal_chipcfg_generate(block);
}

void lal_codeload_get_chipcfg(const char* chip_text, lal_chipcfg_t* block, int device_type) {
    // Location 2 reads the block from the embedded patch and 0 from the configured patch files;
    // any other value generates it.
    const int location = lal_get_host_config()->device_cfg.gnss_device_patch_location;
    if (location == 2)
        lal_codeload_get_chipcfg_from_embedded(chip_text, block, device_type);
    else if (location == 0)
        lal_codeload_get_chipcfg_from_patch(block, device_type);
    else
        lal_chipcfg_generate(block);
}

}  // extern "C"
