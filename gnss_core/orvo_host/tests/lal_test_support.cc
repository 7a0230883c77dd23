/*
 * Runs test bodies in forked children and gives them peers to talk to: a Python simulator driven
 * over pipes, users registered in the process, users on sockets and a log connection that only
 * records. Reader threads and callbacks append what arrives to vectors under a mutex, and the
 * tests poll copies of those vectors through the accessors. A daemon scenario enters its own
 * network namespace, sets the configuration, starts the simulator and then the LAL. The records
 * are cumulative, so waits compare totals since the start.
 */
#include "lal/lal_router.h"
#include "tests/lal_test_support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "betp/betp_frame.h"
#include "betp/betp_send.h"
#include "codec/osp_codec.h"
#include "config/lal_config.h"
#include "util/ex_alloc.h"
#include "util/xport/local_address.h"

namespace gnss_test {

namespace {

void loopback_up() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req;
    memset(&req, 0, sizeof req);
    strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &req) == 0) {
        req.ifr_flags |= IFF_UP | IFF_RUNNING;
        ioctl(fd, SIOCSIFFLAGS, &req);
    }
    if (fd >= 0) close(fd);
}

// The registered callbacks carry no context pointer, so each user's records live in a global slot
// that the callback's template argument selects. The mutex covers both vectors, which the
// delivering thread fills while the test reads.
struct Slot {
    std::mutex mutex;
    std::vector<Received> got;
    std::vector<int> opstates;
};
Slot g_slots[4];

// A null op-state is recorded as -1, which keeps it apart from a reported 0.
template <int N>
void opstate_cb(const tBETP_COMMON_OPSTATE_tag* op) {
    std::lock_guard<std::mutex> lock(g_slots[N].mutex);
    g_slots[N].opstates.push_back(op ? op->enabled : -1);
}
// Copies the bytes so that the test can look at them after the callback has returned, and notes
// the delivering thread's id for tests that check which thread serves users.
template <int N>
void betp_cb(const void* data, uint32_t length, unsigned proto, uint16_t msgid) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> lock(g_slots[N].mutex);
    g_slots[N].got.push_back({proto, msgid, std::vector<uint8_t>(bytes, bytes + length), gettid()});
}
// This callback form is given no protocol, so its messages are filed under OSP.
template <int N>
void osp_cb(const void* data, uint32_t length, uint16_t msgid) {
    betp_cb<N>(data, length, KAXO_PARSER_OSP, msgid);
}

// Each N has its own static name buffer, so the returned pointer outlives the call and users in
// different slots do not share a name. Just one of the two data callbacks is set.
template <int N>
lal_registration_t registration(bool with_betp) {
    static char name[16];
    snprintf(name, sizeof name, "test_user_%d", N);
    return {name, opstate_cb<N>, with_betp ? nullptr : osp_cb<N>, with_betp ? betp_cb<N> : nullptr};
}

std::vector<Received> matching(const std::vector<Received>& all, unsigned proto, uint16_t msgid) {
    std::vector<Received> out;
    for (const auto& r : all)
        if (r.proto == proto && r.msgid == msgid) out.push_back(r);
    return out;
}

}  // namespace

// Moves each complete frame from the front of the buffer to out and leaves an unfinished tail
// there, so a caller can append the next chunk and call again.
void take_frames(std::vector<uint8_t>& buffer, std::vector<Received>& out) {
    for (;;) {
        betp_unwrapped_t r;
        const int rc = BETP_Unwrapper_Ex(buffer.data(), static_cast<uint32_t>(buffer.size()), BETP_MAX_PAYLOAD, &r, 0);
        if (rc == BETP_ERR_INCOMPLETE) {
            buffer.erase(buffer.begin(), buffer.begin() + r.consumed);
            return;
        }
        if (rc == 0) {
            std::vector<uint8_t> data(r.payload, r.payload + r.length);
            // These protocols are stored in decoded structure form; if decoding fails, the raw
            // payload is kept instead.
            if (r.protocol <= KAXO_PARSER_TGT) {
                std::vector<uint8_t> decoded(0x10000);
                uint32_t combined = osp_combined_id(r.protocol, r.msgid), length = 0;
                if (KAXO_CODEC_OSP_Decode(OSP_DIR_ANY, r.payload, r.length, &combined, decoded.data(), &length) == 0)
                    data.assign(decoded.begin(), decoded.begin() + length);
            }
            out.push_back({r.protocol, r.msgid, std::move(data), 0});
        }
        // A frame that was rejected with nothing consumed still costs one byte; otherwise the loop
        // would see the same bytes forever.
        buffer.erase(buffer.begin(), buffer.begin() + (r.consumed ? r.consumed : 1));
    }
}

