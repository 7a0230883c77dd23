// Round trip of a small two-way call (add: an int32 and a 16-character string in, status and
// an int32 back), in process and to a service process, beside the floor: a raw Unix-socket
// ping-pong of the same bytes.

#include <benchmark/benchmark.h>
#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <hidl/testing/service_processes.h>
#include <hidl/testing/socket_floor.h>
#include <platform/ipc/wire.h>

#include "../tests/test_service.h"

namespace {

using ::android::sp;
using ::android::String16;
using ::vendor::host::aidltest::ITest;

const String16 kLabel(u"0123456789abcdef");

void callAdd(benchmark::State& state, const sp<ITest>& proxy) {
    int32_t value = 0;
    for (auto _ : state) {
        if (!proxy->add(value & 0xffff, kLabel, &value).isOk()) {
            state.SkipWithError("call failed");
            return;
        }
    }
}

void BM_AidlCallInProcess(benchmark::State& state) {
    sp<aidltest::TestService> service = new aidltest::TestService;
    callAdd(state, ITest::asInterface(::android::BpBinder::create(platform::ipc::localRemote(service))));
}
BENCHMARK(BM_AidlCallInProcess);

void BM_AidlCallCrossProcess(benchmark::State& state) {
    platform::hidl::testing::ServiceProcesses processes(AIDLTEST_SERVICE_PATH, {{"vendor.host.aidltest.ITest"}});
    if (!processes.ok()) {
        state.SkipWithError("service did not start");
        return;
    }
    callAdd(state, ::android::waitForService<ITest>(String16(aidltest::kServiceName)));
}
BENCHMARK(BM_AidlCallCrossProcess)->UseRealTime();

// The frames of the add call: 8-byte frame header, the transaction (20 bytes) or reply (8)
// header, then the message's byte form.
size_t frameSize(const ::android::Parcel& p, size_t header) {
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    platform::ipc::encodeMessage(p.message(), nullptr, &bytes, &fds);
    return 8 + header + bytes.size();
}

void BM_RawSocketPingPong(benchmark::State& state) {
    ::android::Parcel request, reply;
    request.writeInterfaceToken(ITest::descriptor);
    request.writeInt32(1);
    request.writeString16(kLabel);
    reply.writeNoException();
    reply.writeInt32(17);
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
