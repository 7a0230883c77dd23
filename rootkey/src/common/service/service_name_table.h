// The services the service key manager issues keys for: each name maps to the UUID of the
// trusted application (or driver) its key blob is sealed for. Row 0 is "PROV", the provisioning
// application, which receives the device-root-key signing request.
#pragma once

#include "common/service/service_key_info.h"

#include <cstddef>
#include <cstdint>

#define SERVICE_NAME_TABLE_ROWS 19u
#define SERVICE_TID_SIZE 16u

// The one service allowed 1984-bit keys.
#define SERVICE_NAME_1984_BITS "VESTRA"
#define SERVICE_NAME_PROV "PROV"

struct ServiceNameRow {
    char name[SERVICE_NAME_SIZE];   // NUL-padded
    uint8_t tid[SERVICE_TID_SIZE];  // the target's UUID in the byte order of its text form
    uint8_t reserved[7];            // read by nothing
};
static_assert(sizeof(ServiceNameRow) == 32, "a service row is 32 bytes");

extern const ServiceNameRow serviceNameTable[SERVICE_NAME_TABLE_ROWS];

// The row whose name equals `name` (the whole terminated text), or -10002.
int getServiceNameIndex(const char* name);
// True when the name has a row; a missing name is logged and is not registered.
bool isServiceNameRegistered(const char* name);
// Copies the row's 16-byte UUID into `tid` and sets *tidLength to 16; -10002 for a missing
// argument or an unregistered name.
int getTidByServiceName(const char* name, uint8_t* tid, size_t* tidLength);
