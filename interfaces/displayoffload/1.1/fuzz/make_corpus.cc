// Writes the seed corpus of the 1.1 stub-dispatch fuzz target: the request a 1.1 proxy sends for
// every call of the table, in its byte form.
//     make_displayoffload_1_1_fuzz_corpus <folder>

#include <hidl/testing/stub_dispatch.h>
#include <vendor/tiskra_brennimar/displayoffload/1.1/BpHwDisplayOffload.h>

#include <string>

#include "calls.h"
#include "in_process.h"
#include "request_tap.h"

int main(int argc, char** argv) {
    using namespace displayoffload_test;
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    int count = 0;
    auto save = [&](uint32_t code, const platform::ipc::Message& request) {
        platform::hidl::testing::writeStubInput(dir + "/code" + std::to_string(code) + "_" + std::to_string(count++), code,
                                                request);
    };
    ::android::sp<RecordingOffload> impl = new RecordingOffload;
    ::android::sp<V1_1::IDisplayOffload> proxy = new V1_1::BpHwDisplayOffload(tappedBinder(stubOf(impl.get()), save));
    for (const Call& call : allCalls()) {
        if (call.invoke(*proxy) != call.expected) return 1;
    }
    proxy->interfaceChain([](const auto&) {}).isOk();
    proxy->getHashChain([](const auto&) {}).isOk();
    return 0;
}
