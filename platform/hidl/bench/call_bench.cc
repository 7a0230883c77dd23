// Round trip of a small two-way call (add: two int32 in, status and one int32 back), in-process
// and to a service process, beside the floor: a raw Unix-socket ping-pong of the same bytes.

#include <benchmark/benchmark.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/testing/service_processes.h>
#include <hidl/testing/socket_floor.h>
#include <platform/ipc/node.h>
#include <platform/ipc/wire.h>
#include <vendor/host/hidltest/1.0/BpHwTest.h>

#include <memory>

#include "../tests/test_service.h"

namespace {

using ::android::sp;
namespace V1_0 = ::vendor::host::hidltest::V1_0;

void callAdd(benchmark::State& state, const sp<V1_0::ITest>& proxy) {
    int32_t i = 0;
    for (auto _ : state) {
        ::android::hardware::Return<int32_t> r = proxy->add(i, 1);
        if (!r.isOk()) {
            state.SkipWithError("call failed");
            return;
        }
        i = r;
    }
}

void BM_HidlCallInProcess(benchmark::State& state) {
    callAdd(state, hidltest::inProcessProxy(new hidltest::TestService));
}
BENCHMARK(BM_HidlCallInProcess);

void BM_HidlCallCrossProcess(benchmark::State& state) {
    platform::hidl::testing::ServiceProcesses processes(HIDLTEST_SERVICE_PATH, {{V1_0::ITest::descriptor}});
    if (!processes.ok()) {
        state.SkipWithError("service did not start");
        return;
    }
    callAdd(state, V1_0::ITest::getService("default"));
}
BENCHMARK(BM_HidlCallCrossProcess)->UseRealTime();

// The frame sizes of the add call: 8-byte frame header, the transaction or reply header, then
// the message's byte form.
size_t frameSize(const ::android::hardware::Parcel& p, size_t header) {
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    platform::ipc::encodeMessage(p.message(), nullptr, &bytes, &fds);
    return 8 + header + bytes.size();
}

void BM_RawSocketPingPong(benchmark::State& state) {
    ::android::hardware::Parcel request, reply;
    request.writeInterfaceToken(V1_0::ITest::descriptor);
    request.writeInt32(1);
    request.writeInt32(2);
    ::android::hardware::writeToParcel(::android::hardware::Status::ok(), &reply);
    reply.writeInt32(3);
    platform::hidl::testing::SocketFloor floor(frameSize(request, 20), frameSize(reply, 8));
    if (!floor.ok()) {
        state.SkipWithError("socketpair");
        return;
    }
    for (auto _ : state) {
        if (!floor.roundTrip()) {
            state.SkipWithError("peer gone");
            return;
        }
    }
    state.counters["ping_bytes"] = static_cast<double>(floor.pingBytes());
    state.counters["pong_bytes"] = static_cast<double>(floor.pongBytes());
}
BENCHMARK(BM_RawSocketPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
