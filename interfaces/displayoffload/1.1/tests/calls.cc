/*
 * Builds the call table in transaction-code order and pairs each row with the word its call should
 * return, the code shifted left by 8 with a sample number in the low bits. Rows are collected in a
 * Table, and the result helpers fold a Return into the same kind of word, so a failed transport
 * and a wrong verdict both show up as a plain mismatch. A row keeps only its sample's number and
 * looks the sample up when invoked.
 */
#include "calls.h"

namespace displayoffload_test {

namespace {

// isOk comes first because the value may be taken out of a Return only when the call succeeded.
// The inner cast extracts the Status, the outer one gives its number.
uint32_t result(const Return<Status>& r) { return r.isOk() ? static_cast<uint32_t>(static_cast<Status>(r)) : kTransportFailed; }

// A void method has no verdict to pass on, so success is the code with sample number 0: endDisplay
// gives 6 << 8 = 1536.
uint32_t result(const Return<void>& r, uint32_t code) { return r.isOk() ? code << 8 : kTransportFailed; }

// An unchecked downcast: on an object of 1.0 only it is undefined behaviour, so callers must skip
// rows above kLastInheritedCode for such objects.
V1_1::IDisplayOffload& v11(V1_0::IDisplayOffload& i) { return static_cast<V1_1::IDisplayOffload&>(i); }

class Table {
public:
    // One row per sample of T.
    template <class T, class Method>
    void samples(const char* name, uint32_t code, Method method) {
        // Counts from 1 because 0 in the low bits means that no sample matched. The second sample
        // of setRootResourceId becomes "setRootResourceId#2" with 3 << 8 | 2 = 770. A number above
        // 255 would run into the code's bits.
        for (uint32_t n = 1; n <= samplesOf<T>().size(); ++n) {
            calls.push_back({std::string(name) + "#" + std::to_string(n), code, code << 8 | n,
                             [method, n](V1_0::IDisplayOffload& i) { return method(i, samplesOf<T>()[n - 1]); }});
        }
    }
    void add(const char* name, uint32_t code, uint32_t expected, std::function<uint32_t(V1_0::IDisplayOffload&)> invoke) {
        calls.push_back({name, code, expected, std::move(invoke)});
    }
    std::vector<Call> calls;
};

// A method whose one argument is a sample of T and whose result is the verdict.
#define SAMPLES_10(method, code, T) \
    t.samples<T>(#method, code, [](V1_0::IDisplayOffload& i, const T& v) { return result(i.method(v)); })
// Same as SAMPLES_10, but goes through v11 because the method exists only in the 1.1 interface.
#define SAMPLES_11(method, code, T) \
    t.samples<T>(#method, code, [](V1_0::IDisplayOffload& i, const T& v) { return result(v11(i).method(v)); })

std::vector<Call> makeCalls() {
    Table t;
    t.add("reset", 1, 1 << 8 | 1, [](V1_0::IDisplayOffload& i) { return result(i.reset()); });
    t.add("resetResource", 2, 2 << 8 | 1, [](V1_0::IDisplayOffload& i) { return result(i.resetResource()); });
    SAMPLES_10(setRootResourceId, 3, uint32_t);
    // Written out because the sample is one struct while the method takes four arguments; the
    // recording side puts them together again before matching.
    t.samples<BrightnessArgs>("setBrightnessConfiguration", 4, [](V1_0::IDisplayOffload& i, const BrightnessArgs& v) {
        return result(i.setBrightnessConfiguration(v.enabled, v.ambientLux, v.backlight, v.thresholds));
    });
    t.add("beginDisplay", 5, 5 << 8 | 1, [](V1_0::IDisplayOffload& i) { return result(i.beginDisplay()); });
    t.add("endDisplay", 6, 6 << 8, [](V1_0::IDisplayOffload& i) { return result(i.endDisplay(), 6); });
    SAMPLES_10(sendCustomCommand, 7, hidl_vec<uint8_t>);
    SAMPLES_10(sendTranslationGroup, 8, V1_0::TranslationGroup);
    SAMPLES_10(sendRotationGroup, 9, V1_0::RotationGroup);
    SAMPLES_10(sendPngResource, 10, V1_0::PngResource);
    SAMPLES_10(sendOffloadExpression, 11, V1_0::OffloadExpression);
    SAMPLES_10(sendOffloadConstant, 12, V1_0::OffloadConstant);
    SAMPLES_10(sendOffloadMetric, 13, V1_0::OffloadMetric);
    SAMPLES_10(sendOffloadString, 14, V1_0::OffloadString);
    SAMPLES_10(sendLinearMetricMapping, 15, V1_0::LinearMetricMapping);
    SAMPLES_10(sendModuloMapping, 16, V1_0::ModuloMapping);
    SAMPLES_10(sendRangeMapping, 17, V1_0::RangeMapping);
    SAMPLES_10(sendTtfFontResource, 18, V1_0::TtfFontResource);
    SAMPLES_10(sendSpriteSheetPngResource, 19, V1_0::SpriteSheetPngResource);
    SAMPLES_10(sendStringResource, 20, V1_0::StringResource);
    SAMPLES_10(sendCustomResource, 21, V1_0::CustomResource);
    // The frame buffer must arrive as the implementation's first PngResource sample.
    t.add("readFramebuffer", 22, 22 << 8 | 1, [](V1_0::IDisplayOffload& i) {
        // Stays kTransportFailed if the callback never runs; a frame with other contents turns it
        // into 0, which differs from the expected 5633 too.
        uint32_t got = kTransportFailed;
        int calls = 0;
        Return<void> r = i.readFramebuffer([&](Status s, const V1_0::PngResource& frame) {
            ++calls;
            got = frame == samplesOf<V1_0::PngResource>()[0] ? static_cast<uint32_t>(s) : 0;
        });
        // A result callback that runs twice or not at all counts as a failure, even if the
        // transport reports success.
        return r.isOk() && calls == 1 ? got : kTransportFailed;
    });
    SAMPLES_11(sendRectShapeResource, 23, V1_1::RectShapeResource);
    SAMPLES_11(sendRoundRectShapeResource, 24, V1_1::RoundRectShapeResource);
    SAMPLES_11(sendArcPathResource, 25, V1_1::ArcPathResource);
    SAMPLES_11(sendStrftimeMapping, 26, V1_1::StrftimeMapping);
    SAMPLES_11(sendStaticTextResource, 27, V1_1::StaticTextResource);
    SAMPLES_11(sendDynamicTextResource, 28, V1_1::DynamicTextResource);
    SAMPLES_11(sendNumberFormatMapping, 29, V1_1::NumberFormatMapping);
    SAMPLES_11(sendFloorMapping, 30, V1_1::FloorMapping);
    SAMPLES_11(sendCeilMapping, 31, V1_1::CeilMapping);
    SAMPLES_11(sendReciprocalMapping, 32, V1_1::ReciprocalMapping);
    SAMPLES_11(setLocaleConfig, 33, V1_1::LocaleConfig);
    t.add("beginRendering", 34, 34 << 8 | 1, [](V1_0::IDisplayOffload& i) { return result(v11(i).beginRendering()); });
    t.add("endRendering", 35, 35 << 8, [](V1_0::IDisplayOffload& i) { return result(v11(i).endRendering(), 35); });
    // The implementation answers its snapshot samples in turn: one row for each.
    for (uint32_t n = 1; n <= samplesOf<Snapshot>().size(); ++n) {
        // The call is the same in each row and only the expectation moves on: 9217 for the first
        // snapshot, 9218 for the second. Skipping or repeating a row shifts the later ones out of
        // step.
        t.add("fetchDataSnapshot", 36, 36 << 8 | n, [](V1_0::IDisplayOffload& i) {
            uint32_t got = kTransportFailed;
            int calls = 0;
            Return<void> r = v11(i).fetchDataSnapshot([&](const Snapshot& snapshot) {
                ++calls;
                got = 36 << 8 | sampleNumber(snapshot);
            });
            return r.isOk() && calls == 1 ? got : kTransportFailed;
        });
    }
    return t.calls;
}

#undef SAMPLES_10
#undef SAMPLES_11

}  // namespace

const std::vector<Call>& allCalls() {
    // Built on the first call and kept for the life of the process, so references to the rows stay
    // valid.
    static const std::vector<Call> calls = makeCalls();
    return calls;
}

}  // namespace displayoffload_test
