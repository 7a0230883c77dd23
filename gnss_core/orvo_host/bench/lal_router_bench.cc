// The router's cost against its floor. A peer thread reads the device socket and counts
// bytes; each figure is the time from the send until the peer has read everything sent:
//   one COMMON message through LAL_SendBETP (queue, state thread, write) beside the same
//   frame written to a raw abstract local socket pair;
//   10,000 messages queued at once beside 10,000 raw writes of the same frames.
// Goals: within 3x and 2x of the floor. The device socket is an abstract name of this
// process's own, so the benchmark runs beside a real daemon.
//
// Run it pinned to one core (taskset -c N) so that no figure depends on cross-core wake-up
// latency. The sender waits for the peer by yielding the processor: a plain spin would hold
// the only core for a whole time slice whenever the scheduler keeps the sender running, and
// the LAL figure would then measure that slice (milliseconds) instead of the router.
// Besides Google Benchmark's mean per iteration, the one-message figures report
// `median_us`: the median of the per-message times from the send until the peer's read
// returned, which the few slices lost to other processes on a shared machine do not move.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "betp/betp_frame.h"
#include "config/lal_config.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"
#include "util/config_mgr.h"
#include "util/xport/local_address.h"

namespace {

constexpr uint16_t kFactoryReset = 384;  // COMMON 128/1: one byte, device-bound
constexpr int kBatch = 10000;

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Accepts one connection on `name` and counts the bytes read from it; `last_read_ns` is when
// the latest read returned (written before the count that publishes it).
struct Peer {
    int listener = -1;
    std::atomic<uint64_t> bytes{0};
    std::atomic<int64_t> last_read_ns{0};
    std::atomic<bool> connected{false};
    std::thread reader;

    explicit Peer(const std::string& name) {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a;
        socklen_t len;
        xport_local_address(name.c_str(), &a, &len);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener, 1) != 0) perror("peer");
        reader = std::thread([this] {
            const int fd = accept(listener, nullptr, nullptr);
            connected = true;
            static uint8_t buffer[1 << 16];
            for (;;) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                last_read_ns.store(now_ns(), std::memory_order_relaxed);
                bytes.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
            }
        });
        reader.detach();
    }
    void wait_for(uint64_t total) const {
        while (bytes.load(std::memory_order_acquire) < total) sched_yield();
    }
};

// Per-message times from the send to the peer's read, reported as their median.
struct Latencies {
    std::vector<int64_t> ns;
    Latencies() { ns.reserve(1 << 20); }
    void add(int64_t sent_ns, const Peer& peer) {
        if (ns.size() < ns.capacity()) ns.push_back(peer.last_read_ns.load(std::memory_order_relaxed) - sent_ns);
    }
    void report(benchmark::State& state) {
        if (ns.empty()) return;
        std::nth_element(ns.begin(), ns.begin() + ns.size() / 2, ns.end());
        state.counters["median_us"] = double(ns[ns.size() / 2]) / 1000.0;
    }
};

std::string unique_name(const char* what) { return "@gnss_bench_" + std::string(what) + "_" + std::to_string(getpid()); }

// The LAL on a device socket of its own, without op-state wait and without log records.
Peer& lal_peer() {
    static Peer* peer = [] {
        const std::string name = unique_name("lal");
        auto* p = new Peer(name);
        config_init();
        config_replace_db("enable_logging", "0", CONFIG_MAIN_DB);
        lal_host_config_t* c = lal_get_host_config();
        c->device_cfg.type = LAL_DEVICE_TYPE_DAEMON;
        c->device_cfg.data_port.type = LAL_PORT_TCP;
        c->device_cfg.data_port.port.tcp.host = lal_config_keep_text(c, name.c_str());
        c->device_cfg.data_port.port.tcp.port = lal_config_keep_text(c, "0");
        LAL_Start(false);
        LAL_StartCompleted();
        while (!p->connected || lal_state_current() != LAL_STATE_OPERATIONAL) usleep(1000);
        return p;
    }();
    return *peer;
}

// The frame LAL_SendBETP writes for the message, and a raw connected pair to write it to.
struct RawLink {
    Peer peer{unique_name("raw")};
    int fd = -1;
    uint8_t frame[32];
    uint32_t frame_length = 0;
    RawLink() {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a;
        socklen_t len;
        xport_local_address(unique_name("raw").c_str(), &a, &len);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) perror("raw connect");
        const uint8_t zero = 0;
        BETP_Wrapper(0, BETP_CHECK_CRC32, kFactoryReset, &zero, 1, frame, &frame_length, BETP_SEQ_NONE);
        while (!peer.connected) usleep(1000);
    }
};
RawLink& raw_link() {
    static RawLink* link = new RawLink;
    return *link;
}

void BM_SendBETP_OneMessage(benchmark::State& state) {
    Peer& peer = lal_peer();
    const uint8_t zero = 0;
    const uint64_t frame = 15;  // 8 header + 1 payload + 4 CRC + 2 end
    uint64_t expected = peer.bytes.load();
    Latencies latencies;
    for (auto _ : state) {
        const int64_t sent = now_ns();
        LAL_SendBETP(&zero, 1, 0, kFactoryReset);
        expected += frame;
        peer.wait_for(expected);
        latencies.add(sent, peer);
    }
    latencies.report(state);
}
BENCHMARK(BM_SendBETP_OneMessage)->UseRealTime();

void BM_RawSocket_OneFrame(benchmark::State& state) {
    RawLink& link = raw_link();
    uint64_t expected = link.peer.bytes.load();
    Latencies latencies;
    for (auto _ : state) {
        const int64_t sent = now_ns();
        (void)!write(link.fd, link.frame, link.frame_length);
        expected += link.frame_length;
        link.peer.wait_for(expected);
        latencies.add(sent, link.peer);
    }
    latencies.report(state);
}
BENCHMARK(BM_RawSocket_OneFrame)->UseRealTime();

void BM_SendBETP_10000Queued(benchmark::State& state) {
    Peer& peer = lal_peer();
    const uint8_t zero = 0;
    uint64_t expected = peer.bytes.load();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) LAL_SendBETP(&zero, 1, 0, kFactoryReset);
        expected += 15ull * kBatch;
        peer.wait_for(expected);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SendBETP_10000Queued)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawSocket_10000Writes(benchmark::State& state) {
    RawLink& link = raw_link();
    uint64_t expected = link.peer.bytes.load();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) (void)!write(link.fd, link.frame, link.frame_length);
        expected += uint64_t(link.frame_length) * kBatch;
        link.peer.wait_for(expected);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RawSocket_10000Writes)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
