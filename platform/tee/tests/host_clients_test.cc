// tee-host against clients and neighbours that misbehave: a client that never reads its
// replies, an application that never answers, a client holding many idle connections, a second
// tee-host on a live socket, a stale socket file, a start without $VENDOR_ROOT as an ordinary
// user, and an application that is not there.

#include "host_fixture.h"

#include "tee_wire.h"

#include <sys/stat.h>

#include <poll.h>

#include <atomic>
#include <future>

namespace tee_host_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A file that is missing or can't be opened gives an empty string, not an error, so callers can
// poll a log before its writer has created it.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Connects without the TEEC client library, so a test can hold a connection that has no session.
// The caller owns the returned descriptor; -1 means connect() failed. The path and its terminating
// NUL have to fit in sun_path.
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
    // Polling with WNOHANG keeps a process that never ends from hanging the test. An exit code
    // comes back as it is, so _exit(3) gives 3, while death by a signal gives 128.
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(milliseconds(10))) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    // SIGKILL can't be caught or ignored, so the blocking waitpid that follows returns and reaps
    // the process instead of leaving a zombie.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// One thread floods tee-host and never receives. The drop shows up as EPIPE or ECONNRESET from
// send(). Meanwhile the main thread runs ordinary clients and times them.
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
            // MSG_DONTWAIT makes a full socket buffer fail at once instead of blocking, so the
            // loop still reaches its ten-second end. MSG_NOSIGNAL turns the SIGPIPE of a closed
            // peer into EPIPE; the signal would by default kill the whole test process.
            if (send(greedy, &request, sizeof request, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) continue;
            if (errno == EPIPE || errno == ECONNRESET) {
                dropped = true;
                return;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    for (int i = 0; i < 20; ++i) {
        // The clock starts before the Client is constructed, so the two-second limit covers its
        // setup as well as the command.
        auto start = Clock::now();
        Client client(device, 1);
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        op.params[0].value.a = static_cast<uint32_t>(i);
        EXPECT_EQ(client.invoke(kSay, op), TEEC_SUCCESS);
        EXPECT_LT(Clock::now() - start, milliseconds(2000)) << "round " << i;
    }
    // The thread ends at the drop or after ten seconds, so this join is bounded. It has to come
    // before close(greedy), or the thread could still be sending on a closed or reused descriptor
    // number.
    flood.join();
    EXPECT_TRUE(dropped);
    close(greedy);
}

// Waits until the file holds `text`; false after `limit`.
bool wait_for_text(const std::string& path, const std::string& text, milliseconds limit = milliseconds(20000)) {
    // The whole file is read again on each pass, so text that arrives in several writes is still
    // found once it is complete.
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(milliseconds(10)))
        if (read_file(path).find(text) != std::string::npos) return true;
    return false;
}

