/*
 * Hashes the responses of each test and swaps OpenSSL's generator for a repeatable stream, both
 * only when the environment variable is set. Static initialisation installs the generator and the
 * listener. The listener rewinds the stream at each test start, responses feed the running test's
 * hash, and the hashes are finalised and appended to the file when the program ends.
 */
#include "tests/support/km_response_fingerprint.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace kmtest {
namespace {

const char* output_path() { return std::getenv("KM_RESPONSE_FINGERPRINT"); }

// The fixed random stream replaces the library's generator through its method table, which the
// library marks as deprecated but still honours for every draw, key generation included.
// SHA-256(counter) blocks: the same bytes on every run, restarted at each test.
uint64_t g_counter = 0;

// The unused tail of a block is dropped: a draw of 40 bytes takes two blocks and 8 bytes of the
// second, and the next draw starts on a third.
int fixed_bytes(unsigned char* out, int num) {
    while (num > 0) {
        uint8_t block[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const uint8_t*>(&g_counter), sizeof g_counter, block);
        g_counter++;
        int n = num < static_cast<int>(sizeof block) ? num : static_cast<int>(sizeof block);
        std::memcpy(out, block, static_cast<size_t>(n));
        out += n;
        num -= n;
    }
    return 1;
}
int fixed_status() { return 1; }

const RAND_METHOD kFixed = {nullptr, fixed_bytes, nullptr, nullptr, fixed_bytes, fixed_status};

// Contexts stay open until the program ends, so a repeated test keeps adding to one hash. The
// map's order sorts the lines by name, whatever order the tests ran in.
std::map<std::string, SHA256_CTX>& hashes() {
    static std::map<std::string, SHA256_CTX> h;
    return h;
}

std::string current_test() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "(outside a test)";
}

class Recorder : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { g_counter = 0; }
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        FILE* f = std::fopen(output_path(), "a");
        if (f == nullptr) return;
        for (auto& [name, ctx] : hashes()) {
            uint8_t digest[SHA256_DIGEST_LENGTH];
            SHA256_Final(digest, &ctx);
            std::fprintf(f, "%s ", name.c_str());
            for (uint8_t b : digest) std::fprintf(f, "%02x", b);
            std::fprintf(f, "\n");
        }
        std::fclose(f);
    }
};

const bool g_installed = [] {
    if (output_path() == nullptr) return false;
    RAND_set_rand_method(&kFixed);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Recorder);
    return true;
}();

}  // namespace

void fingerprint_response(const uint8_t* data, size_t size) {
    if (!g_installed) return;
    auto [it, fresh] = hashes().try_emplace(current_test());
    // Initialised once, on the test's first response; a second init would discard what was already
    // hashed.
    if (fresh) SHA256_Init(&it->second);
    SHA256_Update(&it->second, data, size);
}

}  // namespace kmtest
