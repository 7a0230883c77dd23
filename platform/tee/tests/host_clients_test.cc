// tee-host against clients and neighbours that misbehave: a client that never reads its
// replies, a second tee-host on a live socket, a stale socket file, a start without
// $VENDOR_ROOT as an ordinary user, and an application that is not there.

#include "host_fixture.h"

#include "tee_wire.h"

#include <sys/stat.h>

#include <atomic>

namespace tee_host_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int connect_raw(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// Waits for a process and gives its exit status (-1 when it did not exit by itself in time).
int exit_status(pid_t pid, milliseconds limit = milliseconds(5000)) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(milliseconds(10))) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST_F(HostTest, ClientThatNeverReadsIsDroppedWhileOthersAreServed) {
    Device device(dir_, "a", kRootA);
    int greedy = connect_raw(device.socket());
    ASSERT_GE(greedy, 0);
    // Requests tee-host answers at once (no such session), sent without ever reading a reply.
    std::atomic<bool> dropped{false};
    std::thread flood([&] {
        muraven::wire::Request request{};
        request.magic = muraven::wire::kMagic;
        request.op = muraven::wire::kInvoke;
        request.session = 0x7777;
        for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
            if (send(greedy, &request, sizeof request, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) continue;
            if (errno == EPIPE || errno == ECONNRESET) {
                dropped = true;
                return;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        Client client(device, 1);
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        op.params[0].value.a = static_cast<uint32_t>(i);
        EXPECT_EQ(client.invoke(kSay, op), TEEC_SUCCESS);
        EXPECT_LT(Clock::now() - start, milliseconds(2000)) << "round " << i;
    }
    flood.join();
    EXPECT_TRUE(dropped);
    close(greedy);
}

TEST_F(HostTest, SecondTeeHostIsRefusedOnALiveSocketAndStaleSocketsAreReplaced) {
    Device first(dir_, "a", kRootA);
    const std::string log = dir_ + "/second.txt";
    std::vector<std::string> args = {TEE_HOST_PATH, "--socket", first.socket(), "--ta-dir", TEE_PROBE_DIR,
                                     "--root-key", kRootA};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t second = -1;
    ASSERT_EQ(posix_spawn(&second, TEE_HOST_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(exit_status(second), 1);
    EXPECT_NE(read_file(log).find("another tee-host is serving there"), std::string::npos) << read_file(log);
    { Client still(first, 1); }

    // A socket file whose tee-host is gone: bound, never listened on, left behind.
    const std::string stale = dir_ + "/stale.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, stale.c_str(), stale.size() + 1);
    int sock = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(sock);
    ASSERT_TRUE(std::filesystem::exists(stale));
    Device replacing(dir_, "stale", kRootB);
    Client served(replacing, 2);
}

// As the README shows it: no $VENDOR_ROOT, no --socket, no --root-key, an ordinary user. The
// socket goes to the user's runtime folder, never the host's /dev; the root key to the user's
// state folder.
TEST_F(HostTest, StartedAsAnOrdinaryUserWithoutVendorRootListensOutsideDev) {
    const std::string runtime = dir_ + "/run", home = dir_ + "/home";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(home);
    chmod(dir_.c_str(), 0755);
    chmod(runtime.c_str(), 0777);
    chmod(home.c_str(), 0777);
    const std::string log = dir_ + "/stderr.txt";
    const bool existed = std::filesystem::exists("/dev/muraven_tee");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        dup2(err, STDERR_FILENO);
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        unsetenv("VENDOR_ROOT");
        unsetenv("MURAVEN_TEE_SOCKET");
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_STATE_HOME");
        execl(TEE_HOST_PATH, TEE_HOST_PATH, "--ta-dir", TEE_PROBE_DIR, static_cast<char*>(nullptr));
        _exit(4);
    }
    const std::string socket_path = runtime + "/muraven_tee";
    bool up = false;
    for (int i = 0; i < 500 && !(up = listening(socket_path)); ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(up) << read_file(log);
    if (up) {
        TEEC_Context context{};
        ASSERT_EQ(TEEC_InitializeContext(socket_path.c_str(), &context), TEEC_SUCCESS);
        TEEC_Session session{};
        TEEC_UUID uuid = probe(1);
        EXPECT_EQ(TEEC_OpenSession(&context, &session, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_SUCCESS);
        TEEC_CloseSession(&session);
        TEEC_FinalizeContext(&context);
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_NE(read_file(log).find("socket " + socket_path), std::string::npos) << read_file(log);
    const std::string device_folder = home + "/.local/state/muraven_tee";
    EXPECT_NE(read_file(log).find("device folder " + device_folder + "\n"), std::string::npos) << read_file(log);
    EXPECT_TRUE(std::filesystem::exists(device_folder + "/root_key"));
    EXPECT_EQ(std::filesystem::exists("/dev/muraven_tee"), existed);
}

TEST_F(HostTest, MissingApplicationIsLoggedWithItsUuidAndFolder) {
    const std::string log = dir_ + "/stderr.txt";
    {
        Device device(dir_, "a", kRootA, {}, log);
        TEEC_Context context{};
        ASSERT_EQ(TEEC_InitializeContext(device.socket().c_str(), &context), TEEC_SUCCESS);
        TEEC_Session session{};
        TEEC_UUID missing = probe(0x0f);
        EXPECT_EQ(TEEC_OpenSession(&context, &session, &missing, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr),
                  TEEC_ERROR_ITEM_NOT_FOUND);
        TEEC_FinalizeContext(&context);
    }
    EXPECT_NE(read_file(log).find("no application 00000000-0000-0000-0000-00000000000f in " TEE_PROBE_DIR),
              std::string::npos)
        << read_file(log);
}

}  // namespace
}  // namespace tee_host_test
