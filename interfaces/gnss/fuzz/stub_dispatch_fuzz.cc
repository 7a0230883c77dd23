// Drives the six stubs of the GNSS extension package with arbitrary transactions as they
// arrive from another process, and the five parcelable readers with arbitrary frames. The
// first byte picks the target: 0 to 5 a recording server (IQevGnss, IQevAGnssRil,
// IQevGnssConfiguration, IQevGnssExtra, IQevAGnssRilCallback, IQevGnssExtraCallback), the rest
// is the stub-dispatch input layout of platform::hidl_testing; 6 to 10 a parcelable
// (QevNetworkLocation, QevWlanCapability, QevCommonIesCapability, QevAGnssRefLocation,
// QevAGnssRefLocationCellId), the rest is the parcel's bytes. Every binder reference resolves
// to a local callback stub, so nothing leaves the process.

#include <hidl/testing/stub_dispatch.h>

#include "recording.h"

namespace {

using namespace gnss_aidl;

struct Targets {
    sp<Journal> journal = new Journal;
    sp<RecordingGnss> gnss = new RecordingGnss(journal);
    // The callbacks keep their own journal: the server's report of its lines goes there.
    sp<Journal> callbackJournal = new Journal;
    sp<RecordingRilCallback> rilCallback = new RecordingRilCallback(callbackJournal);
    sp<RecordingExtraCallback> extraCallback = new RecordingExtraCallback(callbackJournal);
    sp<::android::BBinder> stubs[6] = {gnss,        gnss->ril,   gnss->configuration,
                                       gnss->extra, rilCallback, extraCallback};
};

// Reads the frame both bare and behind its presence marker, from a value holding data.
template <typename P>
void readFrame(const uint8_t* data, size_t size) {
    ::android::Parcel parcel;
    parcel.message().data.assign(data, data + size);
    P value;
    value.readFromParcel(&parcel);
    parcel.setDataPosition(0);
    parcel.readParcelable(&value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Targets* targets = new Targets;
    if (size < 1) return 0;
    const uint8_t selector = data[0] % 11;
    ++data;
    --size;
    switch (selector) {
        case 6:
            readFrame<QevNetworkLocation>(data, size);
            break;
        case 7:
            readFrame<QevWlanCapability>(data, size);
            break;
        case 8:
            readFrame<QevCommonIesCapability>(data, size);
            break;
        case 9:
            readFrame<QevAGnssRefLocation>(data, size);
            break;
        case 10:
            readFrame<QevAGnssRefLocationCellId>(data, size);
            break;
        default: {
            platform::hidl::testing::Transaction transaction;
            if (!platform::hidl::testing::decodeStubInput(data, size, targets->rilCallback, &transaction))
                return 0;
            platform::hidl::testing::dispatchTransaction(targets->stubs[selector], std::move(transaction));
        }
    }
    return 0;
}
