// The round trip of a request through libteec and tee-host beside its floor: three processes in
// a chain over Unix sockets (client, relay, application), the relay moving the request's bytes
// to the application and the answer's back, each hop a copy. Two requests: a small one (256
// bytes of temporary in/out memory to a probe application) and Tolvenmark's 0x616 (8,080 bytes
// of data in the 82,220-byte command buffer, one temporary in/out reference). The summary at the
// end gives each request's time beside its floor.
//
//   taskset -c 2,3 build/release/bench/tee_transport_bench

#include <tee_client_api.h>

#include "core/base/cmd_record.h"
#include "tests/auth_v2_test.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSmall = 256;
constexpr uint32_t kProbeEcho = 9;  // the probe application's command: each byte of p0 plus one
const TEEC_UUID kProbe = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const TEEC_UUID kTolvenmark = {0xFFFFFFFFu, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x30}};

// ---- the floor ---------------------------------------------------------------------------------

// Receives one message into `buffer` and sends `size` bytes of it on; false when the peer is gone.
bool pass_on(int from, int to, Bytes& buffer) {
    ssize_t n = recv(from, buffer.data(), buffer.size(), 0);
    return n > 0 && send(to, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) == n;
}

// The chain: this process is the client; a forked relay passes each request to a forked
// application, which sends the bytes back as they came (the transport alone, no work on them).
class Chain {
public:
    explicit Chain(size_t size) {
        int upper[2], lower[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, upper);
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, lower);
        app_ = fork();
        if (app_ == 0) {
            // Only its end of the lower pair, so that the relay's end closing ends it.
            close(upper[0]);
            close(upper[1]);
            close(lower[0]);
            Bytes buffer(size + 1);
            for (;;) {
                ssize_t n = recv(lower[1], buffer.data(), buffer.size(), 0);
                if (n <= 0) _exit(0);
                if (send(lower[1], buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) _exit(0);
            }
        }
        relay_ = fork();
        if (relay_ == 0) {
            close(upper[0]);
            close(lower[1]);
            Bytes buffer(size + 1);
            while (pass_on(upper[1], lower[0], buffer) && pass_on(lower[0], upper[1], buffer)) {
            }
            _exit(0);
        }
        close(upper[1]);
        close(lower[0]);
        close(lower[1]);
        sock_ = upper[0];
    }
    ~Chain() {
        close(sock_);
        waitpid(relay_, nullptr, 0);
        waitpid(app_, nullptr, 0);
    }
    // One request: the client's bytes go as a copy, the answer comes back into them.
    bool round_trip(Bytes& bytes) {
        return send(sock_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
               recv(sock_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    }

private:
    int sock_ = -1;
    pid_t relay_ = -1, app_ = -1;
};

void floor_round_trip(benchmark::State& state, size_t size) {
    Chain chain(size);
    Bytes bytes(size, 1);
    for (auto _ : state)
        if (!chain.round_trip(bytes)) return state.SkipWithError("the chain broke");
}

// ---- through libteec and tee-host --------------------------------------------------------------

// A tee-host process on a socket of its own, loading the probe applications and the installed ones.
class Host {
public:
    Host() {
        char folder[] = "/tmp/tee-transport-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        socket_ = folder_ + "/tee.sock";
        // Both folders of applications: the probes (tests) and the installed ones, linked into one.
        const std::string apps = folder_ + "/tee";
        std::filesystem::create_directory(apps);
        for (const char* dir : {TEE_PROBE_DIR, VENDOR_STAGE_DIR "/tee"}) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
                std::filesystem::create_symlink(entry.path(), apps + "/" + entry.path().filename().string(), ec);
        }
        std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket_, "--ta-dir", apps, "--root-key",
                                         std::string(64, '5')};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The device's console (the applications' lines) goes to a file, as on a device.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string console = folder_ + "/console.txt";
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, TEE_HOST_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 1000 && pid_ > 0 && !std::filesystem::exists(socket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Host() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    const std::string& socket() const { return socket_; }

private:
    std::string folder_, socket_;
    pid_t pid_ = -1;
};

class Session {
public:
    Session(const Host& host, const TEEC_UUID& uuid) {
        ok_ = TEEC_InitializeContext(host.socket().c_str(), &context_) == TEEC_SUCCESS &&
              TEEC_OpenSession(&context_, &session_, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr) == TEEC_SUCCESS;
    }
    ~Session() {
        if (ok_) TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&context_);
    }
    bool ok() const { return ok_; }
    TEEC_Result inout(uint32_t command, Bytes& buffer) {
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        op.params[0].tmpref = {buffer.data(), buffer.size()};
        return TEEC_InvokeCommand(&session_, command, &op, nullptr);
    }

private:
    TEEC_Context context_{};
    TEEC_Session session_{};
    bool ok_ = false;
};

