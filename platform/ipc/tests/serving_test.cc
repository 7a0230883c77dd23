// The serving loop against hostile clients, with the real service manager as a process: a
// client that stalls mid-frame, claims a huge frame, never answers its notifications or holds
// descriptors while the manager has run out of them costs only itself, and every good call
// meanwhile completes in normal time.

#include "manager_process.h"

#include <sys/resource.h>

#include <filesystem>
#include <sstream>

namespace platform::ipc {
namespace {

using namespace test_support;

// CPU time a process used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

TEST_F(ManagerProcess, PartialFrameStallsOnlyItsOwnConnection) {
    int stalled = connectRaw();
    ASSERT_GE(stalled, 0);
    const uint8_t part[3] = {0x40, 0, 0};  // three bytes of a frame header
    ASSERT_EQ(::send(stalled, part, sizeof(part), MSG_NOSIGNAL), 3);
    expectLookupsInNormalTime(100);
    // The manager gives the frame its deadline and then closes the connection.
    timeval wait{10, 0};
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char c;
    auto start = Clock::now();
    EXPECT_EQ(::recv(stalled, &c, 1, 0), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ::close(stalled);
    expectLookupsInNormalTime(1);
}

TEST_F(ManagerProcess, LargeFrameClaimsDoNotKeepMemory) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps the shadow of memory once touched";
#endif
    expectLookupsInNormalTime(5);
    const long idle = statusField(pid_, "VmRSS");
    ASSERT_GT(idle, 0);
    // A 64 MiB claim is refused at its header; claims at the limit are buffered only as far as
    // their bytes arrive, and given back when the connection goes.
    int huge = connectRaw();
    uint32_t header[2] = {64u << 20, 0};
    ASSERT_EQ(::send(huge, header, sizeof(header), MSG_NOSIGNAL), 8);
    char c;
    EXPECT_EQ(::recv(huge, &c, 1, 0), 0);
    ::close(huge);
    std::vector<uint8_t> almost(kMaxWireMessage, 0);
    for (int round = 0; round < 4; ++round) {
        std::vector<int> fds;
        for (int i = 0; i < 8; ++i) {
            int fd = connectRaw();
            uint32_t claim[2] = {static_cast<uint32_t>(kMaxWireMessage), 0};
            ASSERT_EQ(::send(fd, claim, sizeof(claim), MSG_NOSIGNAL), 8);
            size_t sent = 0;
            while (sent < almost.size() - 1) {
                ssize_t n = ::send(fd, almost.data() + sent, almost.size() - 1 - sent, MSG_NOSIGNAL);
                ASSERT_GT(n, 0);
                sent += static_cast<size_t>(n);
            }
            fds.push_back(fd);
        }
        expectLookupsInNormalTime(1);
        for (int fd : fds) ::close(fd);
    }
    expectLookupsInNormalTime(5);
    const long after = statusField(pid_, "VmRSS");
    EXPECT_LT(after, idle + 4096) << "idle " << idle << " kB, after " << after << " kB";
}

TEST_F(ManagerProcess, WatcherThatNeverAnswersDoesNotHoldTheRegistry) {
    // The watcher's endpoint: a listener that never accepts, so a notification is taken by
    // the kernel's buffers and never answered.
    const std::string deaf = "@ipcserve.deaf." + std::to_string(::getpid());
    int listener = listenAt(deaf);
    ASSERT_GE(listener, 0);
    const std::string descriptor = "vendor.host.watched@1.0::IWatched";
    ASSERT_EQ(callRaw(path_, kRegistryWatch, registryRequest(kRegistryWatch, {descriptor}, "default"),
                      [&](const BinderRef&) { return WireRef{deaf, 1}; }),
              android::OK);

    // Every registration of the watched name owes the deaf watcher a notification.
    android::sp<Node> service(new Nothing);
    auto start = Clock::now();
    for (int i = 0; i < 100; ++i) {
        auto call = Clock::now();
        ASSERT_EQ(registryAdd({descriptor}, "default", {service, nullptr}), android::OK) << i;
        BinderRef ref;
        ASSERT_EQ(registryGet(descriptor, "default", &ref), android::OK) << i;
        ASSERT_LT(Clock::now() - call, kNormalCall) << "call " << i;
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    ::close(listener);
}

TEST_F(ManagerProcess, RunningOutOfDescriptorsRestsInsteadOfSpinning) {
    rlimit low{24, 24};
    ASSERT_EQ(::prlimit(pid_, RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        int fd = connectRaw();
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(milliseconds(300));  // the manager takes what it can
    const long before = cpuTicks(pid_);
    std::this_thread::sleep_for(milliseconds(1000));
    const long used = cpuTicks(pid_) - before;
    EXPECT_LE(used, ::sysconf(_SC_CLK_TCK) / 10) << "ticks in one second";
    for (int fd : idle) ::close(fd);
    // Once descriptors are free again, so is the service.
    auto start = Clock::now();
    expectLookupsInNormalTime(1);
    EXPECT_LT(Clock::now() - start, milliseconds(1500));
}

TEST_F(ManagerProcess, SecondManagerIsRefusedAndAStaleSocketIsReplaced) {
    auto run = [] {
        pid_t pid = -1;
        char* argv[] = {const_cast<char*>(HWSERVICEMANAGER_PATH), nullptr};
        EXPECT_EQ(::posix_spawn(&pid, HWSERVICEMANAGER_PATH, nullptr, nullptr, argv, environ), 0);
        return pid;
    };
    pid_t second = run();
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    expectLookupsInNormalTime(1);

    // Killed, the manager leaves its socket file behind; the next one takes the path over.
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ASSERT_TRUE(std::filesystem::exists(path_));
    pid_ = run();
    ASSERT_TRUE(eventually([&] {
        int fd = connectRaw();
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    }));
    expectLookupsInNormalTime(1);
}

}  // namespace
}  // namespace platform::ipc
