// The registered services. The rows are the build setting ROOTKEY_SERVICE_NAMES (see
// rootkey/CMakeLists.txt), checked and turned into initialisers when the build is configured.
#include "common/service/service_name_table.h"

#include "common/log/log.h"
#include "common/rk_errors.h"

#include <cstring>

const ServiceNameRow serviceNameTable[SERVICE_NAME_TABLE_ROWS] = {
#include "service_name_rows.inc"
};

int getServiceNameIndex(const char* name) {
    if (name == nullptr) return RK_ERR_TLV_INVALID;
    // A name of more than 8 characters has no row, whatever its first 8 are.
    size_t length = strnlen(name, SERVICE_NAME_SIZE);
    if (length == SERVICE_NAME_SIZE) return RK_ERR_TLV_INVALID;
    for (uint32_t i = 0; i < SERVICE_NAME_TABLE_ROWS; ++i) {
        // The terminator is compared too: a prefix of a name is not that name.
        if (std::memcmp(serviceNameTable[i].name, name, length + 1) == 0) return static_cast<int>(i);
    }
    return RK_ERR_TLV_INVALID;
}

bool isServiceNameRegistered(const char* name) {
    if (name == nullptr) {
        LOG_E("%s : Invalid arguments.", "isServiceNameRegistered");
        return false;
    }
    return getServiceNameIndex(name) >= 0;
}

int getTidByServiceName(const char* name, uint8_t* tid, size_t* tidLength) {
    if (name == nullptr || tid == nullptr || tidLength == nullptr) {
        LOG_E("%s : Invalid arguments.", "getTidByServiceName");
        return RK_ERR_TLV_INVALID;
    }
    int index = getServiceNameIndex(name);
    if (index < 0) {
        LOG_E("Failed to get index of %s with error %d.", name, index);
        return index;
    }
    std::memcpy(tid, serviceNameTable[index].tid, SERVICE_TID_SIZE);
    *tidLength = SERVICE_TID_SIZE;
    char text[2 * SERVICE_TID_SIZE + 1];
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < SERVICE_TID_SIZE; ++i) {
        text[2 * i] = kDigits[tid[i] >> 4];
        text[2 * i + 1] = kDigits[tid[i] & 15];
    }
    text[2 * SERVICE_TID_SIZE] = '\0';
    LOG_I("getTidByServiceName - TID : %s", text);
    return RK_OK;
}
