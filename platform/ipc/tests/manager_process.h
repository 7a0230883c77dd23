// What the serving tests share: the real service manager as a process in a $VENDOR_ROOT of its
// own, child processes that play clients and peers, raw frames, and the measures taken of a
// process from outside (resident size, open descriptors).
#pragma once

#include <gtest/gtest.h>
#include <platform/ipc/cursor.h>
#include <platform/ipc/endpoint.h>
#include <platform/ipc/service_registry.h>
#include <platform/ipc/wire.h>
#include <platform/temp_folder.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../src/socket_io.h"

extern char** environ;

namespace platform::ipc::test_support {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Slower than any good call may take, however loaded the machine.
constexpr auto kNormalCall = milliseconds(1000);

class Nothing : public Node {
public:
    android::status_t onMessage(uint32_t, Message&&, Message*, uint32_t) override { return android::OK; }
};

inline bool eventually(const std::function<bool()>& ready, milliseconds limit = milliseconds(5000)) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(milliseconds(10)))
        if (ready()) return true;
    return ready();
}

// A line of /proc/<pid>/status, as a number ("VmRSS" in kB).
inline long statusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

inline size_t openDescriptors(pid_t pid) {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
    return ec ? 0 : static_cast<size_t>(std::distance(it, std::filesystem::directory_iterator()));
}

// A process forked to run `body` (its exit status); it tells the parent when it is ready. A
// child inherits this process's endpoint as it is, so children are made before the test first
// calls out (each test runs in a process of its own).
class Child {
public:
    explicit Child(const std::function<int(Child&)>& body) {
        if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready_[0]);
            ::close(go_[1]);
            ::_exit(body(*this));
        }
        ::close(ready_[1]);
        ::close(go_[0]);
    }
    ~Child() {
        ::close(ready_[0]);
        ::close(go_[1]);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // In the child: tells the parent it is ready, and goes on.
    void ready() {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(ready_[1], &c, 1);
    }
    // In the child: tells the parent, then waits until the parent lets it go on (or ends).
    void readyAndWait() {
        ready();
        char c;
        [[maybe_unused]] ssize_t m = ::read(go_[0], &c, 1);
    }
    // In the parent: true once the child said it is ready (within 30 s).
    bool waitReady() {
        pollfd p{ready_[0], POLLIN, 0};
        char c;
        return ::poll(&p, 1, 30000) == 1 && ::read(ready_[0], &c, 1) == 1;
    }
    void letGo() {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(go_[1], &c, 1);
    }
    // Whether the child ended (and then its exit status, -1 when it did not end normally).
    bool ended(int* status) {
        int raw = 0;
        if (reaped_ || ::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
        reaped_ = true;
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return true;
    }
    // The exit status, or -1 when the child did not end normally within 30 s.
    int wait() {
        int status = -1;
        for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
            if (ended(&status)) return status;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
};

// A transaction to node `id` on its own connection, its binder references named by `naming`:
// the answer's status word (a registry reply starts with one), or the transport's status.
inline int32_t callRaw(const std::string& address, uint32_t code, const Message& request, const NameRef& naming,
                uint64_t id = 0) {
    std::vector<uint8_t> body;
    ByteWriter head(&body);
    head.write<uint32_t>(kFrameTransaction);
    head.write<uint32_t>(code);
    head.write<uint32_t>(0);
    head.write<uint64_t>(id);
    std::vector<int> fds;
    if (encodeMessage(request, naming, &body, &fds) != android::OK) return android::BAD_VALUE;
    int fd = connectTo(address);
    if (fd < 0) return android::DEAD_OBJECT;
    std::vector<Fd> none;
    android::status_t status = sendFrame(fd, body, fds);
    if (status == android::OK) status = recvFrame(fd, &body, &none);
    ::close(fd);
    if (status != android::OK) return status;
    ByteReader r(body.data(), body.size());
    uint32_t kind;
    int32_t transport, answer;
    if (!r.read(&kind) || !r.read(&transport)) return android::BAD_VALUE;
    if (transport != android::OK) return transport;
    ByteReader payload(body.data() + r.position(), r.remaining());
    // The reply's message: its length-prefixed data first.
    uint32_t size;
    if (!payload.read(&size) || !payload.read(&answer)) return android::BAD_VALUE;
    return answer;
}

// A watch or registration request of the registry for `descriptors`, `instance` and `binders`
// null-free references (named by the caller's NameRef).
inline Message registryRequest(uint32_t code, const std::vector<std::string>& descriptors, const std::string& instance,
                        size_t binders = 1) {
    Message m;
    ByteWriter w(&m.data);
    if (code == kRegistryAdd) w.write<uint32_t>(static_cast<uint32_t>(descriptors.size()));
    for (const auto& d : descriptors) w.writeString(d);
    w.writeString(instance);
    for (size_t i = 0; i < binders; ++i) m.binders.push_back({android::sp<Node>(new Nothing), nullptr});
    return m;
}

// The host service manager in a $VENDOR_ROOT of its own.
class ManagerProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.ok());
        std::filesystem::create_directories(root_ / "dev");
#if defined(__SANITIZE_ADDRESS__)
        // Freed memory goes back at once rather than into AddressSanitizer's quarantine, so the
        // manager's resident size shows what it keeps.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=0:allocator_release_to_os_interval_ms=100").c_str(), 1);
#endif
        char* argv[] = {const_cast<char*>(HWSERVICEMANAGER_PATH), nullptr};
        ASSERT_EQ(::posix_spawn(&pid_, HWSERVICEMANAGER_PATH, nullptr, nullptr, argv, environ), 0);
        path_ = serviceManagerPath();
        ASSERT_TRUE(eventually([&] { return ::access(path_.c_str(), F_OK) == 0; }));
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // A lookup of a name nobody registered: the registry answers NAME_NOT_FOUND.
    void expectLookupsInNormalTime(int count) {
        for (int i = 0; i < count; ++i) {
            BinderRef ref;
            auto start = Clock::now();
            ASSERT_EQ(registryGet("vendor.host.none@1.0::INone", "default", &ref), android::NAME_NOT_FOUND) << i;
            ASSERT_LT(Clock::now() - start, kNormalCall) << "call " << i;
        }
    }

    int connectRaw() { return connectTo(path_); }

    platform::TempVendorRoot root_{"ipcserve"};
    std::string path_;
    pid_t pid_ = -1;
};

}  // namespace platform::ipc::test_support
