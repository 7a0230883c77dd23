// Parcelable frames of the generated code: an int32 size counting itself, then the members.
// Readers refuse bad sizes, fill only what a shorter frame holds, skip what a longer one adds,
// and land where the frame ends.

#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <vendor/host/aidltest/Flags.h>
#include <vendor/host/aidltest/Location.h>
#include <vendor/host/aidltest/RefLocation.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using ::android::Parcel;
using ::android::status_t;
using namespace ::vendor::host::aidltest;

// A location whose every member differs from what the frames below carry.
Location sentinel() {
    Location l;
    l.flags = -9;
    l.lat = -9.5;
    l.lon = -9.25;
    l.accuracy = -9.0f;
    l.stamp = -99;
    return l;
}

struct Frame {
    const char* what;
    size_t start;                            // bytes in front of the frame
    std::function<void(Parcel&)> body;       // writes the frame from its size on
    status_t expected;
    Location want;                           // what the reader holds afterwards
    long end;                                // where the reader lands, from the frame start (-1: unchanged)
};

TEST(ParcelableFrame, ReaderFollowsTheSize) {
    Location full;
    full.flags = 3;
    full.lat = 1.5;
    full.lon = 2.5;
    full.accuracy = 0.5f;
    full.stamp = 1LL << 40;
    Location firstTwo = sentinel();
    firstTwo.flags = 3;
    firstTwo.lat = 1.5;
    auto members = [](Parcel& p) {
        p.writeInt32(3);
        p.writeDouble(1.5);
        p.writeDouble(2.5);
        p.writeFloat(0.5f);
        p.writeInt64(1LL << 40);
    };
    const Frame cases[] = {
        {"size 3", 0, [](Parcel& p) { p.writeInt32(3); }, ::android::BAD_VALUE, sentinel(), -1},
        {"size -1", 0, [](Parcel& p) { p.writeInt32(-1); }, ::android::BAD_VALUE, sentinel(), -1},
        {"exact", 0, [&](Parcel& p) { p.writeInt32(36); members(p); }, 0, full, 36},
        {"short: flags and lat only", 0,
         [](Parcel& p) { p.writeInt32(16); p.writeInt32(3); p.writeDouble(1.5); p.writeInt32(77); }, 0, firstTwo, 16},
        {"long: a newer writer's member skipped", 0,
         [&](Parcel& p) { p.writeInt32(44); members(p); p.writeInt64(5); p.writeInt32(6); }, 0, full, 44},
        {"non-zero start", 8, [&](Parcel& p) { p.writeInt32(36); members(p); }, 0, full, 36},
        {"start plus size past 2^31", 8, [](Parcel& p) { p.writeInt32(INT32_MAX - 4); }, ::android::BAD_VALUE,
         sentinel(), -1},
        {"frame ending past the data", 0,
         [](Parcel& p) { p.writeInt32(100); p.writeInt32(3); p.writeDouble(1.5); }, ::android::NOT_ENOUGH_DATA,
         firstTwo, 16},
    };
    for (const Frame& c : cases) {
        Parcel p;
        for (size_t i = 0; i < c.start; i += 4) p.writeInt32(0x5a5a5a5a);
        c.body(p);
        p.setDataPosition(c.start);
        Location got = sentinel();
        EXPECT_EQ(got.readFromParcel(&p), c.expected) << c.what;
        EXPECT_EQ(got, c.want) << c.what;
        if (c.end >= 0) {
            EXPECT_EQ(p.dataPosition(), c.start + static_cast<size_t>(c.end)) << c.what;
        }
    }
}

TEST(ParcelableFrame, SizeIsRelativeToTheFrameStart) {
    Parcel p;
    p.writeInt32(11);
    p.writeInt32(12);
    Flags f;
    f.first = -1;
    f.b = true;
    f.second = 9;
    ASSERT_EQ(f.writeToParcel(&p), 0);
    // Size, then byte, three booleans... as interleaved in the definition: each a word.
    const int32_t expected[] = {11, 12, 24, -1, 0, 1, 9, 0};
    ASSERT_EQ(p.dataSize(), sizeof(expected));
    EXPECT_EQ(std::memcmp(p.data(), expected, sizeof(expected)), 0);
}

TEST(ParcelableFrame, NestedFrameRoundTripsAndDefaultsAreZero) {
    RefLocation r;
    r.type = -3;
    r.cellId.lead = 1;
    r.cellId.mcc = -310;
    r.cellId.mnc = -260;
    r.cellId.cid = (1LL << 33) + 5;
    r.cellId.tac = 77;
    for (const RefLocation& value : {RefLocation(), r}) {
        Parcel p;
        ASSERT_EQ(p.writeParcelable(value), 0);
        p.setDataPosition(0);
        RefLocation back;
        back.type = 100;
        ASSERT_EQ(p.readParcelable(&back), 0);
        EXPECT_EQ(back, value);
        EXPECT_EQ(p.dataAvail(), 0u);
    }
    // Marker, outer size, type, marker, inner size and five members: the outer size counts
    // the inner frame.
    Parcel p;
    ASSERT_EQ(p.writeParcelable(r), 0);
    int32_t marker, outer;
    p.setDataPosition(0);
    p.readInt32(&marker);
    p.readInt32(&outer);
    EXPECT_EQ(marker, 1);
    EXPECT_EQ(static_cast<size_t>(outer), p.dataSize() - 4);
}

TEST(ParcelableFrame, AbsentParcelableIsUnexpectedNull) {
    Parcel p;
    p.writeInt32(0);
    p.setDataPosition(0);
    Location l;
    EXPECT_EQ(p.readParcelable(&l), ::android::UNEXPECTED_NULL);
    p.setDataPosition(0);
    std::optional<Location> maybe = Location();
    EXPECT_EQ(p.readParcelable(&maybe), 0);
    EXPECT_FALSE(maybe.has_value());
}

}  // namespace
