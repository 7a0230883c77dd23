// The keymaster's whole request path in process (DER request, blob unseal, operation, DER
// response) beside the same work done directly with OpenSSL, and one empty request's round trip
// through libteec and a tee-host process.
#include <benchmark/benchmark.h>
#include <platform/log_capture.h>
#include <platform/temp_folder.h>
#include <tee_client_api.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "shell/swd_dispatch.h"
#include "tests/support/km_client.h"

extern char** environ;

namespace {

using kmtest::Bytes;
using kmtest::Params;

constexpr size_t kGcmTotal = 64 * 1024;
constexpr size_t kGcmChunk = 4 * 1024;
constexpr size_t kOutSize = 8 + 102400;

// A configured keymaster instance in this process.
class BenchClient : public kmtest::KmClient {
public:
    void TestBody() override {}
    using kmtest::KmClient::SetUp;
    using kmtest::KmClient::TearDown;

    // One request through the dispatcher; the response record is decoded by the caller only when
    // it needs a field.
    const Bytes& call(KM_INDATA* in) { return call_framed(framed(in)); }
    const Bytes& call_framed(const Bytes& input) {
        km_shared_buf in_buf = {const_cast<uint8_t*>(input.data()), input.size()};
        km_shared_buf out_buf = {output_.data(), output_.size()};
        tz_process_command(&in_buf, &out_buf);
        return output_;
    }
    // The client's encoding of a request, which is not the keymaster's work.
    static Bytes framed(KM_INDATA* in) {
        Bytes input = kmtest::frame(kmtest::encode(&KM_INDATA_type, in));
        KM_INDATA_free(in);
        return input;
    }
    Bytes output_ = Bytes(kOutSize);

