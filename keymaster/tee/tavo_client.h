// Client of the integrity-check application `Tavo`: one TA-to-TA session per data item, and the
// readers of the items the keymaster uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "der/km_asn1_util.h"

constexpr size_t TAVO_BUFFER_SIZE = 4128;
constexpr uint32_t TAVO_CMD_READ_DATA = 9;
constexpr int TAVO_ERR_OPEN_SESSION = 26;
constexpr int TAVO_ERR_COMMAND = 27;

// Data item identifiers.
constexpr uint32_t TAVO_ID_ROT = 0xFF3000FF;
constexpr uint32_t TAVO_ID_VERIFIED_BOOT_HASH = 0xFF100001;
constexpr uint32_t TAVO_ID_TRUSTBOOT = 0xFF200001;
constexpr uint32_t TAVO_ID_WARRANTY = 0xFFF0000C;
constexpr uint32_t TAVO_ID_ATN_BLOB_HASH = 0xFF000007;
constexpr uint32_t TAVO_ID_UNUSED_32 = 0xFF300004;

// The root-of-trust item (60 bytes, 32-bit fields little-endian).
constexpr size_t TAVO_ROT_SIZE = 60;
constexpr size_t TAVO_ROT_BOOT_STATE = 4;
constexpr size_t TAVO_ROT_LOCK_STATE = 8;
constexpr size_t TAVO_ROT_OS_VERSION = 12;
constexpr size_t TAVO_ROT_OS_PATCHLEVEL = 16;
constexpr size_t TAVO_ROT_BOOT_KEY = 20;
constexpr size_t TAVO_ROT_BOOT_PATCHLEVEL = 52;
constexpr size_t TAVO_ROT_VENDOR_PATCHLEVEL = 56;
constexpr size_t TAVO_HASH_SIZE = 32;

// 0, 26 when no session opens, 27 when the command fails.
int tavo_ta_call(uint8_t* request, uint8_t* reply, uint32_t command);
uint32_t tavo_data_len(uint32_t id);
// Reads one item into `out` (tavo_data_len(id) bytes); `Tavo`'s status, or 26 or 27.
int Tavo_ReadData_TA(uint32_t id, uint8_t* out);

// Each returns 0, -32 for a missing output, or -1000 when the read fails.
int get_ROT_struct(uint8_t out[TAVO_ROT_SIZE]);
int get_verified_boot_hash(const km_bytes* out);  // writes 32 bytes through out->data
int get_trustboot_flag(uint32_t* out);
int get_warranty_bit(uint32_t* out);
int get_atn_blob_hash(uint8_t out[TAVO_HASH_SIZE]);

uint32_t tavo_le32(const uint8_t* p);
