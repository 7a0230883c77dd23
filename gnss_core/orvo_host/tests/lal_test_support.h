// Helpers of the LAL router, state machine and interceptor tests: a scenario runner (a
// forked child in a network namespace of its own, so the abstract "@GNSSND" of one test
// never meets another's), the simulated GNSS daemon as a process, recording local users,
// remote users over sockets and a log-client connection double.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <utility>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lal/lal_router.h"
#include "tests/gnss_test_support.h"

namespace gnss_test {

// Runs fn in a forked child inside a fresh network namespace (loopback up). The child's
// exit status is 1 when an expectation failed there, so the parent checks `status == 0`.
// A simulator for a scenario child: the child leaves with _exit while the layer's threads
// may still reach the device, so the simulator is made once and never destroyed.
template <typename Sim, typename... Args>
Sim& scenario_sim(Args&&... args) {
    return *new Sim(std::forward<Args>(args)...);
}

ChildResult run_lal_scenario(const std::function<void()>& fn, int timeout_ms = 60000);
// The same without the network namespace: module state (timers, wake lock, lines) of one
// case never reaches the next.
ChildResult run_isolated(const std::function<void()>& fn, int timeout_ms = 60000);

// The catalogue size of a message's decoded structure.
uint32_t layout_size(unsigned proto, uint16_t msgid);

struct DaemonFrame {
    int proto = -1;
    int msgid = -1;
    int length = 0;
    std::string crc;     // "ok", "bad" or "none"
    std::string lcrc;    // the length check: "ok", "bad" or "none"
    std::string seq;     // "-" when none
    std::string fields;  // the daemon's own decoding ("name:v1,v2,..."), "-" when unknown
    std::string hex;     // the whole frame as the daemon read it, two lower-case digits a byte
};

// A simulator script of platform/gnss/ as a child process that reads commands on its
// standard input and reports lines on its standard output; it dies with its parent. The
// constructor waits for the first line starting with `ready`. `inherit` is a descriptor the
// child keeps under the same number (-1: none).
class SimProcess {
public:
    SimProcess(const std::string& script, const std::vector<std::string>& args, const std::string& ready,
               int inherit = -1);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    void command(const std::string& line);
    void kill_now();  // SIGKILL, then reaped
    std::vector<std::string> lines() const;
    std::vector<DaemonFrame> frames() const;
    int count(const std::string& prefix) const;  // lines starting with prefix
    bool wait_count(const std::string& prefix, int n, int timeout_ms = 20000) const;
    // Frames of one message, in arrival order.
    std::vector<DaemonFrame> frames_of(int proto, int msgid) const;

private:
    void read_loop(int fd);
    pid_t pid_ = -1;
    int in_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cond_;
    std::vector<std::string> lines_;
};

// platform/gnss/gnss_daemon.py.
class SimDaemon : public SimProcess {
public:
    explicit SimDaemon(const std::vector<std::string>& args = {}) : SimProcess("gnss_daemon.py", args, "listening") {}
};

// Device type 1, the data port a local-socket client of `name`, no patches, no user ports.
void configure_daemon_link(const char* name = "@GNSSND");
// A user port: a server on the loopback TCP port, or on the local socket `local_name`.
void add_user_port(const char* name, int tcp_port, const char* local_name);

struct Received {
    unsigned proto;
    uint16_t msgid;
    std::vector<uint8_t> data;
    pid_t tid;  // the thread that delivered it
};

// Frames out of a byte stream, decoded where the catalogue knows the message; the bytes of
// an incomplete frame stay in `buffer`.
void take_frames(std::vector<uint8_t>& buffer, std::vector<Received>& out);

// A local user with recording callbacks. Slot N picks one of a few static recorders (the
// callbacks carry no user pointer).
class LocalUser {
public:
    explicit LocalUser(int slot, bool with_betp = true, lal_filter_t* filter = nullptr);
    std::vector<Received> got() const;
    std::vector<Received> got(unsigned proto, uint16_t msgid) const;
    std::vector<int> opstates() const;  // enabled bytes, in order
    lal_registered_user_t* handle() const { return handle_; }
    int slot() const { return slot_; }

private:
    int slot_;
    lal_registered_user_t* handle_;
};

// A connected socket to a user port (TCP when tcp_port is not 0, else the local socket
// local_name), or -1.
int connect_user_socket(int tcp_port, const char* local_name);

// A peer of a user port: connects, reads frames on its own thread, sends frames.
class RemoteUser {
public:
    RemoteUser(int tcp_port, const char* local_name);  // local_name used when tcp_port is 0
    ~RemoteUser();
    bool connected() const { return fd_ >= 0; }
    void send(unsigned proto, uint16_t msgid, const void* structure, uint32_t length);
    void send_raw(const std::vector<uint8_t>& bytes);
    std::vector<Received> got() const;
    std::vector<Received> got(unsigned proto, uint16_t msgid) const;

private:
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<Received> got_;
};

// A log-client connection (kind 7) that records the frames written to it.
struct FakeLogClient {
    static xport_connection_t* create();
    static std::vector<std::vector<uint8_t>> frames();
};

// Unwraps frames written by the library; sequence BETP_SEQ_NONE when none.
struct Unwrapped {
    unsigned proto;
    uint16_t msgid;
    int32_t sequence;
    std::vector<uint8_t> payload;
};
bool unwrap_frame(const std::vector<uint8_t>& frame, Unwrapped* out);

// Polls `pred` every 5 ms for up to timeout_ms.
bool eventually(const std::function<bool()>& pred, int timeout_ms = 20000);

}  // namespace gnss_test
