// Reference counts of RefBase. The count block outlives the object while weak references
// remain, so that a weak pointer can tell that its object is gone.

#include <utils/RefBase.h>

#include <atomic>

namespace android {
namespace {
// The strong count before the first strong reference: lets onFirstRef run exactly once and
// lets an object that was only ever weakly held be freed by its last weak reference.
constexpr int32_t kInitialStrong = 1 << 28;
}  // namespace

class RefBase::weakref_impl : public RefBase::weakref_type {
public:
    explicit weakref_impl(RefBase* base) : base(base) {}
    std::atomic<int32_t> strong{kInitialStrong};
    std::atomic<int32_t> weak{0};
    RefBase* const base;
};

RefBase::RefBase() : mRefs(new weakref_impl(this)) {}

RefBase::~RefBase() {
    // Objects never held by any pointer free their count block here; otherwise the last
    // weak reference (taken by every strong one) does.
    if (mRefs->weak.load() == 0) delete mRefs;
}

void RefBase::onFirstRef() {}
void RefBase::onLastStrongRef(const void*) {}

void RefBase::incStrong(const void* id) const {
    mRefs->incWeak(id);
    int32_t c = mRefs->strong.fetch_add(1);
    if (c != kInitialStrong) return;
    mRefs->strong.fetch_sub(kInitialStrong);
    const_cast<RefBase*>(this)->onFirstRef();
}

void RefBase::decStrong(const void* id) const {
    weakref_impl* refs = mRefs;
    int32_t c = refs->strong.fetch_sub(1);
    if (c == 1) {
        const_cast<RefBase*>(this)->onLastStrongRef(id);
        delete this;
    }
    refs->decWeak(id);
}

int32_t RefBase::getStrongCount() const {
    int32_t c = mRefs->strong.load();
    return c >= kInitialStrong ? c - kInitialStrong : c;
}

RefBase::weakref_type* RefBase::createWeak(const void* id) const {
    mRefs->incWeak(id);
    return mRefs;
}

RefBase::weakref_type* RefBase::getWeakRefs() const { return mRefs; }

RefBase* RefBase::weakref_type::refBase() const {
    return static_cast<const weakref_impl*>(this)->base;
}

void RefBase::weakref_type::incWeak(const void*) {
    static_cast<weakref_impl*>(this)->weak.fetch_add(1);
}

void RefBase::weakref_type::decWeak(const void*) {
    auto* impl = static_cast<weakref_impl*>(this);
    if (impl->weak.fetch_sub(1) != 1) return;
    if (impl->strong.load() == kInitialStrong) {
        delete impl->base;  // never strongly held: its destructor frees this block
    } else {
        delete impl;
    }
}

bool RefBase::weakref_type::attemptIncStrong(const void* id) {
    auto* impl = static_cast<weakref_impl*>(this);
    incWeak(id);
    int32_t c = impl->strong.load();
    while (c > 0 && c != kInitialStrong) {
        if (impl->strong.compare_exchange_weak(c, c + 1)) return true;
    }
    if (c == kInitialStrong) {
        c = impl->strong.fetch_add(1);
        if (c == kInitialStrong) {
            impl->strong.fetch_sub(kInitialStrong);
            impl->base->onFirstRef();
        }
        return true;
    }
    decWeak(id);
    return false;
}

}  // namespace android
