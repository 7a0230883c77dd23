// A simulated device whose `Tavo` stand-in reports a given boot state, and a keymaster
// application instance configured on it, for the tests of configure, root of trust and blobs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "der/km_records.h"
#include "tests/support/km_test_util.h"

namespace kmtest {

// What `Tavo` reports.
struct BootState {
    uint32_t verified_boot_state = 0;
    uint32_t device_locked = 1;
    uint32_t os_version_packed = 13u << 14;                    // 13.0.0
    uint32_t os_patchlevel_packed = (23u << 4) | 5;            // 2023-05
    uint32_t boot_patchlevel_packed = (5u << 11) | (23u << 4) | 5;    // 2023-05-05
    uint32_t vendor_patchlevel_packed = (6u << 11) | (23u << 4) | 5;  // 2023-05-06
    uint8_t key_fill = 0xB7;
    uint8_t hash_fill = 0x4D;
    uint32_t trustboot = 0;
    uint32_t warranty = 0;
};

// A packed patch level: day bits 15-11, year - 2000 bits 10-4, month bits 3-0.
uint32_t packed_level(uint32_t year, uint32_t month, uint32_t day);

// The configure request's version parameters (kAbsent leaves its tag out).
constexpr uint32_t kAbsent = 0xFFFFFFFF;
struct Versions {
    uint32_t os_version = 130000;
    uint32_t os_patchlevel = 202305;
    uint32_t vendor_patchlevel = 20230506;
};

class KmDevice : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    void set_boot_state(const BootState& state);
    // Runs command 15 through the dispatcher; returns its error.
    int32_t configure(const Versions& versions = {}, const std::string& build_type = "user");
    // Runs one request through the dispatcher and returns the decoded response (owned by the
    // caller), or none.
    KM_OUTDATA* dispatch(KM_INDATA* in);

    // A key as generation makes it: an AES key of `key_len` bytes with the given extra
    // parameters (owned by the request), packed into a blob. Returns the blob, or nothing when
    // packing fails (`err` then holds the result).
    Bytes make_key(size_t key_len, km_stack* extra = nullptr, int* err = nullptr);
    // A request for `cmd` with the blob and, when not empty, the application id and data.
    KM_INDATA* key_request(uint32_t cmd, const Bytes& blob, const std::string& app_id = "",
                           const std::string& app_data = "");
    // Runs a key request; returns its error and, when given, the response (owned by the caller).
    int32_t run(KM_INDATA* in, KM_OUTDATA** out = nullptr);
};

// Application id and data the keys of these tests are made with.
extern const char* const kAppId;
extern const char* const kAppData;
// Parameters with the test application id and data.
km_stack* app_params(const std::string& app_id = kAppId, const std::string& app_data = kAppData);

}  // namespace kmtest
