// tee-host test fixtures: a device is a tee-host process on a socket of its own, loading the
// probe applications (three UUIDs) from the build tree; a client holds one session with one.
#pragma once

#include <tee_client_api.h>

#include <gtest/gtest.h>
#include <platform/temp_folder.h>

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tee_host_test {

using Bytes = std::vector<uint8_t>;

enum : uint32_t {
    kWrapFor = 1, kUnwrapFrom = 2, kCheckShared = 3, kReadTavo = 4, kDerive = 5, kPanic = 6, kSay = 7, kHang = 8, kEcho = 9
};

inline TEEC_UUID probe(uint8_t last) { return TEEC_UUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, last}}; }
inline Bytes probe_bytes(uint8_t last) {
    Bytes b(16, 0);
    b[15] = last;
    return b;
}

// Whether something accepts connections at the socket path (a stale file does not).
inline bool listening(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    bool ok = connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(sock);
    return ok;
}

// How a device's tee-host is started beyond its socket and application folder.
struct Launch {
    std::string root_key;               // --root-key; empty: the key kept in the device folder
    std::vector<std::string> extra;     // further options
    std::string stderr_path;            // its stderr goes here when given
    std::string vendor_root;            // $VENDOR_ROOT when given (else the test's environment)
    std::string cwd;                    // its working folder when given
    bool as_nobody = false;             // under uid and gid 65534 when the test runs as root
    bool allow_cores = false;           // soft core limit raised to the hard one, sanitizer included
    rlim_t descriptors = 0;             // its descriptor limit (soft) when given
    std::string ta_dir = TEE_PROBE_DIR; // where it loads applications from
};

// One device: a tee-host process on its own socket.
class Device {
public:
    Device(const std::string& dir, const std::string& name, const std::string& root_key,
           std::vector<std::string> extra = {}, const std::string& stderr_path = {})
        : Device(dir, name, with_key(root_key, std::move(extra), stderr_path)) {}
    Device(const std::string& dir, const std::string& name, const Launch& launch) {
        socket_ = dir + "/" + name + ".sock";
        std::vector<std::string> args = {TEE_HOST_PATH, "--socket", socket_, "--ta-dir", launch.ta_dir};
        if (!launch.root_key.empty()) args.insert(args.end(), {"--root-key", launch.root_key});
        args.insert(args.end(), launch.extra.begin(), launch.extra.end());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string_view v(*e);
            if (!launch.vendor_root.empty() && v.starts_with("VENDOR_ROOT=")) continue;
            if (launch.allow_cores && v.starts_with("ASAN_OPTIONS=")) continue;
            env.emplace_back(v);
        }
        if (!launch.vendor_root.empty()) env.push_back("VENDOR_ROOT=" + launch.vendor_root);
        if (launch.allow_cores) env.push_back("ASAN_OPTIONS=disable_coredump=0:detect_leaks=1");
        // Everything the child needs is built before fork: it only makes system calls.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const bool drop = launch.as_nobody && getuid() == 0;
        pid_ = fork();
        EXPECT_GE(pid_, 0);
        if (pid_ == 0) {
            if (!launch.stderr_path.empty()) {
                int err = open(launch.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(120);
            }
            if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(121);
            if (launch.allow_cores) {
                rlimit core{};
                if (getrlimit(RLIMIT_CORE, &core) != 0) _exit(122);
                core.rlim_cur = core.rlim_max;
                if (setrlimit(RLIMIT_CORE, &core) != 0) _exit(122);
            }
            if (launch.descriptors != 0) {
                rlimit files{};
                if (getrlimit(RLIMIT_NOFILE, &files) != 0) _exit(125);
                files.rlim_cur = launch.descriptors;
                if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(125);
            }
            if (drop && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(123);
            execve(TEE_HOST_PATH, argv.data(), envp.data());
            _exit(124);
        }
        for (int i = 0; i < 500 && !listening(socket_); ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it refused to start
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Device() {
        if (pid_ < 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tee-host did not stop cleanly";
    }
    const std::string& socket() const { return socket_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

private:
    static Launch with_key(const std::string& root_key, std::vector<std::string> extra,
                           const std::string& stderr_path) {
        Launch launch;
        launch.root_key = root_key;
        launch.extra = std::move(extra);
        launch.stderr_path = stderr_path;
        return launch;
    }

    pid_t pid_ = -1;
    std::string socket_;
};

// A client session with one probe application, or any application by its UUID.
class Client {
public:
    Client(const Device& device, uint8_t app) : Client(device, probe(app)) {}
    Client(const Device& device, const TEEC_UUID& uuid) {
        EXPECT_EQ(TEEC_InitializeContext(device.socket().c_str(), &context_), TEEC_SUCCESS);
        EXPECT_EQ(TEEC_OpenSession(&context_, &session_, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_SUCCESS);
    }
    ~Client() {
        TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&context_);
    }
    TEEC_Context& context() { return context_; }

    TEEC_Result invoke(uint32_t command, TEEC_Operation& op, uint32_t* origin = nullptr) {
        return TEEC_InvokeCommand(&session_, command, &op, origin);
    }
    // Runs a command on one buffer as a temporary in/out reference.
    TEEC_Result inout(uint32_t command, Bytes& buffer) {
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INOUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        op.params[0].tmpref = {buffer.data(), buffer.size()};
        return invoke(command, op);
    }
    // Runs a command with two input buffers and one output buffer (temporary references).
    TEEC_Result call(uint32_t command, Bytes in0, Bytes in1, Bytes* out) {
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_NONE);
        op.params[0].tmpref = {in0.data(), in0.size()};
        op.params[1].tmpref = {in1.data(), in1.size()};
        out->assign(4096, 0);
        op.params[2].tmpref = {out->data(), out->size()};
        TEEC_Result r = invoke(command, op);
        out->resize(op.params[2].tmpref.size);
        return r;
    }

private:
    TEEC_Context context_{};
    TEEC_Session session_{};
};

const std::string kRootA(64, 'a');
const std::string kRootB(64, 'b');

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.ok()); }
    platform::TempFolder folder_{"tee-host-test"};
    const std::string dir_ = folder_.path();
};

}  // namespace tee_host_test
