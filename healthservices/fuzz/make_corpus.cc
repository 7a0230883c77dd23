// Writes the seed corpus of the health-services fuzz target: the request of every method of
// both interfaces as the generated call table sends it, captured on a tap, and the encodings
// of the round-trip values the readers take.
//     make_healthservices_fuzz_corpus <folder>

#include <binder_ndk_testing/stub_input.h>

#include <string>

#include "../tests/health_test_service.h"

namespace {

using namespace healthtest;
using ::android::sp;
using ::platform::hidl::testing::Tap;
using ::platform::binder_ndk_testing::tapped;
using ::platform::binder_ndk_testing::writeParcelInput;

template <typename T>
bool writeValue(const std::string& path, uint32_t which, const T& value) {
    ::ndk::ScopedAParcel p(AParcel_create());
    value.writeToParcel(p.get());
    return writeParcelInput(path, 0x80000000u | which, p.get());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    auto service = ::ndk::SharedRefBase::make<TestHealthServices>();
    auto listener = ::ndk::SharedRefBase::make<healthcases::ExpectingHealthServicesCallback>();
    sp<Tap> serviceTap, listenerTap;
    auto s = tapped<hs::IHealthServices>(service, &serviceTap);
    auto l = tapped<hs::IHealthServicesCallback>(listener, &listenerTap);
    for (const auto& c : healthcases::IHealthServicesCalls(s, {.IHealthServicesCallback = listener})) c.run();
    for (const auto& c : healthcases::IHealthServicesCallbackCalls(l, {})) c.run();
    int32_t version;
    std::string hash;
    s->getInterfaceVersion(&version);
    s->getInterfaceHash(&hash);

    int count = 0;
    for (const auto& [tap, selector] : {std::pair{serviceTap, 0u}, std::pair{listenerTap, 1u}}) {
        for (const auto& tx : tap->transactions()) {
            if (tx.code > 0x00ffffffu) continue;  // the runtime's descriptor query
            const std::string path = dir + "/target" + std::to_string(selector) + "_code" + std::to_string(tx.code) +
                                     "_" + std::to_string(count++);
            if (!platform::hidl::testing::writeStubInput(path, tx.code | (selector << 30), tx.request)) return 1;
        }
    }
    bool ok = true;
    for (int seed = 6; seed < 12; ++seed)  // every DataUpdate tag
        ok &= writeValue(dir + "/reader0_" + std::to_string(seed), 0, healthcases::sample<hs::DataUpdate>(seed));
    for (int seed = 1; seed < 3; ++seed) {
        ok &= writeValue(dir + "/reader1_" + std::to_string(seed), 1, healthcases::sample<hs::DataTypeGoal>(seed));
        ok &= writeValue(dir + "/reader2_" + std::to_string(seed), 2, healthcases::sample<hs::AggregationConfig>(seed));
    }
    return ok ? 0 : 1;
}
