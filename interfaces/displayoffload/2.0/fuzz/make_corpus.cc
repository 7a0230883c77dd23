// Writes the seed corpus of the 2.0 stub-dispatch fuzz target: the request of every case of
// the round-trip script, as a proxy sends it, in its byte form.
//     make_displayoffload_2_0_fuzz_corpus <folder>

#include <platform/ipc/wire.h>

#include <fstream>
#include <string>

#include "../tests/carriers.h"
#include "dispatch_input.h"

namespace {

void save(const std::string& dir, const displayoffload_test::Capture& wire, uint32_t bit, const char* prefix) {
    auto name = [](const platform::ipc::BinderRef&) { return platform::ipc::WireRef{"@none", 1}; };
    for (size_t i = 0; i < wire.requests.size(); ++i) {
        std::vector<uint8_t> bytes;
        std::vector<int> fds;
        if (platform::ipc::encodeMessage(wire.requests[i], name, &bytes, &fds) != android::OK) continue;
        const uint32_t code = wire.codes[i] | bit;
        std::ofstream out(dir + "/" + prefix + std::to_string(wire.codes[i]) + "_" + std::to_string(i), std::ios::binary);
        out.write(reinterpret_cast<const char*>(&code), 4);
        out.put(static_cast<char>(fds.size()));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
