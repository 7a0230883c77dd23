// Writes the seed corpus of the GNSS extension fuzz target: the requests the package's proxies
// send for every row of the call table (and the version and hash queries), captured on taps in
// their byte form behind the selector of their interface, and the frames of the five
// parcelables as their writers write them.
//     make_gnss_aidl_fuzz_corpus <folder>

#include <hidl/testing/stub_dispatch.h>

#include <cstdio>
#include <map>

#include "../tests/peers.h"

namespace {

using namespace gnss_aidl;

// The numbers index the stubs array of the fuzz target and have to keep its order, or a request
// would be replayed against another interface's stub. Selectors 6 to 10 belong to the parcelable
// frames and are given directly in main.
const std::map<std::string, uint8_t> kSelectors{
    {"IQevGnss", 0},      {"IQevAGnssRil", 1},         {"IQevGnssConfiguration", 2},
    {"IQevGnssExtra", 3}, {"IQevAGnssRilCallback", 4}, {"IQevGnssExtraCallback", 5}};

bool writeFile(const std::string& path, uint8_t selector, const std::vector<uint8_t>& body) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok =
        std::fwrite(&selector, 1, 1, f) == 1 && std::fwrite(body.data(), 1, body.size(), f) == body.size();
    // fclose comes first in the condition so that the file is closed even after a failed write;
    // its result counts because buffered bytes may only be written then.
    return std::fclose(f) == 0 && ok;
}

template <typename P>
bool writeFrame(const std::string& folder, const char* name, uint8_t selector, const P& value) {
    ::android::Parcel parcel;
    // Writes the value without a presence marker, the form the target's readFrame tries first.
    if (value.writeToParcel(&parcel) != 0) return false;
    return writeFile(folder + "/frame_" + name, selector, parcel.message().data);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // The folder has to exist already, since fopen creates files but no directories.
    const std::string folder = argv[1];
    sp<Journal> journal = new Journal;
    sp<RecordingGnss> server = new RecordingGnss(journal);
    std::map<std::string, sp<Tap>> taps;
    Peers peers;
    peers.gnss = tapped<IQevGnss>(server, &taps["IQevGnss"]);
    peers.rilCallback =
        tapped<IQevAGnssRilCallback>(new RecordingRilCallback(journal), &taps["IQevAGnssRilCallback"]);
    peers.extraCallback =
        tapped<IQevGnssExtraCallback>(new RecordingExtraCallback(journal), &taps["IQevGnssExtraCallback"]);
    for (const Call& c : calls()) {
        c.call(peers);
        // Calls made through ril, configuration and extra are captured only from here on, so this
        // row has to come before the rows that use them.
        if (c.code == 3 && std::string(c.interface) == "IQevGnss") {
            peers.ril = tapped(peers.ril, &taps["IQevAGnssRil"]);
            peers.configuration = tapped(peers.configuration, &taps["IQevGnssConfiguration"]);
            peers.extra = tapped(peers.extra, &taps["IQevGnssExtra"]);
        }
    }
    peers.ril->getInterfaceVersion();
    peers.ril->getInterfaceHash();
    bool civic = false;
    // The status and civic go unread; the call is made for the request that passes the tap.
    peers.ril->injectCivicAddresses(String16("throw"), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, &civic);

    // Runs on across all taps, so two requests with the same code get different names, for example
    // _code5_12 and _code5_13.
    int count = 0;
    for (const auto& [name, tap] : taps) {
        for (const auto& t : tap->transactions()) {
            std::vector<uint8_t> body;
            if (!platform::hidl::testing::encodeStubInput(t.code, t.request, &body)) return 1;
            const std::string path =
                folder + "/" + name + "_code" + std::to_string(t.code) + "_" + std::to_string(count++);
            if (!writeFile(path, kSelectors.at(name), body)) return 1;
        }
    }
    // The chain stops at the first frame that fails and the exit code is then 1; files written
    // before it stay in the folder.
    return writeFrame(folder, "QevNetworkLocation", 6, sampleLocation()) &&
                   writeFrame(folder, "QevWlanCapability", 7, sampleWlanCapability()) &&
                   writeFrame(folder, "QevCommonIesCapability", 8, sampleCommonIes()) &&
                   writeFrame(folder, "QevAGnssRefLocation", 9, sampleRefLocation()) &&
                   writeFrame(folder, "QevAGnssRefLocationCellId", 10, sampleRefLocation().cellId)
               ? 0
               : 1;
}
