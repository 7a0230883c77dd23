// The thread rule with real processes: a service configured for N threads has N serving
// threads, and one configured (1, true) only the caller that joins, however many runtime
// calls would have started the pool.

#include <gtest/gtest.h>
#include <hidl/testing/service_processes.h>
#include <vendor/host/hidltest/1.0/BpHwTest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_service.h"

namespace hidltest {
namespace {

// Threads of `pid` whose name starts with `prefix` (all of them for "").
int threadsNamed(pid_t pid, const std::string& prefix) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

TEST(ThreadRule, ServingThreadsFollowTheConfiguration) {
    struct Case {
        const char* maxThreads;
        const char* joins;
        int poolThreads;
    } cases[] = {{"1", "1", 0}, {"3", "1", 2}, {"3", "0", 3}, {"1", "0", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("configureRpcThreadpool(") + c.maxThreads + ", " + c.joins + ")");
        platform::hidl::testing::ServiceProcesses processes(HIDLTEST_THREAD_PROBE_PATH, {{V1_0::ITest::descriptor}},
                                                            {c.maxThreads, c.joins});
        ASSERT_TRUE(processes.ok());
        ::android::sp<V1_0::ITest> proxy = V1_0::ITest::getService("default");
        ASSERT_NE(proxy, nullptr);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(static_cast<int32_t>(proxy->add(i, 1)), i + 1);
        EXPECT_EQ(threadsNamed(processes.servicePid(), "ipc-pool"), c.poolThreads);
        if (c.poolThreads == 0) {
            EXPECT_EQ(threadsNamed(processes.servicePid(), ""), 1);
        }
    }
}

}  // namespace
}  // namespace hidltest
