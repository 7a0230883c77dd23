// A configured keymaster driven through its dispatcher the way the normal-world client drives
// it (DER requests, blobs, handles), with a scratch folder for openssl cross-checks.
#pragma once

#include <platform/temp_folder.h>

#include <string>

#include "tests/support/km_device_fixture.h"
#include "tests/support/km_operation_fixture.h"

namespace kmtest {

constexpr uint64_t kRequestTime = 1700000000000ull;

struct KeyResult {
    int32_t err;
    Bytes blob;
    km_stack* characteristics;  // owned by the result
    Bytes certificate;
    KeyResult() : err(0), characteristics(nullptr) {}
    ~KeyResult();
    KeyResult(const KeyResult&) = delete;
    KeyResult& operator=(const KeyResult&) = delete;
    KeyResult(KeyResult&& o) noexcept;
};

struct Begun {
    int32_t err;
    uint64_t handle;
    Bytes nonce;
    bool rot_returned;
};

class KmClient : public KmDevice {
public:
    void SetUp() override;
    void TearDown() override;

    KeyResult generate(const Params& params);
    KeyResult import(uint32_t format, const Bytes& key, const Params& params);
    // Command 5 with format X509; the SubjectPublicKeyInfo, or empty (err set).
    Bytes export_key(const Bytes& blob, int32_t* err = nullptr, uint32_t format = 0);
    // Begin with the test application id and data and, unless `no_time`, the request time.
    Begun begin(const Bytes& blob, uint32_t purpose, const Params& params, bool no_time = false);
    StepResult update(uint64_t handle, const Bytes& in, const Params& params = {});
    StepResult finish(uint64_t handle, const Bytes& in, const Bytes& signature = {}, const Params& params = {});
    int32_t abort(uint64_t handle);
    // Begin and finish with all of `in` at once.
    StepResult run_op(const Bytes& blob, uint32_t purpose, const Params& params, const Bytes& in,
                      const Bytes& signature = {});

    // Files in the test's scratch folder and the openssl command line.
    std::string write_file(const std::string& name, const Bytes& data);
    Bytes read_file(const std::string& name);
    // Runs `openssl <args>` in the scratch folder; its exit status.
    int openssl(const std::string& args);
    std::string pem_public_key(const Bytes& spki, const std::string& name = "pub.pem");

protected:
    platform::TempFolder folder_{"km_client"};
    const std::string dir_ = folder_.path();
};

// The tag's first value in a parameter set (numbers only), or -1 when absent.
int64_t param_number(const km_stack* set, uint32_t tag);
int param_count(const km_stack* set, uint32_t tag);

}  // namespace kmtest
