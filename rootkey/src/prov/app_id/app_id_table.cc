/*
 * Looks up per-application constants by AppId. Each accessor goes through one bounds-checked
 * lookup, so an id outside the table ends in null or 0 and never in a read past the array.
 */
#include "prov/app_id/app_id_table.h"

// The AppId is the row index, so the rows must stay in the order of APP_ID_PROV, APP_ID_SKM and
// APP_ID_KEYMASTER.
const AppIdEntry appIdTable[APP_ID_COUNT] = {
    // 00000000-0000-0000-0000-505256544545: ORMSEAL#PROV, ten zero bytes then "PRVTEE".
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'P', 'R', 'V', 'T', 'E', 'E'}, APP_ID_UUID_SIZE, 32760, "", ""},
    // 00000000-0000-0000-0000-000000534b4d: ORMSEAL#SKM.
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'S', 'K', 'M'},
     APP_ID_UUID_SIZE,
     8192,
     "/persist/prov_data/dev_root/dev_root_key.dat",
     "/persist/prov_data/dev_root/dev_root.dat"},
    // 00000000-0000-0000-0000-4b45594d5354: the keymaster.
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'},
     APP_ID_UUID_SIZE,
     32760,
     "",
     "/persist/keymaster/keymaster.dat"},
};

namespace {

const AppIdEntry* entry(uint32_t appId) { return appId < APP_ID_COUNT ? &appIdTable[appId] : nullptr; }

}  // namespace

const uint8_t* getAppIdUuid(uint32_t appId) { return entry(appId) != nullptr ? entry(appId)->uuid : nullptr; }

uint32_t getAppIdUuidLen(uint32_t appId) { return entry(appId) != nullptr ? entry(appId)->uuidLength : 0; }

uint32_t getAppIdMaxSize(uint32_t appId) { return entry(appId) != nullptr ? entry(appId)->maxSize : 0; }

// The header is added only for a known row: 32760 gives 32768 and 8192 gives 8200, while an
// unknown id gives 0, not 8.
uint32_t getAppIdBufferSize(uint32_t appId) { return entry(appId) != nullptr ? entry(appId)->maxSize + 8 : 0; }

const char* getAppIdKeyFilePath(uint32_t appId) {
    return entry(appId) != nullptr ? entry(appId)->keyFilePath : nullptr;
}

const char* getAppIdDataFilePath(uint32_t appId) {
    return entry(appId) != nullptr ? entry(appId)->dataFilePath : nullptr;
}
