// The registered services. Besides "PROV" and the two drivers, whose UUIDs are fixed by the
// applications and drivers they name, each row's UUID is its name's ASCII bytes right-aligned in
// sixteen zero bytes (the rule the service key manager's own UUID follows: ...-000000534b4d is
// "SKM"), so a row can be checked by eye and the table made again from the names alone.
#include "common/service/service_name_table.h"

#include "common/log/log.h"
#include "common/rk_errors.h"

#include <cstring>

#define NAME_TID(c0, c1, c2, c3, c4, c5, c6, c7) {0, 0, 0, 0, 0, 0, 0, 0, c0, c1, c2, c3, c4, c5, c6, c7}

const ServiceNameRow serviceNameTable[SERVICE_NAME_TABLE_ROWS] = {
    // ORMSEAL#PROV: receives the device-root-key signing request.
    {SERVICE_NAME_PROV, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'P', 'R', 'V', 'T', 'E', 'E'}, {}},
    {SERVICE_NAME_1984_BITS, NAME_TID(0, 0, 'V', 'E', 'S', 'T', 'R', 'A'), {}},
    // The two drivers the secure-object adapter seals for in their own groups.
    {"INTEGDRV", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x53, 0x54, 0x53, 0x54, 0xab}, {}},
    {"QUVDRV", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}, {}},
    {"WALLET", NAME_TID(0, 0, 'W', 'A', 'L', 'L', 'E', 'T'), {}},
    {"AUTH", NAME_TID(0, 0, 0, 0, 'A', 'U', 'T', 'H'), {}},
    {"HEALTH", NAME_TID(0, 0, 'H', 'E', 'A', 'L', 'T', 'H'), {}},
    {"LOCKSCR", NAME_TID(0, 'L', 'O', 'C', 'K', 'S', 'C', 'R'), {}},
    {"BIOMET", NAME_TID(0, 0, 'B', 'I', 'O', 'M', 'E', 'T'), {}},
    {"MEDIA", NAME_TID(0, 0, 0, 'M', 'E', 'D', 'I', 'A'), {}},
    {"NOTIFY", NAME_TID(0, 0, 'N', 'O', 'T', 'I', 'F', 'Y'), {}},
    {"BACKUP", NAME_TID(0, 0, 'B', 'A', 'C', 'K', 'U', 'P'), {}},
    {"FITSYNC", NAME_TID(0, 'F', 'I', 'T', 'S', 'Y', 'N', 'C'), {}},
    {"ESIM", NAME_TID(0, 0, 0, 0, 'E', 'S', 'I', 'M'), {}},
    {"PAIRING", NAME_TID(0, 'P', 'A', 'I', 'R', 'I', 'N', 'G'), {}},
    {"DEVCERT", NAME_TID(0, 'D', 'E', 'V', 'C', 'E', 'R', 'T'), {}},
    {"UPDATE", NAME_TID(0, 0, 'U', 'P', 'D', 'A', 'T', 'E'), {}},
    {"VAULT", NAME_TID(0, 0, 0, 'V', 'A', 'U', 'L', 'T'), {}},
    {"TRANSIT", NAME_TID(0, 'T', 'R', 'A', 'N', 'S', 'I', 'T'), {}},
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