namespace {

// The log-client double.
struct fake_log_t {
    // Must stay the first member: the operations receive a pointer to it and cast that back to the
    // whole fake_log_t.
    xport_connection_t common;
    int event;
};
std::mutex g_log_mutex;
std::vector<std::vector<uint8_t>> g_log_frames;

int fake_send(xport_connection_t*, const uint8_t* data, int length) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_frames.emplace_back(data, data + length);
    return length;
}
// Blocks on the eventfd so that the connection looks open but silent, then returns 0 once
// fake_close has written to it.
int fake_receive(xport_connection_t* conn, uint8_t*, int) {
    uint64_t v;
    (void)!read(reinterpret_cast<fake_log_t*>(conn)->event, &v, sizeof v);  // until closed
    return 0;
}
// The eventfd counter keeps the 1, so a close that comes before the receive still ends it.
void fake_close(xport_connection_t* conn) {
    const uint64_t one = 1;
    (void)!write(reinterpret_cast<fake_log_t*>(conn)->event, &one, sizeof one);
}
void fake_destroy(xport_connection_t* conn) {
    close(reinterpret_cast<fake_log_t*>(conn)->event);
    ExFree(conn);
}

}  // namespace

// Check failures recorded in the child do not reach the parent's test object, so they travel as
// the exit status: 1 for a failure, 0 for none. _exit does not flush stdio, hence the explicit
// flush.
ChildResult run_isolated(const std::function<void()>& fn, int timeout_ms) {
    return run_in_child(
        [&] {
            fn();
            fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        timeout_ms);
}

uint32_t layout_size(unsigned proto, uint16_t msgid) {
    return osp_structure_layout_size(getMessageStructure_proto(proto, msgid, OSP_DIR_ANY, nullptr));
}

// Like run_isolated, but in a network namespace of its own, so ports and local socket names cannot
// clash with other runs. Status 77 means no namespace could be had, as distinct from 1 for a
// failed check.
ChildResult run_lal_scenario(const std::function<void()>& fn, int timeout_ms) {
    return run_in_child(
        [&] {
            // Root gets a network namespace of its own directly; elsewhere a user namespace
            // (single-threaded after fork) grants the rights for one.
            if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
                fprintf(stderr, "unshare(CLONE_NEWNET): %s\n", strerror(errno));
                fflush(nullptr);
                _exit(77);
            }
            loopback_up();
            fn();
            fflush(nullptr);
            // Threads of the LAL are still running: leave without the exit handlers.
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        timeout_ms);
}

// Starts the script with its stdin and stdout on pipes and returns once a line beginning with
// ready has arrived, or after ten seconds. The descriptor in inherit, if not negative, stays open
// across the exec.
SimProcess::SimProcess(const std::string& script, const std::vector<std::string>& args, const std::string& ready,
                       int inherit) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_text = {"/usr/bin/python3", std::string(VENDOR_SOURCE_DIR) + "/platform/gnss/" + script};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers refer into argv_text, so that vector must be complete before they are taken.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // Tests may leave through _exit, which skips destructors; the kernel then kills the
        // simulator along with its parent.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        if (inherit >= 0) fcntl(inherit, F_SETFD, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must give up its copy of the write end, or read_loop would never see end of file
    // and joining the reader would hang.
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    reader_ = std::thread(&SimProcess::read_loop, this, from_child[0]);
    wait_count(ready, 1, 10000);
}

// Closing stdin lets the script end by itself; it gets 200 polls of 5 ms, about a second, before
// SIGKILL. The reader is joined last because it runs until the script's stdout closes.
SimProcess::~SimProcess() {
    if (pid_ > 0) {
        if (in_ >= 0) close(in_);
        in_ = -1;
        for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; i++) usleep(5000);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
}

