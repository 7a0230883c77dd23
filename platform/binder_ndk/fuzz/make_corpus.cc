// Writes the seed corpus of the NDK stub-dispatch fuzz target: the requests the test
// packages' NDK proxies send for each method, captured on a tap in their byte form, and the
// encodings of the values the readers take.
//     make_binder_ndk_fuzz_corpus <folder>

#include <binder_ndk_testing/stub_input.h>

#include <string>

#include "../tests/ndk_test_service.h"

namespace {

using namespace ndktest;
using ::android::sp;
using ::platform::hidl::testing::Tap;
using ::platform::binder_ndk_testing::tapped;
using ::platform::binder_ndk_testing::writeParcelInput;

// Encodes `value` alone and stores it for the fuzz target's readers: 0xC0000000 sets the top two
// bits, which selects target 3, and `which` picks the reader type, so it must match the switch
// there.
template <typename T>
bool writeValue(const std::string& path, uint32_t which, const T& value) {
    ::ndk::ScopedAParcel p(AParcel_create());
    ::ndk::AParcel_writeData(p.get(), value);
    return writeParcelInput(path, 0xC0000000u | which, p.get());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    auto test = ::ndk::SharedRefBase::make<TestService>();
    auto shapes = ::ndk::SharedRefBase::make<ShapesService>();
    auto callback = ::ndk::SharedRefBase::make<ShapesCallback>();
    sp<Tap> testTap, shapesTap, callbackTap;
    // Calls made through these proxies pass their tap, which keeps the requests for the loop
    // further down. The answers matter only where a later call or seed uses them.
    auto t = tapped<at::ITest>(test, &testTap);
    auto s = tapped<nt::IShapes>(shapes, &shapesTap);
    auto c = tapped<nt::IShapesCallback>(callback, &callbackTap);

    t->sendText("text", 4);
    t->injectLocation(at::Location{});
    t->injectScan({1, 2}, {3, 4}, {5, 6}, 2);
    t->setRefLocation(at::RefLocation{});
    t->sendStream({1, 2, 3}, 3);
    bool same;
    t->matchAll("a", "a", "b", &same);
    int32_t sum;
    t->add(1, "0123456789abcdef", &sum);
    t->lateAddition(1);

    nt::Scalars scalars;
    scalars.text10 = "seed";
    scalars.bytes8 = {1, 2};
    // The reply overwrites the argument, so the reader2 seed encodes the echoed scalars; `values`
    // below works the same way.
    s->echoScalars(scalars, &scalars);
    std::vector<nt::Value> values(2);
    // The first element stays at its default, so one request carries two different union members.
    values[1].set<nt::Value::Tag::bytesValue>(std::vector<uint8_t>{7});
    s->echoValues(values, &values);
    nt::Sample sample;
    sample.aggregation = nt::Aggregation{};
    s->start({sample}, sample);
    std::vector<int32_t> words;
    s->modes({nt::Mode::BIG}, &words);
    s->profile(1.f, 2.f, 3, nt::Kind::SBC);
    s->setListener(callback);
    s->configure(1, {9});
    nt::Capability capability;
    for (nt::Kind k : {nt::Kind::NONE, nt::Kind::SBC, nt::Kind::AAC}) {
        s->describe(k, &capability);
        s->announce(capability);
    }
    nt::Mode mode;
    s->strongest({nt::Mode::FREE}, &mode);
    int32_t version;
    std::string hash;
    s->getInterfaceVersion(&version);
    s->getInterfaceHash(&hash);
    c->onValues(values);
    c->onSamples({sample});

    int count = 0;
    // The selectors must match the fuzz target's numbering of its stubs.
    for (const auto& [tap, selector] : {std::pair{testTap, 0u}, std::pair{shapesTap, 1u}, std::pair{callbackTap, 2u}}) {
        for (const auto& tx : tap->transactions()) {
            // 0x00ffffff is the last code open to an interface's own methods, and staying below it
            // also keeps bits 30 and 31 free for the selector.
            if (tx.code > 0x00ffffffu) continue;  // the runtime's descriptor query
            // `count` runs on across all three taps, so a method called several times, such as
            // describe(), gets a separate file for each call.
            const std::string path = dir + "/target" + std::to_string(selector) + "_code" + std::to_string(tx.code) +
                                     "_" + std::to_string(count++);
            // Code 5 for selector 1 is stored as 0x40000005, which the fuzz target splits again
            // with a shift and a mask.
            if (!platform::hidl::testing::writeStubInput(path, tx.code | (selector << 30), tx.request)) return 1;
        }
    }
    // From here a failed write no longer stops the run: the other seeds are still tried, and the
    // exit code reports the failure.
    bool ok = true;
    for (nt::Kind k : {nt::Kind::NONE, nt::Kind::SBC, nt::Kind::AAC})
        ok &= writeValue(dir + "/reader0_" + std::to_string(static_cast<int>(k)), 0, ShapesService::capability(k));
    ok &= writeValue(dir + "/reader1", 1, sample);
    ok &= writeValue(dir + "/reader2", 2, scalars);
    ok &= writeValue(dir + "/reader3", 3, values);
    ok &= writeValue(dir + "/reader4", 4, ShapesService::capability(nt::Kind::SBC).choice);
    ::ndk::AParcelableHolder holder{STABILITY_VINTF};
    holder.setParcelable(nt::Aggregation{.byte1 = 1, .int2 = 2});
    ok &= writeValue(dir + "/reader5", 5, holder);
    // One present and one null element, so the seed reaches both branches of the nullable element
    // reader.
    ok &= writeValue(dir + "/reader6", 6,
                     std::optional<std::vector<std::optional<nt::Aggregation>>>(
                         std::vector<std::optional<nt::Aggregation>>{nt::Aggregation{}, std::nullopt}));
    ok &= writeValue(dir + "/reader7", 7, std::vector<std::string>{"a", "bc"});
    return ok ? 0 : 1;
}
