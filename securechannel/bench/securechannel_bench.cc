// securechannel: the channel data commands through TA_InvokeCommandEntryPoint in process, each
// beside its floor: the library's AES-256-GCM (and HMAC-SHA512 for encrypt-then-MAC) over the
// same bytes, plus the two copies and one clearing of the 82,220-byte command buffer that every
// invocation costs. Both run with the log threshold at 5, so the per-command info line is not
// written. Also one 0x616 round trip through libteec and a tee-host process.
#include <benchmark/benchmark.h>
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tee_client_api.h>
#include <tee_internal_api.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/store/opstore.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "tests/auth_v2_test.h"

// Times channel commands against the bare OpenSSL and memory work they cannot avoid, so the gap
// between a command and its floor is the channel's own overhead. A command benchmark first builds
// a channel through a Sender, then data_message lays out a request for the resulting handle and
// the timed loop sends it. Replies come back in the request's buffer, so status_of can read the
// last one once the loop ends. The in-process and tee-host runs share this path and differ in the
// Sender and its user pointer: an InProcess object or an open TEEC_Session.
extern char** environ;
extern "C" const TA_PropertyBlock ta_property_block;

namespace {

using tvktest::Bytes;

// Slot 0 alone carries data, as one buffer for request and reply; the three zeros leave the other
// slots unused.
constexpr uint32_t kInout = TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INOUT, 0, 0, 0);
const std::string kServer = "watch-server";
const std::string kClient = "phone-client";

// A record sender: in process (the dispatcher, for setting up) or through an invocation.
using Sender = void (*)(void* user, Bytes& message);

// Carries a bare test record over a transport that takes whole messages: the record is placed at
// MSG_RECORD, sent, and copied back from the same place, so c then holds the reply.
void send_record(Sender send, void* user, tvktest::Cmd& c) {
    Bytes message(CMD_MESSAGE_SIZE);
    std::memcpy(message.data() + MSG_RECORD, c.rec.data(), CMD_RECORD_SIZE);
    send(user, message);
    std::memcpy(c.rec.data(), message.data() + MSG_RECORD, CMD_RECORD_SIZE);
}

// Two contexts through the handshake and a channel on the server side: its handle.
int32_t make_channel(Sender send, void* user) {
    // The test helper drives the handshake and calls the lambda for its commands. The lambda takes
    // the command by value and returns that copy with the reply in it.
    return tvktest::make_channel(
        [&](tvktest::Cmd c) {
            send_record(send, user, c);
            return c;
        },
        kServer, kClient);
}

// Set-up and teardown of one in-process run. Construction resets the device and registers the
// application before opening the session, since the open looks it up by UUID; destruction closes
// the session before clearing lists and shutting the runtime down.
struct InProcess {
    muraven::ClientSession session;
    InProcess() {
        muraven::device::reset();
        muraven::register_app(MURAVEN_LINKED_APP());
        session.open(*muraven::parse_uuid("ffffffff-0000-0000-0000-000000000030"));
        log_set_threshold(5);
    }
    // The application's lists outlive sessions and are capped: each run leaves them empty.
    ~InProcess() {
        session.close();
        opstore_clear_for_testing();
        auth_v2_clear_for_testing();
        muraven::shutdown();
    }
    static void send(void* user, Bytes& message) {
        TEE_Param params[4] = {};
        params[0].memref.buffer = message.data();
        params[0].memref.size = static_cast<uint32_t>(message.size());
        // The invocation's own result is dropped here, so a failure has to show in the reply's
        // status word, which the benchmarks check after their loops.
        static_cast<InProcess*>(user)->session.invoke(0, kInout, params, nullptr, muraven::Sharing::kShared);
    }
};

Bytes data_message(uint32_t code, int32_t handle, uint32_t n) {
    Bytes m(CMD_MESSAGE_SIZE);
    uint8_t* rec = m.data() + MSG_RECORD;
    rec_put_u32(rec, REC_CODE, code);
    rec_put_i32(rec, REC_ID, handle);
    // The input is a repeating 0 to 255 ramp: byte 255 is 255 and byte 256 is 0 again. There is no
    // bound check, so n must fit the record's input area.
    for (uint32_t i = 0; i < n; ++i) rec[DOP_INPUT + i] = static_cast<uint8_t>(i);
    rec_put_u32(rec, DOP_INPUT_LEN, n);
    rec_put_u32(rec, DOP_OUTPUT_LEN, DOP_DATA_SIZE);
    return m;
}

// The benchmarks here take 1 as success and anything else as failure.
int32_t status_of(const Bytes& m) { return rec_get_i32(m.data() + MSG_RECORD, DOP_STATUS); }