    // The keymaster's console lines (a warning line per update, among others) are counted, not
    // printed: written out they would bury the table and time the terminal instead.
    void count_console() {
        console_lines_ += console_.lines().size();
        console_.clear();
    }
    void report_console(benchmark::State& state) const {
        state.counters["console_lines"] =
            benchmark::Counter(static_cast<double>(console_lines_), benchmark::Counter::kAvgIterations);
    }

private:
    platform::log::Capture console_{/*quiet=*/true};
    size_t console_lines_ = 0;
};

KM_INDATA* begin_request(const Bytes& blob, uint32_t purpose, const Params& params) {
    KM_INDATA* in = kmtest::new_request(8);
    in->key = km_set_ASN1_OCTET_STRING(blob.data(), blob.size());
    in->par = kmtest::app_params();
    kmtest::add_params(in->par, params);
    kmtest::add_params(in->par, {{KM_TAG_REQUEST_DATETIME, kmtest::kRequestTime}});
    in->int0 = km_set_ASN1_INTEGER(purpose);
    return in;
}

KM_INDATA* step_request(uint32_t cmd, uint64_t handle, const uint8_t* data, size_t len, bool with_signature) {
    KM_INDATA* in = kmtest::new_request(cmd);
    in->long0 = km_set_ASN1_INTEGER_u64(handle);
    in->bin0 = km_set_ASN1_OCTET_STRING(data, len);
    if (with_signature) in->bin1 = km_set_ASN1_OCTET_STRING(nullptr, 0);
    return in;
}

uint64_t handle_of(const Bytes& output) {
    KM_OUTDATA* out = kmtest::response_of(output);
    uint64_t handle = 0;
    if (out && out->long0) km_get_ASN1_INTEGER_u64(out->long0, &handle);
    KM_OUTDATA_free(out);
    return handle;
}

int32_t err_of(const Bytes& output) {
    KM_OUTDATA* out = kmtest::response_of(output);
    int32_t err = out ? kmtest::err_of(out) : -99999;
    KM_OUTDATA_free(out);
    return err;
}

const Params kGcmParams = {{KM_TAG_BLOCK_MODE, KM_MODE_GCM}, {KM_TAG_PADDING, KM_PAD_NONE}, {KM_TAG_MAC_LENGTH, 128}};

// Only the keymaster's calls are timed, on the steady clock: the client's reading of responses
// and building of the next requests falls outside, and pausing the benchmark's own timer would
// add two process-clock reads per pause to every figure.
class CallTimer {
public:
    template <typename Calls>
    void time(Calls&& calls) {
        auto start = std::chrono::steady_clock::now();
        calls();
        elapsed_ += std::chrono::steady_clock::now() - start;
    }
    void report(benchmark::State& state) {
        state.SetIterationTime(std::chrono::duration<double>(elapsed_).count());
        elapsed_ = {};
    }

private:
    std::chrono::steady_clock::duration elapsed_{};
};

kmtest::KeyResult generate_gcm_key(BenchClient& km) {
    return km.generate({{KM_TAG_ALGORITHM, KM_ALGORITHM_AES}, {KM_TAG_KEY_SIZE, 256}, {KM_TAG_PURPOSE, 0},
                        {KM_TAG_BLOCK_MODE, KM_MODE_GCM}, {KM_TAG_PADDING, KM_PAD_NONE},
                        {KM_TAG_MIN_MAC_LENGTH, 128}, {KM_TAG_NO_AUTH_REQUIRED, 1}});
}

// The sixteen update requests and the finish request of the operation begin answered.
std::vector<Bytes> gcm_steps(const Bytes& begun, const Bytes& data) {
    uint64_t handle = handle_of(begun);
    std::vector<Bytes> steps;
    for (size_t at = 0; at < kGcmTotal; at += kGcmChunk) {
        steps.push_back(BenchClient::framed(step_request(9, handle, data.data() + at, kGcmChunk, false)));
    }
    steps.push_back(BenchClient::framed(step_request(10, handle, nullptr, 0, true)));
    return steps;
}

// The whole operation when `part` is -1; otherwise one phase of it timed alone (0: begin, 1: the
// sixteen updates, 2: finish), to show where the request path spends its time.
void run_gcm(benchmark::State& state, int part) {
    BenchClient km;
    km.SetUp();
    kmtest::KeyResult key = generate_gcm_key(km);
    Bytes data(kGcmTotal, 0x3C);
    Bytes begin = BenchClient::framed(begin_request(key.blob, 0, kGcmParams));
    CallTimer timer;
    for (auto _ : state) {
        const Bytes* begun = nullptr;
        auto call_begin = [&] { begun = &km.call_framed(begin); };
        if (part == -1 || part == 0) {
            timer.time(call_begin);
        } else {
            call_begin();
        }
        std::vector<Bytes> steps = gcm_steps(*begun, data);
        auto call_updates = [&] {
            for (size_t i = 0; i + 1 < steps.size(); ++i) km.call_framed(steps[i]);
        };
        if (part == -1 || part == 1) {
            timer.time(call_updates);
        } else {
            call_updates();
        }
        auto call_finish = [&] { km.call_framed(steps.back()); };
        if (part == -1 || part == 2) {
            timer.time(call_finish);
        } else {
            call_finish();
        }
        if (err_of(km.output_) != 0) state.SkipWithError("finish failed");
        timer.report(state);
        km.count_console();
    }
    km.report_console(state);
    if (part == -1) state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGcmTotal));
    km.TearDown();
}

void BM_KeymasterGcm64KiB(benchmark::State& state) { run_gcm(state, -1); }
BENCHMARK(BM_KeymasterGcm64KiB)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KeymasterGcmPhase(benchmark::State& state) { run_gcm(state, static_cast<int>(state.range(0))); }
BENCHMARK(BM_KeymasterGcmPhase)
    ->ArgName("begin_updates_finish")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The keymaster draws a fresh nonce for every encryption and returns all of the ciphertext, so
// the floor does both too.
void BM_OpensslGcm64KiB(benchmark::State& state) {
    Bytes key(32, 0x11), iv(12), data(kGcmTotal, 0x3C), out(kGcmTotal), tag(16);
    for (auto _ : state) {
        RAND_bytes(iv.data(), static_cast<int>(iv.size()));
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data());
        int len = 0;
        for (size_t at = 0; at < kGcmTotal; at += kGcmChunk) {
            EVP_EncryptUpdate(ctx, out.data() + at, &len, data.data() + at, static_cast<int>(kGcmChunk));
        }
        EVP_EncryptFinal_ex(ctx, out.data(), &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(tag.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGcmTotal));
}
BENCHMARK(BM_OpensslGcm64KiB)->Unit(benchmark::kMicrosecond);