// Two clients share application 1 and a third uses application 2. The first hangs application 1,
// the second queues behind it, and the third must be served before the three-second deadline ends
// the hang.
TEST_F(HostTest, ApplicationThatNeverAnswersIsEndedAtItsDeadlineWhileOthersServe) {
    const std::string log = dir_ + "/stderr.txt";
    Device device(dir_, "a", kRootA, {"--app-deadline", "3"}, log);
    Client hung(device, 1), behind(device, 1), other(device, 2);
    const auto start = Clock::now();
    // std::launch::async forces a real thread. A deferred call would not start until get(), and
    // wait_for() would report deferred instead of timeout or ready.
    auto hanging = std::async(std::launch::async, [&] {
        TEEC_Operation op{};
        uint32_t origin = 0;
        TEEC_Result r = hung.invoke(kHang, op, &origin);
        return std::make_tuple(r, origin, Clock::now() - start);
    });
    // The probe's own line shows that the hang has begun. Without this wait the request from
    // `behind` could reach the application first and be served normally.
    ASSERT_TRUE(wait_for_text(log, "probe hangs\n")) << read_file(log);
    // A request to the same instance waits its turn behind the hung one.
    auto waiting = std::async(std::launch::async, [&] {
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        return behind.invoke(kSay, op);
    });
    // Another application serves in normal time meanwhile.
    for (int i = 0; i < 10; ++i) {
        auto call = Clock::now();
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        op.params[0].value.a = static_cast<uint32_t>(i);
        EXPECT_EQ(other.invoke(kSay, op), TEEC_SUCCESS);
        EXPECT_LT(Clock::now() - call, milliseconds(2000)) << "call " << i;
    }
    // A zero wait only asks for the state. Timeout here means the hang outlasted all ten calls
    // above, so they really ran beside it.
    EXPECT_EQ(hanging.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "served before the hang ended";
    ASSERT_EQ(hanging.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [result, origin, took] = hanging.get();
    EXPECT_EQ(result, TEEC_ERROR_TARGET_DEAD);
    EXPECT_EQ(origin, TEEC_ORIGIN_TEE);
    // `start` was taken before the request was sent, so the measured time includes the full
    // three-second deadline and can't fall short of it.
    EXPECT_GE(took, milliseconds(3000));
    EXPECT_LT(took, milliseconds(30000));
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The queued request fails together with the hung one; it is not carried over to a fresh
    // instance.
    EXPECT_EQ(waiting.get(), TEEC_ERROR_TARGET_DEAD);
    // The ended instance's sessions stay dead until closed; a new session starts it afresh.
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    EXPECT_EQ(hung.invoke(kSay, op), TEEC_ERROR_TARGET_DEAD);
    Client again(device, 1);
    EXPECT_EQ(again.invoke(kSay, op), TEEC_SUCCESS);
    EXPECT_EQ(other.invoke(kSay, op), TEEC_SUCCESS);
    EXPECT_NE(read_file(log).find("application 00000000-0000-0000-0000-000000000001 did not answer within 3000 ms"),
              std::string::npos)
        << read_file(log);
}

// 1,100 idle connections from one process, against a tee-host whose descriptor limit is the
// usual 1,024: it keeps 64 of them, and a second client is served in normal time.
TEST_F(HostTest, IdleConnectionsFromOneClientLockNobodyOut) {
    constexpr int kConnections = 1100;
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // The child needs a descriptor limit of 1100 + 64 = 1164, the 64 being spare for what it
    // already has open. An ordinary process can't raise its hard limit, so a lower one skips the
    // test.
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < kConnections + 64)
        GTEST_SKIP() << "descriptor limit " << files.rlim_max;
    const std::string log = dir_ + "/stderr.txt";
    Launch launch;
    launch.root_key = kRootA;
    launch.stderr_path = log;
    launch.descriptors = 1024;
    Device device(dir_, "a", launch);
    // `ready` carries one byte from the child once its connections are made. `release` carries no
    // data: the child holds on until the parent closes the write end.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // The connections are held by a separate process because tee-host's refusal names a process.
    // The test's own clients then belong to a different one.
    pid_t hoarder = fork();
    ASSERT_GE(hoarder, 0);
    if (hoarder == 0) {
        close(ready[0]);
        // If the child kept its copy of the write end, its read() below would never see end of
        // file and it would never leave.
        close(release[1]);
        files.rlim_cur = kConnections + 64;
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(1);
        // The descriptors are deliberately not kept: they stay open until the child exits. Each
        // connect() has to succeed, even for connections tee-host then refuses.
        for (int i = 0; i < kConnections; ++i)
            if (connect_raw(device.socket()) < 0) _exit(2);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(3);
        while (read(release[0], &byte, 1) > 0) {
        }
        // _exit skips the destructors and exit handlers copied from the parent, which must run
        // only there. Codes 1, 2 and 3 tell which step failed.
        _exit(0);
    }
    // With the parent's copy closed, a child that dies early ends the poll with a hang-up and
    // read() returns 0, so the test fails without waiting out the sixty seconds.
    close(ready[1]);
    close(release[0]);
    pollfd up{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&up, 1, 60000), 1);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the hoarder could not connect " << kConnections << " times";
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        Client client(device, 1);
        TEEC_Operation op{};
        op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        EXPECT_EQ(client.invoke(kSay, op), TEEC_SUCCESS);
        EXPECT_LT(Clock::now() - start, milliseconds(2000)) << "round " << i;
    }
    EXPECT_TRUE(wait_for_text(log, "refusing connections of process " + std::to_string(hoarder) + " beyond 64"))
        << read_file(log);
    // This close is the release signal. It has to precede exit_status, or the child would stay
    // blocked and be killed after five seconds, giving -1.
    close(release[1]);
    close(ready[0]);
    EXPECT_EQ(exit_status(hoarder), 0);
}

