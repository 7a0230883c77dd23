// Random watch faces and command bytes through the service object and its flush, with the
// simulated driver: groups that name each other, hands and strings bound to missing or
// non-float primitives, glyph sheets of odd shapes, custom resources with arbitrary values.
#include <platform/log_capture.h>
#include <platform/lpd_simulator.h>
#include <platform/temp_folder.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <hidl/HidlAshmem.h>

#include "DisplayOffload.h"
#include "ServiceState.h"

namespace {

namespace impl = ::vendor::tiskra_brennimar::displayoffload::implementation;
namespace V2_0 = ::vendor::tiskra_brennimar::displayoffload::V2_0;
namespace V1_0 = ::vendor::tiskra_brennimar::displayoffload::V1_0;
using ::android::hardware::hidl_vec;

// The fuzz input as a stream of small numbers; reads past the end give 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    // At the end the position stays put, so the reader can be asked for more any number of times.
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // The top byte is widened first: as an int, a value of 0x80 or more shifted by 24 would not
    // fit.
    uint32_t u32() { return byte() | byte() << 8 | byte() << 16 | static_cast<uint32_t>(byte()) << 24; }
    // Resource ids from a small set, so references between resources often resolve.
    uint32_t id() {
        const uint8_t b = byte();
        // 0xF0 and above give 0x10000 to 0x10003, so 0xF2 is 0x10002; lower bytes give 0 to 11, so
        // 25 is 1.
        return b >= 0xF0 ? 0x10000 + (b & 3) : b % 12;
    }
    std::string text() {
        static const char* const kTexts[] = {
            "time.hour12.deg", "time.hour24.deg", "time.min.deg", "time.sec.deg", "time.hour12", "time.hour24",
            "time.min", "time.min.digit2", "time.hour12.digit1", "custom.format.%02d:%02d", "custom.format.%d",
            "custom.format.%3d.%02d", "vendor.vorlane.sensor.heart", "vendor.vorlane.sensor.duration.hour",
            "vendor.vorlane.sensor.duration.minute", "vendor.vorlane.sensor.distance", "vendor.vorlane.sensor.manual",
            "time.format", "time.offset", "delimiter.width", "tick", "type", "category", "initial.timestamp",
            "initial.time", "initial.digit", "initial.decimal", "wrist.event", "text.align", "right", "hour23",
            "in.swim", "current", "enable", "--"};
        const uint8_t b = byte();
        // Most picks are names and values with a meaning to the service, which random bytes would
        // rarely hit. Once the input is used up the byte is 0 and the first text is returned.
        if (b < 200) return kTexts[b % (sizeof kTexts / sizeof *kTexts)];
        std::string s;
        // Up to 39 raw bytes, which may include NUL and bytes outside ASCII.
        for (uint8_t n = byte() % 40; n > 0; --n) s.push_back(static_cast<char>(byte()));
        return s;
    }
    // An odd byte moves the id up by 100, as for primitives and metrics in addResource: id 5
    // becomes 105. Bindings thus often find their target and sometimes miss it.
    V2_0::BindableValue binding() { return {id() + 100 * (byte() & 1), V2_0::Type(byte() % 3)}; }
    std::vector<uint32_t> ids() {
        std::vector<uint32_t> out(byte() % 9);
        for (auto& v : out) v = id();
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

V2_0::Bitmap bitmap(Input& in) {
    V2_0::Bitmap b{};
    b.width = in.byte() % 24;
    b.height = in.byte() % 24;
    // The row length is either exact or four bytes short: 40 or 36 for a width of 10.
    b.rowBytes = b.width * 4 - (in.byte() & 4);
    b.format = in.byte() % 3;
    const size_t bytes = static_cast<size_t>(b.width * b.height * 4) - (in.byte() & 8);
    // A count of 0 is raised to 4, so no region of zero length is requested.
    b.data = ::android::hardware::allocateAshmem(bytes == 0 ? 4 : bytes);
    return b;
}

// Makes one call on the service, chosen by a byte. Resources may arrive in any order, so a group
// can name children that come later or not at all.
void addResource(impl::DisplayOffload& service, Input& in) {
    switch (in.byte() % 14) {
        case 0: service.setScreenConfiguration(in.byte() % 24, in.byte() % 24); break;
        case 1: {
            V2_0::BitmapDrawable d{};
            d.id = in.id();
            d.bitmap = bitmap(in);
            service.addBitmapDrawable(d);
            break;
        }
        case 2: {
            V2_0::TranslationGroup g{};
            g.id = in.id();
            g.contents = in.ids();
            g.offsetX = in.binding();
            g.offsetY = in.binding();
            service.addTranslationGroup(g);
            break;
        }
        case 3: {
            V2_0::RotationGroup g{};
            g.id = in.id();
            g.contents = in.ids();
            g.pivotX = in.binding();
            g.pivotY = in.binding();
            // Angles are looked up among the offload metrics, so this id is meant to meet those of
            // case 5, while the pivots meet the primitives of case 4.
            g.angleDeg = in.binding();
            service.addRotationGroup(g);
            break;
        }
        case 4: {
            V2_0::Primitive p{};
            p.id = in.id() + 100 * (in.byte() & 1);
            const uint32_t raw = in.u32();
            float f;
            // Copies the bits instead of converting the number, which also yields NaN, infinities
            // and denormals.
            std::memcpy(&f, &raw, sizeof f);
            // Switches between the union's members, since a binding may lead to a primitive that
            // holds no float.
            switch (in.byte() % 3) {
                case 0: p.value.floatVal(f); break;
                case 1: p.value.int32Val(static_cast<int32_t>(raw)); break;
                default: p.value.boolVal(raw & 1); break;
            }
            service.addPrimitive(p);
            break;
        }
        case 5: {
            V2_0::OffloadMetric m{};
            m.id = in.id() + 100 * (in.byte() & 1);
            m.target = in.text();
            service.addOffloadMetric(m);
            break;
        }
        case 6: {
            V2_0::SpriteStringDrawable s{};
            s.id = in.id();
            // Up to four glyph bindings; with none, the string is empty.
            std::vector<V2_0::BindableValue> glyphs(in.byte() % 5);
            for (auto& g : glyphs) g = in.binding();
            s.glyphIds = glyphs;
            s.glyphSpritesResource = in.id();
            service.addSpriteStringDrawable(s);
            break;
        }
        case 7: {
            V2_0::GlyphSpritesResource r{};
            r.id = in.id();
            r.glyphWidth = in.byte();
            r.count = in.byte() % 12;
            // The codes are all zero and only their number varies, apart from count and from the
            // size of the bitmap.
            r.glyphCodes = std::vector<uint32_t>(in.byte() % 12);
            r.bitmap = bitmap(in);
            service.addGlyphSpritesResource(r);
            break;
        }
        case 8: {
            V2_0::CustomResource r{};
            r.id = in.id();
            std::vector<V1_0::KeyValuePair> values(in.byte() % 6);
            for (auto& kv : values) {
                // Key and value draw on the same texts, so a fitting pair such as "text.align" and
                // "right" can come up, as can a key with a value of the wrong kind.
                kv.key = in.text();
                const std::string v = in.text();
                // Holds just the bytes of the text, with no terminating NUL, so a reader has to go
                // by the length.
                kv.value = std::vector<uint8_t>(v.begin(), v.end());
            }
            r.values = values;
            service.addCustomResource(r);
            break;
        }
        case 9: {
            std::vector<uint8_t> bytes(in.byte() % 4);
            // Keeps to 0 to 9 so that command bytes the service knows come up often; a flush may
            // thus happen between two resources.
            for (auto& b : bytes) b = in.byte() % 10;
            service.sendCustomCommand(hidl_vec<uint8_t>(bytes));
            break;
        }
        case 10: service.setRootResourceId(in.id()); break;
        case 11: service.reset(); break;
        case 12: service.beginDisplayControl(); break;
        default: service.endDisplayControl(); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The $VENDOR_ROOT of every input: removed when the process exits.
    static const platform::TempVendorRoot root("watch_face_fuzzer");
    // Without the folder the simulated driver has nowhere to keep its files, so the run ends here.
    if (!root.ok()) abort();
    // Done once per process, whereas the service state is reset for each input.
    platform::lpd::Simulator(root.path()).reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Setting WATCH_FACE_FUZZER_LOG turns this flag off, which helps when replaying a single
    // input. The object lasts until the function returns, so it also spans the flush.
    platform::log::Capture quiet(getenv("WATCH_FACE_FUZZER_LOG") == nullptr);
    // The resources live in globals, not in the service object, so a new service alone would still
    // see the last face.
    impl::resetServiceState();
    ::android::sp<impl::DisplayOffload> service = new impl::DisplayOffload;
    Input in(data, size);
    // The cap of 64 bounds the time spent on a long input; a short one ends when its bytes are
    // used up.
    for (int steps = 0; !in.empty() && steps < 64; ++steps) addResource(*service, in);
    // Ends with 4, the flush, so that the collected face is laid out even if no random step sent
    // that command.
    service->sendCustomCommand(hidl_vec<uint8_t>{2, 4});
    impl::resetServiceState();
    return 0;
}
