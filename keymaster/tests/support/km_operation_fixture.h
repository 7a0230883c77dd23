// Operations in tests: keys made from raw key bytes and parameters (as a decoded key blob would
// give them), and a driver that runs begin, update and finish the way the commands do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "der/km_key_records.h"
#include "tests/support/km_test_util.h"

namespace kmtest {

constexpr uint64_t kStartMs = 5000000;

// One parameter: a tag and its value in the form of the tag's type.
struct Param {
    uint32_t tag;
    uint64_t number = 0;
    Bytes bytes = {};
    Param(uint32_t t, uint64_t n) : tag(t), number(n) {}
    Param(uint32_t t, Bytes b) : tag(t), bytes(std::move(b)) {}
};
using Params = std::vector<Param>;

km_stack* make_params(const Params& params);
void add_params(km_stack* set, const Params& params);

// A decoded key blob and the key's usage record.
struct TestKey {
    KM_KEY_BLOB* blob;
    KM_KEY_OBJECT* object;
    TestKey(const Bytes& key_bytes, const Params& params);
    ~TestKey();
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    uint32_t algorithm() const;
};

struct StepResult {
    int rc;
    Bytes out;
    uint32_t consumed;
};

// One live operation, driven as the commands drive it: user authorization at begin and at
// every step, a failed update or finish drops it, and finish always ends it.
struct TestOperation {
    uint64_t handle = 0;

    // Creation and the engine's begin; a failed begin drops the operation.
    int begin(TestKey& key, uint32_t purpose, const Params& begin_params);
    StepResult update(const Bytes& in, const Bytes* aad = nullptr, const Params& request = {});
    StepResult finish(const Bytes& in = {}, const Bytes* signature = nullptr, const Params& request = {});
    // The value of a bytes tag in the operation's parameters (empty when absent).
    Bytes param_bytes(uint32_t tag) const;
    bool live() const;
};

class OperationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Feeds `data` in pieces of the given sizes (the last piece takes the rest) and finishes;
// the outputs joined, or the first failure.
StepResult stream(TestOperation& op, const Bytes& data, std::initializer_list<size_t> pieces);

}  // namespace kmtest
