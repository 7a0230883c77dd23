// The trusted applications that factory provisioning exchanges secure objects with.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t KM_TA_UUID_SIZE = 16;

// ORMSEAL#PROV, 00000000-0000-0000-0000-505256544545: the keymaster seals its factory-key
// signing request for it, and opens only keyboxes that it sealed.
inline constexpr uint8_t KM_PROV_TA_UUID[KM_TA_UUID_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'P', 'R', 'V', 'T', 'E', 'E'};

// The application whose secure object command 17 attaches to its signing request (a build
// setting, KEYMASTER_VAK_ATTACHMENT_SOURCE_UUID).
const uint8_t* km_vak_attachment_source_uuid();