// Tolvenmark: one record through the command buffer.
void send_record(Session& session, tvktest::Cmd& c) {
    Bytes message(CMD_MESSAGE_SIZE);
    std::memcpy(message.data() + MSG_RECORD, c.rec.data(), CMD_RECORD_SIZE);
    session.inout(0, message);
    std::memcpy(c.rec.data(), message.data() + MSG_RECORD, CMD_RECORD_SIZE);
}

// Two contexts through the handshake and a channel on the server side: its handle.
int32_t make_channel(Session& session) {
    return tvktest::make_channel(
        [&](tvktest::Cmd c) {
            send_record(session, c);
            return c;
        },
        "watch-server", "phone-client");
}

void BM_Floor_Small(benchmark::State& state) { floor_round_trip(state, kSmall); }
void BM_Floor_0x616(benchmark::State& state) { floor_round_trip(state, CMD_MESSAGE_SIZE); }

void BM_TeeHost_Small(benchmark::State& state) {
    Host host;
    Session session(host, kProbe);
    if (!session.ok()) return state.SkipWithError("no probe session (a test-enabled build places the probes)");
    Bytes bytes(kSmall, 1);
    for (auto _ : state)
        if (session.inout(kProbeEcho, bytes) != TEEC_SUCCESS) return state.SkipWithError("the echo failed");
    if (bytes[0] != static_cast<uint8_t>(1 + state.iterations())) state.SkipWithError("wrong answer");
}

void BM_TeeHost_0x616(benchmark::State& state) {
    Host host;
    Session session(host, kTolvenmark);
    if (!session.ok()) return state.SkipWithError("no Tolvenmark session");
    const int32_t handle = make_channel(session);
    Bytes m(CMD_MESSAGE_SIZE);
    uint8_t* rec = m.data() + MSG_RECORD;
    rec_put_u32(rec, REC_CODE, 0x616);
    rec_put_i32(rec, REC_ID, handle);
    for (uint32_t i = 0; i < 8080; ++i) rec[DOP_INPUT + i] = static_cast<uint8_t>(i);
    rec_put_u32(rec, DOP_INPUT_LEN, 8080);
    rec_put_u32(rec, DOP_OUTPUT_LEN, DOP_DATA_SIZE);
    for (auto _ : state) session.inout(0, m);
    if (rec_get_i32(m.data() + MSG_RECORD, DOP_STATUS) != 1) state.SkipWithError("the command failed");
}

BENCHMARK(BM_Floor_Small)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TeeHost_Small)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_0x616)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TeeHost_0x616)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration (the median when repeated) for the summary.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            if (!aggregate && seen_median_.count(run.run_name.function_name)) continue;
            times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            if (aggregate) seen_median_[run.run_name.function_name] = true;
        }
    }
    void print() const {
        std::printf("\nrequest                          tee-host (us)   floor (us)   ratio\n");
        for (const char* request : {"Small", "0x616"}) {
            auto ours = times_.find(std::string("BM_TeeHost_") + request);
            auto floor = times_.find(std::string("BM_Floor_") + request);
            if (ours == times_.end() || floor == times_.end()) continue;
            const char* name = std::strcmp(request, "Small") == 0 ? "small (256 B temporary in/out)"
                                                                  : "Tolvenmark 0x616 (82,220 B)";
            std::printf("%-32s %13.1f %12.1f %7.2f\n", name, ours->second, floor->second, ours->second / floor->second);
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> seen_median_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.print();
    benchmark::Shutdown();
    return 0;
}