// ---- floors --------------------------------------------------------------------------------

// What every invocation costs around the handler: the buffer copied in and out, and cleared.
void buffer_traffic(std::vector<uint8_t>& a, std::vector<uint8_t>& b) {
    // Both vectors must hold at least CMD_MESSAGE_SIZE bytes. Afterwards a is unchanged and b is
    // zero, so the next round does the same work.
    std::memcpy(b.data(), a.data(), CMD_MESSAGE_SIZE);
    std::memcpy(a.data(), b.data(), CMD_MESSAGE_SIZE);
    std::memset(b.data(), 0, CMD_MESSAGE_SIZE);
    // Without these the compiler could drop copies whose results are not read.
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
}

// Encrypts n bytes with a 16-byte IV and lets the final call compute the tag, which is not
// fetched. The context can be reused because the first call selects the cipher afresh.
void gcm(EVP_CIPHER_CTX* ctx, const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t n, uint8_t* out) {
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    // GCM assumes a 12-byte IV by default, so the length is set after the cipher is chosen and
    // before the IV is supplied.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv);
    EVP_EncryptUpdate(ctx, out, &len, in, static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out + n, &len);
}

// The floor of one command over n bytes: GCM (with 64 bytes of AAD for the fresh form, or an
// HMAC-SHA512 over the result for encrypt-then-MAC) and the buffer traffic.
void floor_command(benchmark::State& state, size_t n, bool etm) {
    std::vector<uint8_t> a(CMD_MESSAGE_SIZE, 1), b(CMD_MESSAGE_SIZE), out(n + 200);
    uint8_t key[32] = {7}, iv[16] = {9};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned mac_len = 0;
    for (auto _ : state) {
        buffer_traffic(a, b);
        int len = 0;
        gcm(ctx, key, iv, a.data(), n, out.data());
        if (etm) {
            // The MAC covers n + 20 bytes and its 64-byte result goes right behind them. For n =
            // 8108 that is 8128 bytes and an end at 8192, within the 8308 allocated for out.
            HMAC(EVP_sha512(), key, 32, out.data(), n + 20, out.data() + n + 20, &mac_len);
        } else {
            EVP_EncryptUpdate(ctx, nullptr, &len, b.data(), 64);
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ---- the commands ---------------------------------------------------------------------------

void run_command(benchmark::State& state, uint32_t code, uint32_t n) {
    InProcess app;
    const int32_t handle = make_channel(InProcess::send, &app);
    Bytes m = data_message(code, handle, n);
    // The reply overwrites the request in m, so a pristine copy is kept and restored before each
    // send.
    const Bytes sent = m;
    for (auto _ : state) {
        // Restoring the whole message is the harness's work, not the command's, so the clock is
        // stopped for it.
        state.PauseTiming();
        std::memcpy(m.data(), sent.data(), m.size());
        state.ResumeTiming();
        InProcess::send(&app, m);
    }
    // This sees the last iteration's reply, as earlier ones have been overwritten.
    if (status_of(m) != 1) state.SkipWithError("the command failed");
    // Throughput counts the n payload bytes, not the full command buffer that travels with them.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Each command is paired with a floor of the same length; change both sizes together or the
// comparison loses its meaning.
void BM_Tolvenmark_0x616_8080(benchmark::State& state) { run_command(state, 0x616, 8080); }
void BM_Floor_Gcm_8080(benchmark::State& state) { floor_command(state, 8080, false); }
void BM_Tolvenmark_0x612_8108(benchmark::State& state) { run_command(state, 0x612, 8108); }
void BM_Floor_EtM_8108(benchmark::State& state) { floor_command(state, 8108, true); }
BENCHMARK(BM_Tolvenmark_0x616_8080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_Gcm_8080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tolvenmark_0x612_8108)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_EtM_8108)->Unit(benchmark::kMicrosecond);

// Must stay a multiple of kChunk: 1,048,576 / 8192 = 128 chunks, of which 127 go out whole and the
// last is split between an update and the final.
constexpr uint32_t kStream = 1u << 20;
constexpr uint32_t kChunk = 8192;
constexpr uint32_t kLastUpdate = 68;  // the final takes at most 8,124 bytes

// 1 MiB as an encrypt-then-MAC stream: init, 127 updates of 8,192 bytes, one of 68, final 8,124.
void BM_Tolvenmark_EtmStream_1MiB(benchmark::State& state) {
    InProcess app;
    const int32_t handle = make_channel(InProcess::send, &app);
    Bytes init = data_message(0x626, handle, 0);
    Bytes update = data_message(0x627, handle, kChunk);
    Bytes last = data_message(0x627, handle, kLastUpdate);
    // 8192 - 68 = 8124, exactly the most the final accepts.
    Bytes fin = data_message(0x628, handle, kChunk - kLastUpdate);
    const Bytes sent_update = update, sent_last = last, sent_fin = fin;
    for (auto _ : state) {
        InProcess::send(&app, init);
        for (uint32_t i = 0; i < kStream / kChunk - 1; ++i) {
            // Puts back the message up to the output area and leaves the rest as the last reply
            // left it. Unlike in run_command, this copy is timed.
            std::memcpy(update.data(), sent_update.data(), MSG_RECORD + DOP_OUTPUT);
            InProcess::send(&app, update);
        }
        std::memcpy(last.data(), sent_last.data(), MSG_RECORD + DOP_OUTPUT);
        InProcess::send(&app, last);
        std::memcpy(fin.data(), sent_fin.data(), MSG_RECORD + DOP_OUTPUT);
        InProcess::send(&app, fin);
    }
    // Checks the final command's status; the statuses of the init and updates are not read.
    if (status_of(fin) != 1) state.SkipWithError("the stream failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStream);
}
BENCHMARK(BM_Tolvenmark_EtmStream_1MiB)->Unit(benchmark::kMillisecond);

void BM_Floor_EtmStream_1MiB(benchmark::State& state) {
    std::vector<uint8_t> a(CMD_MESSAGE_SIZE, 1), b(CMD_MESSAGE_SIZE), in(kStream, 3), out(kStream + 64);
    uint8_t key[32] = {7}, iv[16] = {9};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    HMAC_CTX* mac = HMAC_CTX_new();
    // 128 + 2 = 130 invocations, matching the stream: one init, 127 full updates, one short update
    // and one final.
    const uint32_t commands = kStream / kChunk + 2;
    for (auto _ : state) {
        for (uint32_t i = 0; i < commands; ++i) buffer_traffic(a, b);
        // The whole MiB is encrypted in one call, so the floor carries no per-chunk cipher cost.
        gcm(ctx, key, iv, in.data(), kStream, out.data());
        unsigned len = 0;
        HMAC_Init_ex(mac, key, 32, EVP_sha512(), nullptr);
        HMAC_Update(mac, out.data(), kStream + 4);
        // The 64-byte MAC lands on the start of out, which the next iteration's encryption
        // overwrites.
        HMAC_Final(mac, out.data(), &len);
        benchmark::DoNotOptimize(out.data());
    }
    HMAC_CTX_free(mac);
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStream);
}
BENCHMARK(BM_Floor_EtmStream_1MiB)->Unit(benchmark::kMillisecond);

// ---- through libteec and tee-host -------------------------------------------------------------

const TEEC_UUID kTolvenmark = {0xFFFFFFFFu, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x30}};

void teec_send(void* user, Bytes& message) {
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    // The reply comes back into message itself, as send_record and status_of expect.
    op.params[0].tmpref = {message.data(), message.size()};
    TEEC_InvokeCommand(static_cast<TEEC_Session*>(user), 0, &op, nullptr);
}

void BM_Tolvenmark_0x616_8080_ThroughTeeHost(benchmark::State& state) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/tvk-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return state.SkipWithError("no temporary folder");
    const std::string socket = std::string(tmpl) + "/tee.sock";
    std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket, "--ta-dir", TOLVENMARK_TA_DIR,
                                     "--root-key", std::string(64, '5')};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn;
    // posix_spawn also needs the closing null.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, TEE_HOST_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
        return state.SkipWithError("tee-host does not start");
    }
    // Waits for the host to create its socket, at most 500 × 10 ms = 5 s. On timeout the code
    // carries on and the connection attempt below reports the failure.
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TEEC_Context context{};
    TEEC_Session session{};
    if (TEEC_InitializeContext(socket.c_str(), &context) != TEEC_SUCCESS ||
        TEEC_OpenSession(&context, &session, &kTolvenmark, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr) != TEEC_SUCCESS) {
        state.SkipWithError("no session");
    } else {
        const int32_t handle = make_channel(teec_send, &session);
        Bytes m = data_message(0x616, handle, 8080);
        for (auto _ : state) teec_send(&session, m);
        if (status_of(m) != 1) state.SkipWithError("the command failed");
        TEEC_CloseSession(&session);
    }
    TEEC_FinalizeContext(&context);
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the host, so it has exited before its folder is removed.
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_Tolvenmark_0x616_8080_ThroughTeeHost)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
