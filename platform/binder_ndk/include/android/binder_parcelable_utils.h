// The extension slot of a parcelable (AParcelableHolder): an opaque parcel of its own that
// travels as its stability, its size and its bytes, and holds at most one parcelable.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

// Keeps an extension value in flattened form, so it can be carried and copied without knowing its
// type: setParcelable writes a descriptor followed by the value, and getParcelable compares that
// descriptor before parsing. writeToParcel and readFromParcel move the bytes to and from an outer
// parcel behind a stability and a size. A data size of zero means nothing is held. The stability
// is set at construction and has to match on reading; assignment takes it from the other holder.
enum parcelable_stability_t : int32_t {
    STABILITY_LOCAL = 0,
    STABILITY_VINTF = 1,
};

namespace ndk {

namespace internal {
// True when both parcels hold the same bytes.
bool sameData(const AParcel* a, const AParcel* b);
}  // namespace internal

class AParcelableHolder {
public:
    AParcelableHolder() = delete;
    explicit AParcelableHolder(parcelable_stability_t stability)
        : mParcel(AParcel_create()), mStability(stability) {}
    AParcelableHolder(const AParcelableHolder& other) : mParcel(AParcel_create()), mStability(other.mStability) {
        copyFrom(other);
    }
    AParcelableHolder& operator=(const AParcelableHolder& other) {
        // The reset below would wipe the source in a self-assignment, so that case is skipped.
        if (this != &other) {
            AParcel_reset(mParcel.get());
            mStability = other.mStability;
            copyFrom(other);
        }
        return *this;
    }
    AParcelableHolder(AParcelableHolder&& other) noexcept = default;
    AParcelableHolder& operator=(AParcelableHolder&& other) noexcept = default;

    // 12 held bytes take 4 + 4 + 12 = 20 in the outer parcel; an empty holder still takes 8.
    binder_status_t writeToParcel(AParcel* parcel) const {
        binder_status_t status = AParcel_writeInt32(parcel, static_cast<int32_t>(mStability));
        if (status != STATUS_OK) return status;
        const int32_t size = AParcel_getDataSize(mParcel.get());
        if ((status = AParcel_writeInt32(parcel, size)) != STATUS_OK) return status;
        return AParcel_appendFrom(mParcel.get(), parcel, 0, size);
    }

    binder_status_t readFromParcel(const AParcel* parcel) {
        // Old contents go first, so a refused stability or size leaves the holder empty rather
        // than with a stale value.
        AParcel_reset(mParcel.get());
        int32_t stability;
        binder_status_t status = AParcel_readInt32(parcel, &stability);
        if (status != STATUS_OK) return status;
        if (stability != static_cast<int32_t>(mStability)) return STATUS_BAD_VALUE;
        int32_t size;
        if ((status = AParcel_readInt32(parcel, &size)) != STATUS_OK) return status;
        const int32_t start = AParcel_getDataPosition(parcel);
        // Tested by subtraction because start + size could itself overflow: with start 100, a size
        // above 2147483547 is refused.
        if (size < 0 || start > std::numeric_limits<int32_t>::max() - size) return STATUS_BAD_VALUE;
        // Fails, copying nothing, when fewer bytes are left.
        if ((status = AParcel_appendFrom(parcel, mParcel.get(), start, size)) != STATUS_OK) return status;
        // The append reads from an explicit offset, so the outer position is moved past the bytes
        // here for whatever follows.
        return AParcel_setDataPosition(parcel, start + size);
    }

    // Holds `p` (with its descriptor), replacing what was held.
    template <typename T>
    binder_status_t setParcelable(const T& p) {
        AParcel_reset(mParcel.get());
        binder_status_t status = AParcel_writeString(mParcel.get(), T::descriptor,
                                                     static_cast<int32_t>(std::strlen(T::descriptor)));
        return status == STATUS_OK ? p.writeToParcel(mParcel.get()) : status;
    }

    // The held parcelable when it is a T; empty when the holder is empty or holds another type.
    template <typename T>
    binder_status_t getParcelable(std::optional<T>* out) const {
        out->reset();
        if (AParcel_getDataSize(mParcel.get()) == 0) return STATUS_OK;
        // Reading moves this parcel's position even though the method is const; rewinding lets the
        // value be fetched repeatedly.
        AParcel_setDataPosition(mParcel.get(), 0);
        std::string descriptor;
        binder_status_t status = AParcel_readString(mParcel.get(), &descriptor, [](void* d, int32_t n, char** b) {
            // The length counts the terminating zero, so "abc" arrives as 4 and the string is
            // sized to 3; a null string arrives as -1 and fails the read.
            if (n < 1) return false;
            auto* s = static_cast<std::string*>(d);
            s->resize(static_cast<size_t>(n) - 1);
            *b = s->data();
            return true;
        });
        if (status != STATUS_OK) return status;
        if (descriptor != T::descriptor) return STATUS_OK;
        // Parsed into a local, so a failure halfway leaves the caller's optional empty.
        T value;
        if ((status = value.readFromParcel(mParcel.get())) != STATUS_OK) return status;
        *out = std::move(value);
        return STATUS_OK;
    }

    void reset() { AParcel_reset(mParcel.get()); }
    parcelable_stability_t getStability() const { return mStability; }
    int32_t getDataSize() const { return AParcel_getDataSize(mParcel.get()); }

    bool operator==(const AParcelableHolder& o) const {
        return mStability == o.mStability && internal::sameData(mParcel.get(), o.mParcel.get());
    }
    bool operator!=(const AParcelableHolder& o) const { return !(*this == o); }

private:
    void copyFrom(const AParcelableHolder& other) {
        AParcel_appendFrom(other.mParcel.get(), mParcel.get(), 0, AParcel_getDataSize(other.mParcel.get()));
    }

    ScopedAParcel mParcel;
    parcelable_stability_t mStability;
};

}  // namespace ndk
