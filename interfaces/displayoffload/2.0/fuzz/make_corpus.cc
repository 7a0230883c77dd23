// Writes the seed corpus of the 2.0 stub-dispatch fuzz target: the request of every case of
// the round-trip script, as a proxy sends it, in its byte form.
//     make_displayoffload_2_0_fuzz_corpus <folder>

#include <hidl/testing/stub_dispatch.h>

#include <string>

#include "../tests/carriers.h"
#include "dispatch_input.h"

namespace {

void save(const std::string& dir, const displayoffload_test::Capture& wire, uint32_t bit, const char* prefix) {
    for (size_t i = 0; i < wire.requests.size(); ++i) {
        platform::hidl::testing::writeStubInput(dir + "/" + prefix + std::to_string(wire.codes[i]) + "_" + std::to_string(i),
                                                wire.codes[i] | bit, wire.requests[i]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    displayoffload_test::InProcess local;
    for (const auto& c : displayoffload_test::makeScript()) (void)c.call(local.proxies, c);
    save(argv[1], *local.offloadWire, 0, "offload");
    save(argv[1], *local.navigationWire, displayoffload_fuzz::kNavigationBit, "navigation");
    return 0;
}