TEST_F(HostTest, ConnectionWithoutSessionsIsClosedAfterTheIdleTimeOut) {
    Device device(dir_, "a", kRootA, {"--idle-timeout", "1"});
    // Opened before the idle connection, so it has been quiet for at least as long when that one
    // is closed.
    Client holding(device, 1);
    const auto start = Clock::now();
    int idle = connect_raw(device.socket());
    ASSERT_GE(idle, 0);
    pollfd p{idle, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    char byte;
    // A closed peer also makes the socket readable; a result of 0 tells the close from a message.
    EXPECT_EQ(recv(idle, &byte, 1, 0), 0);
    EXPECT_GE(Clock::now() - start, milliseconds(1000));
    close(idle);
    // A connection that holds a session stays, however quiet.
    TEEC_Operation op{};
    op.paramTypes = TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_NONE, TEEC_NONE, TEEC_NONE);
    EXPECT_EQ(holding.invoke(kSay, op), TEEC_SUCCESS);
    // A context that was closed while it held no session connects again for its next session.
    TEEC_Context context{};
    ASSERT_EQ(TEEC_InitializeContext(device.socket().c_str(), &context), TEEC_SUCCESS);
    // The library's own descriptor is only polled, not read or closed, so the library meets the
    // closed connection by itself in TEEC_OpenSession.
    pollfd closed{context.fd, POLLIN, 0};
    ASSERT_EQ(poll(&closed, 1, 20000), 1);
    TEEC_Session session{};
    TEEC_UUID uuid = probe(2);
    EXPECT_EQ(TEEC_OpenSession(&context, &session, &uuid, TEEC_LOGIN_PUBLIC, nullptr, nullptr, nullptr), TEEC_SUCCESS);
    TEEC_CloseSession(&session);
    TEEC_FinalizeContext(&context);
}

TEST_F(HostTest, SecondTeeHostIsRefusedOnALiveSocketAndStaleSocketsAreReplaced) {
    Device first(dir_, "a", kRootA);
    const std::string log = dir_ + "/second.txt";
    std::vector<std::string> args = {TEE_HOST_PATH, "--socket", first.socket(), "--ta-dir", TEE_PROBE_DIR,
                                     "--root-key", kRootA};
    // The pointers lead into the strings of `args`, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t second = -1;
    ASSERT_EQ(posix_spawn(&second, TEE_HOST_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A second host that kept running would be killed after five seconds and give -1, not 1.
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
    // Closing a bound socket does not remove its file, which is what leaves the stale one behind.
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
    // When the test runs as root, the child changes to user 65534, who must be able to pass
    // through dir_ and write in both folders.
    chmod(dir_.c_str(), 0755);
    chmod(runtime.c_str(), 0777);
    chmod(home.c_str(), 0777);
    const std::string log = dir_ + "/stderr.txt";
    // The machine may already have this path, so the test compares before and after instead of
    // requiring it to be absent.
    const bool existed = std::filesystem::exists("/dev/muraven_tee");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Opened before the change of user, since user 65534 may not create files in dir_. The
        // copy made by dup2 does not inherit O_CLOEXEC, so standard error survives the exec.
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        dup2(err, STDERR_FILENO);
        // The group goes first: after setuid the process would no longer have the right to change
        // it.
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
    // At most 500 tries 10 ms apart, about five seconds; the assignment in the condition ends the
    // loop at the first success.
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
    // Zero requires tee-host to handle SIGTERM and exit normally; dying from the signal would give
    // 128.
    EXPECT_EQ(exit_status(pid), 0);
    EXPECT_NE(read_file(log).find("socket " + socket_path), std::string::npos) << read_file(log);
    // With XDG_STATE_HOME unset, the state folder falls back to .local/state under HOME.
    const std::string device_folder = home + "/.local/state/muraven_tee";
    EXPECT_NE(read_file(log).find("device folder " + device_folder + "\n"), std::string::npos) << read_file(log);
    EXPECT_TRUE(std::filesystem::exists(device_folder + "/root_key"));
    EXPECT_EQ(std::filesystem::exists("/dev/muraven_tee"), existed);
}

TEST_F(HostTest, MissingApplicationIsLoggedWithItsUuidAndFolder) {
    const std::string log = dir_ + "/stderr.txt";
    {
        // The inner scope destroys the Device before the log is checked.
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
