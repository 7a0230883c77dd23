// The AppId table of the provisioning application: for each application that seals objects for
// ORMSEAL#PROV or receives them from it, its UUID, the largest blob it exchanges and where the
// normal world keeps its blobs. Entry 0 is ORMSEAL#PROV itself and sizes the command shell.
#pragma once

#include <cstddef>
#include <cstdint>

#define APP_ID_PROV 0u
#define APP_ID_SKM 1u
#define APP_ID_KEYMASTER 2u
#define APP_ID_COUNT 3u

#define APP_ID_UUID_SIZE 16u
#define APP_ID_PATH_SIZE 256u

struct AppIdEntry {
    uint8_t uuid[APP_ID_UUID_SIZE];
    uint32_t uuidLength;
    uint32_t maxSize;
    char keyFilePath[APP_ID_PATH_SIZE];
    char dataFilePath[APP_ID_PATH_SIZE];
};
static_assert(sizeof(AppIdEntry) == 536, "an AppId entry is 536 bytes");

extern const AppIdEntry appIdTable[APP_ID_COUNT];

// Each accessor answers null or 0 for an AppId outside the table.
const uint8_t* getAppIdUuid(uint32_t appId);
uint32_t getAppIdUuidLen(uint32_t appId);
uint32_t getAppIdMaxSize(uint32_t appId);
// The maximum plus the 8-byte command header.
uint32_t getAppIdBufferSize(uint32_t appId);
const char* getAppIdKeyFilePath(uint32_t appId);
const char* getAppIdDataFilePath(uint32_t appId);