// Owns fd and splits the stream into lines, carrying an unfinished one over to the next read.
// Chunks "conn" and "ected\nfr" store "connected" and leave "fr" in partial.
void SimProcess::read_loop(int fd) {
    std::string partial;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        partial.append(buffer, static_cast<size_t>(n));
        size_t end;
        std::lock_guard<std::mutex> lock(mutex_);
        while ((end = partial.find('\n')) != std::string::npos) {
            lines_.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        cond_.notify_all();
    }
    close(fd);
}

void SimProcess::command(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0) (void)!write(in_, text.data(), text.size());
}

// Marks the process as gone so that the destructor does not signal or reap it again. Since the
// reader is joined, lines() is final when this returns.
void SimProcess::kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (reader_.joinable()) reader_.join();
}

std::vector<std::string> SimProcess::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

int SimProcess::count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
}

// Counts matching lines since the process started, not since the call: waiting for a second
// "connected" takes n = 2. Lines that are already there satisfy it at once, and a timeout returns
// false.
bool SimProcess::wait_count(const std::string& prefix, int n, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        int seen = 0;
        for (const auto& l : lines_) seen += l.rfind(prefix, 0) == 0;
        return seen >= n;
    });
}

// Parses lines such as "frame proto=1 msgid=5 crc=ok" after cutting the six characters of "frame
// ". Each word splits at its first '=', so a value may contain more of them; unknown keys are
// ignored.
std::vector<DaemonFrame> SimProcess::frames() const {
    std::vector<DaemonFrame> out;
    for (const auto& line : lines()) {
        if (line.rfind("frame ", 0) != 0) continue;
        DaemonFrame f;
        std::istringstream words(line.substr(6));
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            if (key == "proto") f.proto = std::stoi(value);
            else if (key == "msgid") f.msgid = std::stoi(value);
            else if (key == "len") f.length = std::stoi(value);
            else if (key == "crc") f.crc = value;
            else if (key == "lcrc") f.lcrc = value;
            else if (key == "seq") f.seq = value;
            else if (key == "fields") f.fields = value;
            else if (key == "hex") f.hex = value;
        }
        out.push_back(f);
    }
    return out;
}

std::vector<DaemonFrame> SimProcess::frames_of(int proto, int msgid) const {
    std::vector<DaemonFrame> out;
    for (const auto& f : frames())
        if (f.proto == proto && f.msgid == msgid) out.push_back(f);
    return out;
}

// Call this before add_user_port, because it resets the number of user ports to zero. The port is
// cleared first, so the bounded name copy stays terminated.
void configure_daemon_link(const char* name) {
    lal_host_config_t* c = lal_get_host_config();
    c->device_cfg.type = LAL_DEVICE_TYPE_DAEMON;
    memset(&c->device_cfg.data_port, 0, sizeof c->device_cfg.data_port);
    c->device_cfg.data_port.type = LAL_PORT_TCP;
    strncpy(c->device_cfg.data_port.name, "GNSS daemon", LAL_PORT_NAME_SIZE - 1);
    c->device_cfg.data_port.port.tcp.host = lal_config_keep_text(c, name);
    c->device_cfg.data_port.port.tcp.port = lal_config_keep_text(c, "0");
    c->device_cfg.control_port.type = 0;
    c->device_cfg.num_patches = 0;
    c->user_config.num_ports = 0;
}

void add_user_port(const char* name, int tcp_port, const char* local_name) {
    lal_host_config_t* c = lal_get_host_config();
    lal_port_config_t& p = c->user_config.ports[c->user_config.num_ports++];
    memset(&p, 0, sizeof p);
    p.type = LAL_PORT_TCP_SERVER;
    strncpy(p.name, name, LAL_PORT_NAME_SIZE - 1);
    p.port.tcp.port = lal_config_keep_text(c, std::to_string(tcp_port).c_str());
    p.port.tcp.host = lal_config_keep_text(c, tcp_port ? "127.0.0.1" : local_name);
}

// Slots run from 0 to 3, since slot_ also indexes g_slots. Two users on one slot would mix their
// records.
LocalUser::LocalUser(int slot, bool with_betp, lal_filter_t* filter) : slot_(slot) {
    lal_registration_t r;
    switch (slot) {
        case 0: r = registration<0>(with_betp); break;
        case 1: r = registration<1>(with_betp); break;
        case 2: r = registration<2>(with_betp); break;
        default: r = registration<3>(with_betp); break;
    }
    handle_ = LAL_Register(&r, filter);
}

