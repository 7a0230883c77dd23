// Code load: the ordered list of items loaded into the GNSS chip before it runs (patch
// files, patches embedded at the end of a container file, memory buffers such as the chip
// configuration block), the chip configuration block's source, and the chip-family loader
// that drives the boot loader over the chip-driver or slim-SPI connection.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "config/lal_chipcfg.h"
#include "util/xport/xport_device.h"

#define CODELOAD_KIND_FILE 0
#define CODELOAD_KIND_BUFFER 1
#define CODELOAD_KIND_EMBEDDED 2

#define CODELOAD_INFO_RECORD_SIZE 42
#define CODELOAD_CHIPCFG_OFFSET_UNSET 0x0FFFFFFFu
#define CODELOAD_EXE_PATH_MAX 512

extern "C" {

struct codeload_patch_t {
    uint32_t address;
    uint32_t size;
    uint32_t kind;  // CODELOAD_KIND_*
    int32_t offset;  // embedded: the image's start counted from the end of the container
    uint32_t chipcfg_offset;
    char* path;  // file and embedded: an owned host path; buffer: the caller's bytes
};

// What one info record gives.
struct codeload_patch_info_t {
    int32_t offset;
    uint32_t size;
    uint32_t chipcfg_offset;
};

extern bool chip_config_loaded_from_file;

// The list, in load order (the first item added first).
int codeload_patch_count(void);
codeload_patch_t* codeload_patch_at(int index);

void lal_codeload_init(void);
bool lal_codeload_add_file(const char* path, uint32_t address);  // a device path
void lal_codeload_add_buffer(const void* data, uint32_t size, uint32_t address);
bool lal_codeload_add_embedded(const char* chip_text);
void lal_codeload_load(bool factory_reset, bool first_load);
int lal_chipcfg_patch(void);
void lal_codeload_apm(void);
void lal_codeload_chub(void);
void lal_codeload_shutdown(void);

// Embedded patches. `record` holds `length` bytes (at most 42 are read).
int parse_patch_info(const uint8_t* record, int length, int32_t position, const char* wanted,
                     codeload_patch_info_t* out);
bool read_embedded_patchinfo(FILE* file, const char* wanted, codeload_patch_info_t* out);
codeload_patch_t* create_embedded_patch(const char* chip_text);
bool get_gpsd_patch(const char* path, codeload_patch_t* item);  // a device path
bool get_proc_location(char* buffer, int size);

// The chip configuration block's source.
void lal_codeload_get_chipcfg(const char* chip_text, lal_chipcfg_t* block, int device_type);
void lal_codeload_get_chipcfg_from_embedded(const char* chip_text, lal_chipcfg_t* block, int device_type);
void lal_codeload_get_chipcfg_from_patch(lal_chipcfg_t* block, int device_type);
bool get_chipcfg_from_file(const char* path, long offset, lal_chipcfg_t* block, int device_type);
bool read_chipcfg_from_fd(FILE* file, lal_chipcfg_t* block, int device_type);

// The chip-family loader.
bool zelmar_codeload(bool factory_reset, bool first_load);
bool zelmar_is_codeloaded(void);
bool get_zelmar_patch(const codeload_patch_t* item, codeload_image_t* image);
bool zelmar_cl_send_patch(bool as_data, const codeload_patch_t* item, xport_connection_t* connection);
bool zelmar_check_chip_version(xport_connection_t* connection);
bool zel_codeload_J_and_K_series(xport_connection_t* connection);
bool zel_codeload_T010_EVT0(xport_connection_t* connection);
bool zel_codeload_L_series(xport_connection_t* connection);
bool zel_codeload_pcie_series(xport_connection_t* connection);

}  // extern "C"
