// Drives the service object with a random sequence of calls and random resources: bitmaps
// whose sizes, row lengths and shared memory disagree, glyph sheets, groups placed by float
// primitives (NaN and infinities included), brightness curves, custom commands, driver
// failures and read-back records. The service must neither crash nor touch memory it does
// not own, whatever the client sends.
#include <hidl/HidlAshmem.h>
#include <platform/lpd_simulator.h>
#include <platform/temp_folder.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DisplayOffload.h"
#include "ServiceState.h"

namespace {

namespace V2_0 = ::vendor::tiskra_brennimar::displayoffload::V2_0;
namespace impl = ::vendor::tiskra_brennimar::displayoffload::implementation;
using ::android::hardware::hidl_vec;

// Takes values from the front of the input; zeros once it is used up.
class Input {
public:
    // Borrows the bytes, which have to outlive the object.
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    template <typename T>
    T take() {
        // Starts at zero because the copy may be shorter than T: with two bytes left, a uint32_t
        // gets those two and zeros for the rest. As pos_ does not pass size_, the subtraction
        // below cannot wrap.
        T v{};
        const size_t n = std::min(sizeof v, size_ - pos_);
        std::memcpy(&v, data_ + pos_, n);
        pos_ += n;
        return v;
    }
    uint8_t byte() { return take<uint8_t>(); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

uint32_t resourceId(Input& in) {
    static const uint32_t kIds[] = {0, 1, 2, 3, 0x10000, 0x10001, 0x10002, 0x10003};
    const uint8_t pick = in.byte();
    // Mostly a few fixed ids, so that references between resources often resolve: 11 picks
    // kIds[3], which is 3. From 200 up the next four bytes are the id.
    return pick < 200 ? kIds[pick % 8] : in.take<uint32_t>();
}

V2_0::BindableValue bindable(Input& in) {
    V2_0::BindableValue b{};
    b.value = resourceId(in);
    b.type = static_cast<V2_0::Type>(in.byte() % 3);
    return b;
}

hidl_vec<uint32_t> ids(Input& in) {
    hidl_vec<uint32_t> v(in.byte() % 6);
    for (auto& id : v) id = resourceId(in);
    return v;
}

// A side of an image: mostly small, sometimes any 32-bit value.
int32_t side(Input& in) {
    const uint8_t pick = in.byte();
    // Below 240 the side is 0 to 23, for example 50 gives 2; the rest take any value, negative
    // ones included.
    return pick < 240 ? pick % 24 : in.take<int32_t>();
}

V2_0::Bitmap bitmap(Input& in) {
    V2_0::Bitmap b{};
    b.width = side(in);
    b.height = side(in);
    const uint8_t rows = in.byte();
    // Multiplied as unsigned because the width may be any int32_t, and signed overflow would be
    // undefined behaviour in the fuzzer itself. A width of 0x40000000 gives 0.
    b.rowBytes = rows < 200 ? static_cast<int32_t>(static_cast<uint32_t>(b.width) * 4u) : in.take<int32_t>();
    b.format = in.byte() < 230 ? 1 : in.take<int32_t>();
    // Drawn without regard to the sides, so the memory is often too small or too large for the
    // image.
    const size_t bytes = in.take<uint16_t>() % 4096;
    ::android::hardware::hidl_memory memory = ::android::hardware::allocateAshmem(bytes);
    {
        ::android::hardware::MappedMemory mapped(memory);
        if (mapped.data() != nullptr) std::memset(mapped.data(), 0x5A, mapped.size());
    }
    const uint8_t kind = in.byte();
    if (kind >= 240 && memory.handle() != nullptr) {
        // Another kind name, or a size the region does not have.
        ::android::hardware::hidl_handle handle;
        // The new handle owns a clone; if both memories owned the same handle, its descriptors
        // would be closed twice.
        handle.setTo(native_handle_clone(memory.handle()), true);
        // Odd kinds change the name and keep the true size, even ones keep the name and claim any
        // size: 241 gives "other", 242 a false length.
        memory = ::android::hardware::hidl_memory(kind & 1 ? "other" : "ashmem", std::move(handle),
                                                  kind & 1 ? bytes : in.take<uint32_t>());
    }
    b.data = memory;
    return b;
}

// One byte picks the call and the call takes its own arguments from the input, so a changed byte
// early on can alter all that follows. Of the 16 values, 15 ends in the default case.
void call(impl::DisplayOffload& service, Input& in, const platform::lpd::Simulator& lpd) {
    switch (in.byte() % 16) {
        case 0: service.reset(); break;
        case 1: service.setScreenConfiguration(static_cast<uint32_t>(side(in)), static_cast<uint32_t>(side(in))); break;
        case 2: {
            V2_0::BitmapDrawable d{};
            d.id = resourceId(in);
            d.bitmap = bitmap(in);
            service.addBitmapDrawable(d);
            break;
        }
        case 3: {
            V2_0::GlyphSpritesResource r{};
            r.id = resourceId(in);
            r.count = in.byte() % 12;
            // The number of codes is drawn apart from count, so the two often disagree.
            r.glyphCodes.resize(in.byte() % 12);
            r.bitmap = bitmap(in);
            service.addGlyphSpritesResource(r);
            break;
        }
        case 4: {
            V2_0::TranslationGroup g{};
            g.id = resourceId(in);
            g.contents = ids(in);
            g.offsetX = bindable(in);
            g.offsetY = bindable(in);
            service.addTranslationGroup(g);
            break;
        }
        case 5: {
            V2_0::Primitive p{};
            p.id = resourceId(in);
            // One primitive in four holds an int32, which a float binding must not read as a
            // float. The others take any bit pattern, NaN included.
            if (in.byte() % 4 == 0)
                p.value.int32Val(in.take<int32_t>());
            else
                p.value.floatVal(in.take<float>());
            service.addPrimitive(p);
            break;
        }
        case 6: {
            // Three separate lengths of 0 to 29, so the curves seldom match in size.
            hidl_vec<uint32_t> thresholds(in.byte() % 30), values(in.byte() % 30);
            hidl_vec<float> nits(in.byte() % 30);
            for (auto& v : values) v = in.take<uint32_t>();
            for (auto& v : nits) v = in.take<float>();
            service.setAutoBrightnessConfiguration(in.byte() & 1, thresholds, values, nits);
            break;
        }
        case 7: {
            hidl_vec<uint8_t> commands(in.byte() % 6);
            for (auto& c : commands) c = in.byte() % 10;
            service.sendCustomCommand(commands);
            break;
        }
        case 8: service.beginDisplayControl(); break;
        case 9: service.endDisplayControl(); break;
        case 10: {
            std::vector<uint8_t> record(64);
            for (auto& b : record) b = in.byte();
            lpd.set_readback(record);
            // Set directly in the service state, so the snapshot meets counts of 0 to 8 without a
            // flush that registers sensors.
            impl::mSensorMeta.count = in.byte() % 9;
            service.fetchDataSnapshot([](const auto&) {});
            break;
        }
        case 11: service.setRootResourceId(resourceId(in)); break;
        case 12: {
            static const char* kCalls[] = {"open", "mmap", "101", "102", "202", "203", "204", "205"};
            // The error runs from -1 to -20: a byte of 21 gives -2.
            lpd.fail(kCalls[in.byte() % 8], -static_cast<int>(in.byte() % 20) - 1);
            break;
        }
        case 13: lpd.clear_failures(); break;
        case 14: {
            // Pivots and angle keep their zeroed bindings here; only the id and the contents vary.
            V2_0::RotationGroup g{};
            g.id = resourceId(in);
            g.contents = ids(in);
            service.addRotationGroup(g);
            break;
        }
        default: service.endRendering(); break;
    }
}

// The $VENDOR_ROOT of every input: made once, removed when the process exits.
const std::string& fuzzRoot() {
    static const platform::TempVendorRoot root("displayoffload_fuzz");
    // Stops at once, since the simulator needs this folder for every input.
    if (!root.ok()) abort();
    return root.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const platform::lpd::Simulator lpd(fuzzRoot());
    // The service and the simulator live on between inputs, so both resets below have to come
    // before the first call, or a failure could depend on earlier inputs.
    static const ::android::sp<impl::DisplayOffload> service = new impl::DisplayOffload;
    lpd.reset();
    impl::resetServiceState();
    Input in(data, size);
    // Stopping at the end of the input matters because the zeros that follow would only repeat
    // case 0, a reset.
    for (int calls = 0; calls < 64 && !in.done(); ++calls) call(*service, in, lpd);
    return 0;
}
