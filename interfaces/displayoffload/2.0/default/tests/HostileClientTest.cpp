// The display stack against a client that stalls mid-frame: while it holds part of a frame on
// both the service manager and the display service, a good client's calls to each complete in
// normal time; and the service, configured for one thread that its main thread joins, serves
// on that thread alone.
#include <gtest/gtest.h>
#include <platform/ipc/endpoint.h>
#include <platform/ipc/service_registry.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <vendor/tiskra_brennimar/displayoffload/2.0/IDisplayOffload.h>

#include "DisplayStack.h"
#include "TestSupport.h"

namespace displayoffload_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kDescriptor = "vendor.tiskra_brennimar.displayoffload@2.0::IDisplayOffload";

// A raw connection to "@name" or a socket path, as a hostile client makes it.
int connectRaw(const std::string& address) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    if (address[0] == '@') sa.sun_path[0] = '\0';
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                                 (address[0] == '@' ? 0 : 1));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(HostileClient, PartialFramesHeldForTenSecondsDelayNobody) {
    VendorRoot root;
    DisplayStack stack;
    ASSERT_TRUE(stack.ok());
    ::android::sp<V2_0::IDisplayOffload> service = V2_0::IDisplayOffload::getService("default");
    ASSERT_NE(service, nullptr);
    platform::ipc::BinderRef ref;
    ASSERT_EQ(platform::ipc::registryGet(kDescriptor, "default", &ref), 0);
    const std::string serviceAddress = platform::ipc::Endpoint::addressOf(ref.remote);
    ASSERT_FALSE(serviceAddress.empty());

    const uint8_t part[3] = {0x40, 0, 0};  // three bytes of a frame header
    int onManager = connectRaw(platform::ipc::serviceManagerPath());
    int onService = connectRaw(serviceAddress);
    ASSERT_GE(onManager, 0);
    ASSERT_GE(onService, 0);
    ASSERT_EQ(::send(onManager, part, sizeof(part), MSG_NOSIGNAL), 3);
    ASSERT_EQ(::send(onService, part, sizeof(part), MSG_NOSIGNAL), 3);

    // 100 calls to each over the ten seconds the stalled client holds its connections.
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) {
        auto call = Clock::now();
        platform::ipc::BinderRef again;
        ASSERT_EQ(platform::ipc::registryGet(kDescriptor, "default", &again), 0) << i;
        ASSERT_TRUE(service->fetchDisplayBrightnessValue().isOk()) << i;
        ASSERT_LT(Clock::now() - call, milliseconds(1000)) << "call " << i;
        std::this_thread::sleep_until(start + milliseconds(100) * (i + 1));
    }
    ::close(onManager);
    ::close(onService);

    // Nothing made the service start a thread beyond the one its main thread joined.
    size_t threads = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(stack.servicePid()) + "/task"))
        ++threads;
    EXPECT_EQ(threads, 1u);
}

}  // namespace
}  // namespace displayoffload_test