const Bytes kMessage(32, 0x5D);

void BM_KeymasterEcdsaP256Sign(benchmark::State& state) {
    BenchClient km;
    km.SetUp();
    kmtest::KeyResult key = km.generate({{KM_TAG_ALGORITHM, KM_ALGORITHM_EC}, {KM_TAG_EC_CURVE, 1},
                                         {KM_TAG_PURPOSE, KM_PURPOSE_SIGN}, {KM_TAG_DIGEST, KM_DIGEST_SHA_2_256},
                                         {KM_TAG_NO_AUTH_REQUIRED, 1}});
    Bytes begin = BenchClient::framed(begin_request(key.blob, KM_PURPOSE_SIGN, {{KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}}));
    CallTimer timer;
    for (auto _ : state) {
        const Bytes* begun = nullptr;
        timer.time([&] { begun = &km.call_framed(begin); });
        Bytes finish = BenchClient::framed(step_request(10, handle_of(*begun), kMessage.data(), kMessage.size(), true));
        timer.time([&] { km.call_framed(finish); });
        if (err_of(km.output_) != 0) state.SkipWithError("sign failed");
        timer.report(state);
        km.count_console();
    }
    km.report_console(state);
    km.TearDown();
}
BENCHMARK(BM_KeymasterEcdsaP256Sign)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_OpensslEcdsaP256Sign(benchmark::State& state) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    uint8_t sig[80];
    for (auto _ : state) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t len = sizeof(sig);
        EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(md, sig, &len, kMessage.data(), kMessage.size());
        EVP_MD_CTX_free(md);
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_free(key);
}
BENCHMARK(BM_OpensslEcdsaP256Sign)->Unit(benchmark::kMicrosecond);

// 00000000-0000-0000-0000-4b45594d5354
const TEEC_UUID kKeymaster = {0, 0, 0, {0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'}};

void BM_EmptyRequestThroughTeeHost(benchmark::State& state) {
    platform::TempFolder folder("km-bench");
    if (!folder.ok()) return state.SkipWithError("no temporary folder");
    std::string socket = folder / "tee.sock";
    // A given root key: the bench's device leaves no key file behind.
    std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket, "--ta-dir", KEYMASTER_TA_DIR,
                                     "--root-key", std::string(64, '7')};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The host's console (its standard error, where the application's lines go) is a file of the
    // folder: its lines are counted like the in-process ones, not printed over the table.
    const std::string console = folder / "console.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int spawned = posix_spawn(&pid, TEE_HOST_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return state.SkipWithError("tee-host does not start");
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TEEC_Context context{};
    TEEC_Session session{};
    if (TEEC_InitializeContext(socket.c_str(), &context) != TEEC_SUCCESS ||
        TEEC_OpenSession(&context, &session, &kKeymaster, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr) != TEEC_SUCCESS) {
        state.SkipWithError("no session");
    } else {
        // Command 35 with its one field: served before configuration, no key work.
        KM_INDATA* in = kmtest::new_request(35);
        in->int0 = km_set_ASN1_INTEGER(0);
        Bytes input = kmtest::frame(kmtest::encode(&KM_INDATA_type, in));
        KM_INDATA_free(in);
        Bytes output(kOutSize);
        for (auto _ : state) {
            TEEC_Operation op{};
            op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE, TEEC_NONE);
            op.params[0].tmpref = {input.data(), input.size()};
            op.params[1].tmpref = {output.data(), output.size()};
            if (TEEC_InvokeCommand(&session, 0, &op, nullptr) != TEEC_SUCCESS) state.SkipWithError("invoke failed");
        }
        TEEC_CloseSession(&session);
    }
    TEEC_FinalizeContext(&context);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream lines(console);
    size_t count = static_cast<size_t>(std::count(std::istreambuf_iterator<char>(lines), {}, '\n'));
    state.counters["console_lines"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EmptyRequestThroughTeeHost)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