std::vector<Received> LocalUser::got() const {
    std::lock_guard<std::mutex> lock(g_slots[slot_].mutex);
    return g_slots[slot_].got;
}

std::vector<Received> LocalUser::got(unsigned proto, uint16_t msgid) const { return matching(got(), proto, msgid); }

std::vector<int> LocalUser::opstates() const {
    std::lock_guard<std::mutex> lock(g_slots[slot_].mutex);
    return g_slots[slot_].opstates;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int connect_user_socket(int tcp_port, const char* local_name) {
    int fd;
    int rc;
    if (tcp_port) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(tcp_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = fd < 0 ? -1 : connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a;
        socklen_t len;
        xport_local_address(local_name, &a, &len);
        rc = fd < 0 ? -1 : connect(fd, reinterpret_cast<sockaddr*>(&a), len);
    }
    if (rc != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

RemoteUser::RemoteUser(int tcp_port, const char* local_name) {
    const int fd = connect_user_socket(tcp_port, local_name);
    if (fd < 0) return;
    // Set before the thread starts, because the reader uses it. After a failed connect there is no
    // thread, and the sends do nothing.
    fd_ = fd;
    reader_ = std::thread([this] {
        std::vector<uint8_t> buffer;
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.insert(buffer.end(), chunk, chunk + n);
            // Frames are parsed before the lock is taken, so got() waits only for the append.
            std::vector<Received> frames;
            take_frames(buffer, frames);
            std::lock_guard<std::mutex> lock(mutex_);
            got_.insert(got_.end(), frames.begin(), frames.end());
        }
    });
}

// Order matters: shutdown wakes the blocked recv, the join waits for the reader to leave, and only
// then is the descriptor closed, so its number cannot be reused under the reader.
RemoteUser::~RemoteUser() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
}

// The buffer starts at the maximum frame size and is cut to the encoded length. A failed encoding
// fails the test and sends nothing.
void RemoteUser::send(unsigned proto, uint16_t msgid, const void* structure, uint32_t length) {
    std::vector<uint8_t> frame(BETP_FRAME_BUFFER);
    uint32_t frame_length = 0;
    ASSERT_EQ(betp_encode_for_send(proto, structure, length, msgid, OSP_DIR_ANY, frame.data(), &frame_length,
                                   BETP_SEQ_NONE),
              0);
    frame.resize(frame_length);
    send_raw(frame);
}

void RemoteUser::send_raw(const std::vector<uint8_t>& bytes) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // end the test process.
    if (fd_ >= 0) (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::vector<Received> RemoteUser::got() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
}

std::vector<Received> RemoteUser::got(unsigned proto, uint16_t msgid) const { return matching(got(), proto, msgid); }

xport_connection_t* FakeLogClient::create() {
    auto* c = static_cast<fake_log_t*>(ExCalloc(sizeof(fake_log_t)));
    c->common.kind = XPORT_KIND_LOG_CLIENT;
    c->common.ops.send = fake_send;
    c->common.ops.receive = fake_receive;
    c->common.ops.close = fake_close;
    c->common.ops.destroy = fake_destroy;
    c->event = eventfd(0, EFD_CLOEXEC);
    // The address equals that of the allocation, which is why fake_destroy can free the pointer it
    // is given.
    return &c->common;
}

// The store is shared by all connections from create(), so their frames appear together in the
// order sent.
std::vector<std::vector<uint8_t>> FakeLogClient::frames() {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return g_log_frames;
}

// Takes only the first frame and, unlike take_frames, leaves the payload encoded. On failure out
// is untouched.
bool unwrap_frame(const std::vector<uint8_t>& frame, Unwrapped* out) {
    betp_unwrapped_t r;
    if (BETP_Unwrapper_Ex(frame.data(), static_cast<uint32_t>(frame.size()), BETP_MAX_PAYLOAD, &r, 0) != 0) return false;
    *out = {r.protocol, r.msgid, r.sequence, std::vector<uint8_t>(r.payload, r.payload + r.length)};
    return true;
}

bool eventually(const std::function<bool()>& pred, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        usleep(5000);
    }
    // One last look after the deadline: the predicate may have come true during the final sleep,
    // and a zero timeout still checks once.
    return pred();
}

}  // namespace gnss_test
