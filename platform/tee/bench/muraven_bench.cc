// The costs of the TEE services the keymaster calls on every request: small random draws (an
// operation handle, a nonce) and the opening of a key blob's payload under the root encryption key.

#include <tee_internal_api.h>
#include <teeq_ext.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

void BM_TeeGenerateRandom(benchmark::State& state) {
    std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        TEE_GenerateRandom(out.data(), static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_TeeGenerateRandom)->ArgName("bytes")->Arg(8)->Arg(12)->Arg(32)->Arg(4096);

// A request as the keymaster fills it for a key blob: 32-byte salt, 12-byte IV, 8-byte AAD.
std::unique_ptr<TEEQ_REKRequest> rek_request(uint32_t operation) {
    auto r = std::make_unique<TEEQ_REKRequest>();
    std::memset(r.get(), 0, sizeof *r);
    r->saltLen = 32;
    std::memset(r->salt, 0x11, 32);
    r->ivLen = 12;
    std::memset(r->iv, 0x22, 12);
    r->aadLen = 8;
    std::memset(r->aad, 0x33, 8);
    r->tagLen = 16;
    r->operation = operation;
    return r;
}

void BM_RekSeal(benchmark::State& state) {
    auto size = static_cast<uint32_t>(state.range(0));
    auto r = rek_request(TEEQ_REK_SEAL);
    std::memset(r->plaintext, 0x5A, size);
    for (auto _ : state) {
        r->plaintextLen = size;
        r->ciphertextLen = size;
        r->tagLen = 16;
        if (TEEQ_WrappedWithREK(r.get()) != TEE_SUCCESS) state.SkipWithError("seal failed");
    }
}
BENCHMARK(BM_RekSeal)->ArgName("bytes")->Arg(300)->Arg(4096);

void BM_RekOpen(benchmark::State& state) {
    auto size = static_cast<uint32_t>(state.range(0));
    auto sealed = rek_request(TEEQ_REK_SEAL);
    std::memset(sealed->plaintext, 0x5A, size);
    sealed->plaintextLen = size;
    sealed->ciphertextLen = size;
    if (TEEQ_WrappedWithREK(sealed.get()) != TEE_SUCCESS) state.SkipWithError("seal failed");
    auto r = rek_request(TEEQ_REK_OPEN);
    std::memcpy(r->ciphertext, sealed->ciphertext, size);
    std::memcpy(r->tag, sealed->tag, 16);
    for (auto _ : state) {
        r->ciphertextLen = size;
        r->plaintextLen = size;
        if (TEEQ_WrappedWithREK(r.get()) != TEE_SUCCESS) state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_RekOpen)->ArgName("bytes")->Arg(300)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
