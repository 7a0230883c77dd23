// securechannel: the target applications this application may hand data to. Callers check a
// target here before they wrap for it.
#pragma once

#include <cstdint>

constexpr uint32_t UUID_ALLOWLIST_SIZE = 15;

// The 15 texts in table order: five platform applications, nine payment-service applications
// (deployment configuration: the TOLVENMARK_PAYMENT_TA_UUIDS build setting), and last this
// application itself.
extern const char* const uuid_allowlist[UUID_ALLOWLIST_SIZE];

// 1 when the text equals an entry in length and bytes (case matters), else 0.
int uuid_allowlist_contains(const char* text, uint32_t length);
