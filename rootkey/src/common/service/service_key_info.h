// ServiceKeyInfo: the request record that every service-key command fills and the certificate
// generator reads (the service name and the two UID parts go into the service certificate's UID;
// certType and keyBits choose the key that is generated).
#pragma once

#include <cstdint>

#define SERVICE_NAME_SIZE 9u  // at most 8 characters and a terminator
#define SERVICE_NAME_MAX_LENGTH 8u
#define SERVICE_UID_PART_SIZE 32u  // zero-padded; a 32-byte value has no terminator

#define SERVICE_CERT_TYPE_RSA 1u
#define SERVICE_CERT_TYPE_EC 4u

struct ServiceKeyInfo {
    uint8_t certType;  // 1 RSA, 4 EC
    char serviceName[SERVICE_NAME_SIZE];
    char uidPart1[SERVICE_UID_PART_SIZE];
    char uidPart2[SERVICE_UID_PART_SIZE];
    uint32_t keyBits;  // 0 for the default, 256, 2048, or 1984 for one service
};
