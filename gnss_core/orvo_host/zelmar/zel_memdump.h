// Inside the chip family's fault handling: the debug directory, dump files and the remote
// memory-dump flag, the fault decoding and the saving of the chip's memories. The public
// entry points are in zel_fault.h.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "util/log/lal_assert.h"
#include "util/posix/posix_pcie_utils.h"
#include "util/xport/xport.h"

#define ZEL_DEFAULT_DEBUG_DIR "/data/vendor/gps"
#define ZEL_DUMP_PATH_SIZE 256  // "<debug dir>/<prefix><image>.bin" with its NUL
#define ZEL_PREFIX_SIZE 128     // get_date_str's output
#define ZEL_MEMDUMP_NAME "memdump"
// The driver's fault-information buffer, and the largest fault information taken from any
// transport: what a chip reports beyond it is cut to it before anything is allocated.
#define ZEL_FAULT_INFO_MAX 0x400000u
#define ZEL_IMAGE_COUNT 5
#define ZEL_M0_REGISTERS 9

extern "C" {

// "code_ram", "data_ram", "dsp_ram", "mp_ant1_ram", then "system_ram" (the DDR image).
extern const char* const dump_image_names[ZEL_IMAGE_COUNT];

// The registers of an M0 hard fault, in the order words 1 to 9 hold them.
extern const char* const zel_m0_registers[ZEL_M0_REGISTERS];

// The checked "debug_dir" setting (config_mgr keeps it below "/data/vendor/").
const char* zel_debug_dir(void);
// The dump file "<debug dir>/<prefix><image>.bin" created or truncated for writing, or
// null (logged). A path longer than 255 characters is never cut, only refused.
FILE* get_ram_file(const char* prefix, const char* image);
bool zelmar_remote_memdump_enabled(void);

// The library's version text and source revision, logged with every fault.
void zel_log_version(void);
// The fault-information size to use for `reported` bytes: at most ZEL_FAULT_INFO_MAX, with a
// log line when cut.
uint32_t zel_fault_size_cut(const char* who, uint64_t reported);
// Formats at most 192 characters, logs them at `level` and appends them to the report text.
void logtxt_and_buffer(int level, lal_common_fault_t* report, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Cuts the text at 1021 characters, appends ",C" and sends COMMON 8/1 to the users.
void zel_finish_report(lal_common_fault_t* report);
// Decodes the fault information (`size` bytes of `words`, null when none was read) into log
// lines and the report, and sends it; the images location in words, or -1.
int zelmar_log_fault(const char* text, const uint32_t* words, uint32_t size, lal_common_fault_t* report);

// Saves `length` bytes as the dump file prefix + image, or (dumps disabled, `remote`) streams
// them to the users as OSP 253/1 chunks.
void save_memdump(const char* prefix, const char* image, const void* data, uint32_t length, bool remote);
// Saves the report and the images that follow the fault information at `location` (words).
void zelmar_save_ram_dumps(const char* prefix, const uint32_t* words, uint32_t size, int location,
                           lal_common_fault_t* report, bool remote);
// The chip's DDR image through the chip driver, or through the shared-memory IPC context.
void zel_common_dump_ddr(const char* prefix);
void slim_spi_dump_ddr(pcie_ctx_t* context, const char* prefix);
// The three RAM images that chip types 3 and 4 leave at chip offset 0.
void zel_dump_shared_images(xport_connection_t* conn, int count);

}  // extern "C"
