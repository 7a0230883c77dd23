// A value that writes itself into a parcel and reads itself back.
#pragma once

#include <cstdint>

#include <utils/Errors.h>

namespace android {

class Parcel;

class Parcelable {
public:
    virtual ~Parcelable() = default;
    virtual status_t writeToParcel(Parcel* parcel) const = 0;
    virtual status_t readFromParcel(const Parcel* parcel) = 0;

    // Which partitions may exchange the value: local to one build, or across the vendor
    // interface (the stable packages).
    enum class Stability : int32_t { STABILITY_LOCAL = 0, STABILITY_VINTF = 1 };
    virtual Stability getStability() const { return Stability::STABILITY_LOCAL; }
};

}  // namespace android
