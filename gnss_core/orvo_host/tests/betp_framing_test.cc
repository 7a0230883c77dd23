// BETP framing: the checksums, the writer's modes, the reader's results as a table, the
// stream helper's reassembly as a table of deliveries, the send helpers, and frames exchanged
// with an independent Python peer in both directions.

#include "betp/betp_frame.h"
#include "betp/betp_helper.h"
#include "betp/betp_send.h"
#include "codec/osp_codec.h"
#include "codec/osp_messages.h"
#include "config/lal_config.h"
#include "lal/lal_router.h"
#include "tests/codec_test_support.h"
#include "util/betp_crc.h"
#include "util/host/lal_opstate.h"
#include "util/xport/lal_port_config.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

using codec_test::from_hex;
using codec_test::to_hex;

// Takes ints so that hex values and character literals can be listed without casts; each is
// reduced to its low 8 bits.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds one frame in a buffer with room for the largest overhead, then trims it to the length the
// writer reported. The payload size is passed as 16 bits, so callers must stay at or below 65535
// bytes. The return check is an EXPECT because an ASSERT cannot be used in a function that returns
// a value.
std::vector<uint8_t> wrap(unsigned proto, uint8_t mode, uint16_t msgid, const std::vector<uint8_t>& payload,
                          int32_t sequence = BETP_SEQ_NONE) {
    std::vector<uint8_t> frame(payload.size() + BETP_OVERHEAD_MAX);
    uint32_t n = 0;
    EXPECT_EQ(BETP_Wrapper(proto, mode, msgid, payload.data(), static_cast<uint16_t>(payload.size()), frame.data(), &n,
                           sequence),
              0);
    frame.resize(n);
    return frame;
}

// The op-state frame every reader test starts from: COMMON 1/1, twelve zero bytes, mode 0.
const std::vector<uint8_t> kOpState = bytes({0xa0, 0xa3, 0x0c, 0x00, 0x00, 0x80, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 0x0f, 0x7e, 0xfc, 0x75, 0xb0, 0xb3});

TEST(BetpChecksums, KnownAnswersAndZlib) {
    const char* check = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for the digits 1 to 9, so this pins
    // polynomial, bit order, start value and final step together.
    EXPECT_EQ(crc32_finalize(crc32_update(BETP_CRC32_INIT, check, 9)), 0xCBF43926u);
    uint8_t c = 0;
    for (int i = 0; i < 9; i++) c = crc8(c, uint8_t(check[i]));
    EXPECT_EQ(c, 0xBC);
    // A null pointer leaves the running value as it was, even with a length of 5.
    EXPECT_EQ(crc32_update(0x1234, nullptr, 5), 0x1234u);

    // The fixed seed gives the same 777 bytes in each run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    std::vector<uint8_t> data(777);
    for (auto& b : data) b = uint8_t(rng());
    // Two updates equal one.
    uint32_t split = crc32_update(crc32_update(BETP_CRC32_INIT, data.data(), 100), data.data() + 100, 677);
    // The running value carries over between calls: 100 and then 677 bytes must match all 777
    // given at once to the table version. Neither side is finalized yet.
    EXPECT_EQ(split, crc32_8bit_table_update(BETP_CRC32_INIT, data.data(), data.size()));
    bool ok = false;
    // The peer computes the checksum of the same bytes by itself, which would expose an error
    // shared by both C++ versions.
    auto out = codec_test::run_peer("betp_peer.py", "crc " + to_hex(data), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::stoul(out[0], nullptr, 16), crc32_finalize(split));
}

TEST(BetpWriter, ModesAndSequenceRemoval) {
    // Mode 0: the 26-byte op-state frame.
    EXPECT_EQ(wrap(0, BETP_CHECK_CRC32, 0x0101, std::vector<uint8_t>(12, 0)), kOpState);
    // Mode 2 for OSP with 12 payload bytes: length CRC-8 of 0C 00 is 0x74.
    auto len_crc = wrap(2, BETP_CHECK_LENGTH_CRC, 0x0101, std::vector<uint8_t>(12, 0));
    // Bytes 4 and 5 form a little-endian word. 0x8742 is bit 15 for the CRC-32 trailer, the length
    // CRC 0x74 shifted up by 4 (0x0740), and protocol 2 in the low bits.
    EXPECT_EQ(len_crc[4] | (len_crc[5] << 8), 0x8742);
    EXPECT_EQ(len_crc.size(), 26u);
    // Mode 0 with sequence 7: bit 14, the sequence trailer instead of the CRC-32.
    auto seq = wrap(0, BETP_CHECK_CRC32, 0x0101, std::vector<uint8_t>(12, 0), 7);
    // The 14 bytes are the 8-byte header, a 4-byte trailer and the 2-byte end marker.
    ASSERT_EQ(seq.size(), 12u + 14u);
    // Bit 15 is clear although mode 0 was asked for: the sequence number has taken the place of
    // the CRC-32.
    EXPECT_EQ(seq[4] | (seq[5] << 8), 0x4000);
    // The trailer starts at 20, after 8 header and 12 payload bytes, and holds 7 with its low byte
    // first.
    EXPECT_EQ(std::vector<uint8_t>(seq.begin() + 20, seq.end()), bytes({7, 0, 0, 0, 0xb0, 0xb3}));
    uint32_t n = static_cast<uint32_t>(seq.size());
    // Works in place: the four trailer bytes go, the end marker moves up, and n drops from 26 to
    // 22. The vector has to be resized by hand afterwards.
    betp_remove_sequence_number(seq.data(), &n);
    seq.resize(n);
    EXPECT_EQ(seq, wrap(0, BETP_CHECK_NONE, 0x0101, std::vector<uint8_t>(12, 0)));
    EXPECT_EQ(seq.size(), 22u);
    // Mode 2 with a sequence number: bit 14 set, but the trailer is the CRC-32; removal
    // clears the bit and keeps the CRC-32.
    auto both = wrap(2, BETP_CHECK_LENGTH_CRC, 0x0101, std::vector<uint8_t>(12, 0), 9);
    // This is 0x8742 with bit 14 (0x4000) added; the length CRC is the same because the payload
    // length has not changed.
    EXPECT_EQ(both[4] | (both[5] << 8), 0xC742);
    betp_unwrapped_t r;
    ASSERT_EQ(BETP_Unwrapper_Ex(both.data(), static_cast<uint32_t>(both.size()), 0x10000, &r, 2), 0);
    EXPECT_EQ(r.sequence, BETP_SEQ_NONE);  // the CRC-32 checked out, so the trailer is not 9
    n = static_cast<uint32_t>(both.size());
    betp_remove_sequence_number(both.data(), &n);
    // The trailer is a CRC-32, so removal takes out no bytes and the frame stays valid at its old
    // length.
    EXPECT_EQ(n, 26u);
    EXPECT_EQ(both[4] | (both[5] << 8), 0x8742);
    // Payload already in place, an empty payload, and the argument errors.
    std::vector<uint8_t> in_place(3 + 14);
    in_place[8] = 1, in_place[9] = 2, in_place[10] = 3;
    // The payload already lies at offset 8, exactly where the writer would put it, so source and
    // destination are the same bytes and must survive the header being written in front of them.
    EXPECT_EQ(BETP_Wrapper(3, 1, 0x0102, in_place.data() + 8, 3, in_place.data(), &n, BETP_SEQ_NONE), 0);
    // Mode 1 has no trailer: 8 header bytes, 3 of payload and 2 of end marker make 13.
    EXPECT_EQ(n, 13u);
    EXPECT_EQ(std::vector<uint8_t>(in_place.begin(), in_place.begin() + 13),
              bytes({0xa0, 0xa3, 3, 0, 3, 0, 2, 1, 1, 2, 3, 0xb0, 0xb3}));
    // A null payload is accepted as long as its length is 0, which leaves just 10 bytes of
    // framing. With length 2 the same null is an argument error, as is a null frame or a null
    // length pointer.
    EXPECT_EQ(BETP_Wrapper(3, 1, 1, nullptr, 0, in_place.data(), &n, BETP_SEQ_NONE), 0);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(BETP_Wrapper(3, 1, 1, nullptr, 2, in_place.data(), &n, BETP_SEQ_NONE), 1);
    EXPECT_EQ(BETP_Wrapper(3, 1, 1, in_place.data(), 2, nullptr, &n, BETP_SEQ_NONE), 1);
    EXPECT_EQ(BETP_Wrapper(3, 1, 1, in_place.data(), 2, in_place.data(), nullptr, BETP_SEQ_NONE), 1);
}

TEST(BetpReader, ResultsAndConsumedCounts) {
    auto flipped = kOpState;
    // Offset 10 is inside the payload, which runs from 8 to 19, so the length and the end marker
    // still match and only the CRC-32 can notice.
    flipped[10] ^= 0x01;
    auto bad_end = kOpState;
    bad_end[25] = 0x00;
    auto len_crc = wrap(2, BETP_CHECK_LENGTH_CRC, 0x0101, std::vector<uint8_t>(12, 0));
    auto bad_len_crc = len_crc;
    // Bit 4 of this byte is the lowest bit of the length CRC, so the length itself stays 12 and
    // the protocol stays 2.
    bad_len_crc[4] ^= 0x10;  // a length-CRC bit; the CRC-32 is then wrong as well
    // Holds both marker bytes but in reverse order, so it must not be taken for the start of a
    // frame.
    const auto junk = bytes({1, 2, 0xa3, 0xa0, 9});
    const auto false_start = bytes({0xa0, 0xa3, 0x00, 0x10, 0x00, 0x80, 1, 1});  // length 4096
    // Its size is 8 + 4 + 4 + 2 = 18, the count the last row expects.
    const auto seq7 = wrap(3, BETP_CHECK_NONE, 0x0114, bytes({1, 2, 3, 4}), 7);

    struct Case {
        const char* name;
        std::vector<uint8_t> buffer;
        uint8_t mode;
        uint32_t max_payload;
        int rc;
        uint32_t consumed;
    };
    // The consumed count tells the caller where to resume. Junk is given up at once, but a last A0
    // is kept because A3 may follow. A bad end or length gives up only the two marker bytes (5 + 2
    // = 7 after junk), so a real frame inside the false one can still be found. A CRC-32 mismatch
    // gives up the whole 26-byte frame. A cut frame is left in place, so only the junk before it
    // counts.
    const Case cases[] = {
        {"empty", {}, 0, 0x10000, BETP_ERR_INCOMPLETE, 0},
        {"junk only", junk, 0, 0x10000, BETP_ERR_INCOMPLETE, 5},
        {"junk ending in A0", cat({junk, bytes({0xa0})}), 0, 0x10000, BETP_ERR_INCOMPLETE, 5},
        {"junk then a frame", cat({junk, kOpState}), 0, 0x10000, 0, 5 + 26},
        {"header cut", cat({junk, bytes({0xa0, 0xa3, 0x0c, 0x00, 0x00})}), 0, 0x10000, BETP_ERR_INCOMPLETE, 5},
        {"frame cut", cat({junk, std::vector<uint8_t>(kOpState.begin(), kOpState.end() - 1)}), 0, 0x10000,
         BETP_ERR_INCOMPLETE, 5},
        {"bad end marker", cat({junk, bad_end}), 0, 0x10000, BETP_ERR_BAD_FRAME, 7},
        {"length above the limit", kOpState, 0, 11, BETP_ERR_BAD_FRAME, 2},
        {"flipped payload bit", cat({flipped, kOpState}), 0, 0x10000, BETP_ERR_CRC32, 26},
        {"length CRC checked", len_crc, 2, 0x10000, 0, 26},
        {"length CRC mismatch", bad_len_crc, 2, 0x10000, BETP_ERR_LENGTH_CRC, 2},
        {"length CRC not checked", bad_len_crc, 0, 0x10000, BETP_ERR_CRC32, 26},
        {"false start before a frame", cat({false_start, kOpState}), 0, 0x10000, 0, 8 + 26},
        {"false start before a cut frame", cat({false_start, std::vector<uint8_t>(kOpState.begin(), kOpState.end() - 3)}),
         0, 0x10000, BETP_ERR_INCOMPLETE, 0},
        {"false start before a corrupt frame", cat({junk, false_start, flipped}), 0, 0x10000, BETP_ERR_INCOMPLETE, 5},
        {"sequence trailer", seq7, 0, 0x10000, 0, 18},
    };
    for (const Case& c : cases) {
        betp_unwrapped_t r;
        // Fills the result with a pattern so that a field the reader forgets to set on failure
        // shows up as a wrong value instead of a lucky zero.
        memset(&r, 0x5A, sizeof r);
        // An empty vector is passed as an explicit null pointer, so the first row also covers null
        // input of length 0.
        int rc = BETP_Unwrapper_Ex(c.buffer.empty() ? nullptr : c.buffer.data(), static_cast<uint32_t>(c.buffer.size()),
                                   c.max_payload, &r, c.mode);
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(r.consumed, c.consumed) << c.name;
        if (rc == 0) {
            // The payload pointer must stand 8 bytes behind a start marker, which also catches a
            // result that still points at the junk or at a false start.
            EXPECT_EQ(r.payload[-8], 0xa0) << c.name;
        } else {
            EXPECT_EQ(r.sequence, BETP_SEQ_NONE) << c.name;
        }
    }
    betp_unwrapped_t r;
    ASSERT_EQ(BETP_Unwrapper(seq7.data(), static_cast<uint32_t>(seq7.size()), 0x10000, &r), 0);
    EXPECT_EQ(r.protocol, KAXO_PARSER_TGT);
    EXPECT_EQ(r.msgid, 0x0114);
    EXPECT_EQ(r.length, 4);
    EXPECT_EQ(r.sequence, 7);
    ASSERT_EQ(BETP_Unwrapper(kOpState.data(), 26, 0x10000, &r), 0);
    // The result object still held 7 from the call before, so this shows that the field is set
    // again for a frame without a sequence number.
    EXPECT_EQ(r.sequence, BETP_SEQ_NONE);
}

// ---- the stream helper -----------------------------------------------------------------------------

struct Delivery {
    unsigned proto;
    uint16_t msgid;
    // Carries either the sequence number or the caller's context pointer, depending on the kind of
    // helper; hence the pointer-sized integer.
    intptr_t extra;
    std::vector<uint8_t> data;
};
// The callbacks are plain functions, so their records live in globals. A test has to clear them
// before it counts on their contents.
std::vector<Delivery> g_deliveries;
std::vector<std::vector<uint8_t>> g_raw;

// Copies the bytes, so a record does not depend on the helper's buffer after the callback has
// returned.
int record_message(const void* data, uint32_t length, unsigned proto, uint16_t msgid, intptr_t extra) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    g_deliveries.push_back({proto, msgid, extra, std::vector<uint8_t>(p, p + length)});
    return 1;
}

void record_raw(const uint8_t* frame, uint32_t length) { g_raw.emplace_back(frame, frame + length); }

class BetpHelper : public ::testing::Test {
protected:
    void SetUp() override {
        g_deliveries.clear();
        g_raw.clear();
        // The Output direction selects the catalogue rows used for decoding, as for messages that
        // come from the device.
        helper_ = betp_helper_create(OSP_DIR_OUTPUT, record_raw, record_message, 0);
    }
    void TearDown() override { betp_helper_close(helper_); }
    void rx(const std::vector<uint8_t>& chunk) {
        // An empty chunk goes in as null with length 0. That is a valid call: it lets the helper
        // continue with bytes it has already buffered.
        betp_helper_rx(helper_, chunk.empty() ? nullptr : chunk.data(), static_cast<uint32_t>(chunk.size()), nullptr);
    }
    betp_helper_t* helper_ = nullptr;
};

TEST_F(BetpHelper, ReassemblyTable) {
    auto flipped = kOpState;
    flipped[10] ^= 0x01;
    // The sequence number 5 replaces the CRC-32 that mode 0 would write, so this frame is 8 + 4 +
    // 4 + 2 = 18 bytes long and comes back with 5 as its extra value.
    const auto location = wrap(3, BETP_CHECK_CRC32, 0x0114, bytes({0x3F, 1, 2, 3}), 5);
    const auto false_start = bytes({0xa0, 0xa3, 0x00, 0x10, 0x00, 0x80, 1, 1});
    struct Step {
        std::vector<uint8_t> chunk;
        size_t delivered;  // total deliveries after this chunk
        uint32_t buffered;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the last case the corrupt frame ends the first call, so the 18 bytes of the next frame
    // stay buffered and nothing is delivered; the empty second chunk then brings it out. In the A0
    // case a single byte stays behind, and the next chunk starts with the A3 that completes the
    // marker.
    const Case cases[] = {
        {"junk before a frame", {{cat({bytes({1, 2, 3}), kOpState}), 1, 0}}},
        {"junk is dropped at once", {{std::vector<uint8_t>(600, 0x55), 0, 0}, {kOpState, 1, 0}}},
        {"trailing A0 kept", {{bytes({9, 9, 0xa0}), 0, 1}, {std::vector<uint8_t>(kOpState.begin() + 1, kOpState.end()), 1, 0}}},
        {"split frame delivered once",
         {{std::vector<uint8_t>(kOpState.begin(), kOpState.begin() + 11), 0, 11},
          {std::vector<uint8_t>(kOpState.begin() + 11, kOpState.end()), 1, 0}}},
        {"two frames in order", {{cat({kOpState, location}), 2, 0}}},
        {"false start hides nothing", {{cat({false_start, kOpState}), 1, 0}}},
        {"flipped bit, then the next frame", {{cat({flipped, location}), 0, uint32_t(location.size())}, {{}, 1, 0}}},
    };
    for (const Case& c : cases) {
        // The helper is shared by all cases, so bytes left over from one would otherwise be put in
        // front of the next.
        betp_helper_clear(helper_);
        g_deliveries.clear();
        for (size_t i = 0; i < c.steps.size(); i++) {
            rx(c.steps[i].chunk);
            EXPECT_EQ(g_deliveries.size(), c.steps[i].delivered) << c.name << " step " << i;
            // The fill level is checked after each chunk as well, since junk that is kept too long
            // would not show in the deliveries.
            EXPECT_EQ(helper_->used, c.steps[i].buffered) << c.name << " step " << i;
        }
    }
    // The device helper decodes by the catalogue and passes the sequence number as extra.
    g_deliveries.clear();
    g_raw.clear();
    rx(cat({kOpState, location}));
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[0].proto, 0u);
    EXPECT_EQ(g_deliveries[0].msgid, 0x0101);
    // What is delivered has the size of the decoded struct, not of the frame.
    EXPECT_EQ(g_deliveries[0].data.size(), sizeof(tBETP_COMMON_OPSTATE_tag));
    EXPECT_EQ(g_deliveries[0].extra, BETP_SEQ_NONE);
    EXPECT_EQ(g_deliveries[1].msgid, 0x0114);
    EXPECT_EQ(g_deliveries[1].extra, 5);
    EXPECT_EQ(g_deliveries[1].data, bytes({0x3F, 1, 2, 3}));
    ASSERT_EQ(g_raw.size(), 2u);
    // The raw callback gets the complete frame with header, trailer and markers, in the same order
    // as the decoded messages.
    EXPECT_EQ(g_raw[0], kOpState);
    EXPECT_EQ(g_raw[1], location);
}

TEST_F(BetpHelper, GrowsInStepsToWhatTheDeliveryNeeds) {
    const auto big = wrap(2, BETP_CHECK_CRC32, 0x00E4, std::vector<uint8_t>(0x400, 0));  // not OSP 228/0's size
    ASSERT_EQ(big.size(), 0x400u + 14);
    // The first 1024 bytes fill one step exactly, so the buffer must not grow yet. The other 14
    // bring the total to 1038 and force the second step.
    rx(std::vector<uint8_t>(big.begin(), big.begin() + 1024));
    EXPECT_EQ(helper_->capacity, 1024u);
    rx(std::vector<uint8_t>(big.begin() + 1024, big.end()));
    EXPECT_EQ(helper_->capacity, 2048u);
    // Checks the buffer only: the frame is used up whether or not its payload can be decoded.
    EXPECT_EQ(helper_->used, 0u);
    // One delivery larger than a step grows the buffer to what it needs at once.
    const auto huge = wrap(4, BETP_CHECK_NONE, 1, std::vector<uint8_t>(5000, 7));
    // Mode 1 adds 10 bytes, and 5010 rounded up to a multiple of 1024 is 5120.
    rx(huge);
    EXPECT_EQ(helper_->capacity, 5120u);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().proto, 4u);
    EXPECT_EQ(g_deliveries.back().data.size(), 5000u);
    // A false start of the largest length keeps at most one largest frame buffered.
    const auto false_start = bytes({0xa0, 0xa3, 0xff, 0xff, 0x00, 0x80, 1, 1});
    rx(false_start);
    // The false start announces 65535 payload bytes, or 65549 with its framing. After 64 chunks 8
    // + 65536 = 65544 bytes are held, still too few. The 65th completes the supposed frame, its
    // end marker does not match, and the bytes that were held back can be dropped as junk; the
    // last 15 chunks then go the same way.
    for (int i = 0; i < 80; i++) rx(std::vector<uint8_t>(1024, 0x11));
    EXPECT_LE(helper_->capacity, 0xFFFFu + BETP_OVERHEAD_MAX + 1024);
    // Shows that the helper recovers by itself: almost nothing is left although more than 80 KiB
    // went in.
    EXPECT_LT(helper_->used, 1024u);
}

TEST_F(BetpHelper, RemoteUserHelperPassesItsContextAndDecodesAsInput) {
    // The raw callback is optional, so null is passed here.
    betp_helper_t* ruser = betp_ruser_helper_create(OSP_DIR_INPUT, nullptr, record_message);
    EXPECT_EQ(ruser->kind, BETP_HELPER_KIND_REMOTE_USER);
    // Only the address matters; the value is not looked at.
    int context = 0;
    tgt_logging_req_t req{1};
    std::vector<uint8_t> frame(BETP_FRAME_BUFFER);
    uint32_t n = 0;
    ASSERT_EQ(betp_encode_for_send(3, &req, sizeof req, 0x0111, OSP_DIR_INPUT, frame.data(), &n, BETP_SEQ_NONE), 0);
    // An id without an Input row (TGT 10/106 is Output only) is dropped quietly.
    auto output_only = wrap(3, BETP_CHECK_CRC32, 0x6A0A, bytes({1}));
    // The frame to be dropped comes first, so the one delivery also shows that the helper carries
    // on behind it in the same call.
    auto in = cat({output_only, std::vector<uint8_t>(frame.begin(), frame.begin() + n)});
    betp_helper_rx(ruser, in.data(), static_cast<uint32_t>(in.size()), &context);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].msgid, 0x0111);
    // The context given with this call arrives as extra, where the device helper would put the
    // sequence number.
    EXPECT_EQ(g_deliveries[0].extra, reinterpret_cast<intptr_t>(&context));
    betp_ruser_helper_close(ruser);
    // Closing a null helper is allowed and does nothing that this test could trip over.
    betp_helper_close(nullptr);
}

// ---- sending -----------------------------------------------------------------------------------------

std::vector<std::vector<uint8_t>> g_sent;
int record_send(const uint8_t* frame, uint32_t length, unsigned, uint16_t) {
    g_sent.emplace_back(frame, frame + length);
    return 0;
}

// A sink that sends again from inside the send (as a log line that is itself sent does): the
// nested frame is recorded first, and the frame this call was given must not change under it.
int nesting_send(const uint8_t* frame, uint32_t length, unsigned, uint16_t) {
    // The copy is taken before the nested send, because a frame buffer shared by both sends would
    // be overwritten by it.
    const std::vector<uint8_t> given(frame, frame + length);
    const uint8_t hello[] = {'h', 'i'};
    // Only a call that finds no recorded frame sends again, so nesting happens once per cleared
    // list.
    if (g_sent.empty()) {
        EXPECT_EQ(betp_encode_and_send(5, hello, 2, 3, record_send, OSP_DIR_ANY), 0);
    }
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + length), given);
    g_sent.emplace_back(frame, frame + length);
    return 0;
}

TEST(BetpSend, EncodeForSendAndSingleFrameDecode) {
    std::vector<uint8_t> frame(BETP_FRAME_BUFFER);
    uint32_t n = 0;
    tBETP_COMMON_OPSTATE_tag op{};
    ASSERT_EQ(betp_encode_for_send(0, &op, sizeof op, 0x0101, OSP_DIR_ANY, frame.data(), &n, BETP_SEQ_NONE), 0);
    // The encoder adds no sequence number here and picks the check mode itself, so the result has
    // to match the fixed frame byte for byte.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + n), kOpState);

    // Raw protocol 4 goes unchanged in mode 1, 5 in mode 0.
    const auto hello = bytes({'h', 'i'});
    ASSERT_EQ(betp_encode_for_send(4, hello.data(), 2, 3, OSP_DIR_ANY, frame.data(), &n, BETP_SEQ_NONE), 0);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + n), wrap(4, BETP_CHECK_NONE, 3, hello));
    ASSERT_EQ(betp_encode_for_send(5, hello.data(), 2, 3, OSP_DIR_ANY, frame.data(), &n, BETP_SEQ_NONE), 0);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + n), wrap(5, BETP_CHECK_CRC32, 3, hello));

    // The two largest messages do not fit a 64 KiB frame at their maximum: refused.
    std::vector<uint8_t> chunk(0x10000, 0);
    // Bytes 2 and 3 hold the data length, low byte first: 0xFFFB is 65531. With the 4 bytes in
    // front of the data and 14 of framing that makes 65549, more than the 65536 available.
    chunk[2] = 0xFB, chunk[3] = 0xFF;
    EXPECT_EQ(betp_encode_for_send(1, chunk.data(), 0x10000, 0x5035, OSP_DIR_INPUT, frame.data(), &n, BETP_SEQ_NONE),
              OSP_ERR_OVERRUN);
    chunk[3] = 0xF0;  // 61435 bytes fit
    EXPECT_EQ(betp_encode_for_send(1, chunk.data(), 0x10000, 0x5035, OSP_DIR_INPUT, frame.data(), &n, BETP_SEQ_NONE), 0);
    EXPECT_EQ(n, 4u + 0xF0FB + 14);
    // 65523 bytes with 14 of framing would be 65537, one too many. The refusal holds although mode
    // 1 itself adds only 10.
    EXPECT_EQ(betp_encode_for_send(4, chunk.data(), 0x10000 - 13, 1, OSP_DIR_ANY, frame.data(), &n, BETP_SEQ_NONE),
              OSP_ERR_OVERRUN);
    EXPECT_EQ(betp_encode_for_send(0, &op, sizeof op, 0x7777, OSP_DIR_ANY, frame.data(), &n, BETP_SEQ_NONE),
              OSP_ERR_NO_MSGDEF);

    // On an SPI or slim-SPI device port the frame carries the length CRC-8.
    int32_t& port_type = lal_get_host_config()->device_cfg.data_port.type;
    const int32_t saved = port_type;
    for (int32_t type : {LAL_PORT_SPI, LAL_PORT_ZELSLIM, LAL_PORT_TCP}) {
        port_type = type;
        ASSERT_EQ(betp_encode_for_send(0, &op, sizeof op, 0x0101, OSP_DIR_ANY, frame.data(), &n, BETP_SEQ_NONE), 0);
        // 0x8740 is bit 15 plus the length CRC 0x74 shifted up by 4, with protocol 0; on TCP those
        // CRC bits stay zero.
        EXPECT_EQ(frame[4] | (frame[5] << 8), type == LAL_PORT_TCP ? 0x8000 : 0x8740) << type;
    }
    port_type = saved;
    EXPECT_EQ(betp_check_mode_for_port(8), BETP_CHECK_LENGTH_CRC);
    EXPECT_EQ(betp_check_mode_for_port(10), BETP_CHECK_LENGTH_CRC);
    EXPECT_EQ(betp_check_mode_for_port(9), BETP_CHECK_CRC32);
    EXPECT_EQ(betp_check_mode_for_port(5), BETP_CHECK_CRC32);

    // Encode and send: the frame reaches the sink; a failure does not.
    g_sent.clear();
    EXPECT_EQ(betp_encode_and_send(0, &op, sizeof op, 0x0101, record_send, OSP_DIR_ANY), 0);
    // The unknown id fails while encoding, so the sink is not called and the list still holds one
    // frame.
    EXPECT_NE(betp_encode_and_send(0, &op, sizeof op, 0x7777, record_send, OSP_DIR_ANY), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], kOpState);
    // A send nested in the sink, then a plain one on the same thread again.
    g_sent.clear();
    EXPECT_EQ(betp_encode_and_send(0, &op, sizeof op, 0x0101, nesting_send, OSP_DIR_ANY), 0);
    EXPECT_EQ(betp_encode_and_send(0, &op, sizeof op, 0x0101, record_send, OSP_DIR_ANY), 0);
    // Three frames from two outer calls: the nested one is recorded first because the outer sink
    // stores its own only after the inner send returns.
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent[0], wrap(5, BETP_CHECK_CRC32, 3, bytes({'h', 'i'})));
    EXPECT_EQ(g_sent[1], kOpState);
    EXPECT_EQ(g_sent[2], kOpState);

    // A captured OSP 101/4 frame decoded by the interceptors' helper.
    osp_pos_req_4_t req{};
    req.field1 = 1000;
    req.field5 = 4;
    // The id packs both numbers: 0x65 is 101 in the low byte and 0x04 is 4 in the high byte.
    ASSERT_EQ(betp_encode_for_send(2, &req, sizeof req, 0x0465, OSP_DIR_ANY, frame.data(), &n, BETP_SEQ_NONE), 0);
    osp_pos_req_4_t back{};
    uint32_t length = 0;
    ASSERT_TRUE(SingleRawBetpToDecodedOSP(frame.data(), n, &back, &length));
    EXPECT_EQ(length, sizeof back);
    EXPECT_EQ(back.field1, 1000u);
    EXPECT_EQ(back.field5, 4);
    // Changes a payload byte under an unchanged CRC-32, so the decode must report failure instead
    // of handing out the altered struct.
    frame[10] ^= 1;
    EXPECT_FALSE(SingleRawBetpToDecodedOSP(frame.data(), n, &back, &length));
}

// ---- the Python peer -----------------------------------------------------------------------------------

TEST(BetpPeer, FramesWrittenInPythonAreReadAndOursVerifyThere) {
    bool ok = false;
    auto lines = codec_test::run_peer("betp_peer.py", "frames", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(lines.size(), 4u);
    std::vector<uint8_t> stream;
    for (const auto& l : lines) {
        // Each line has a label, a space and the frame in hex; what follows the first space is
        // decoded.
        auto frame = from_hex(l.substr(l.find(' ') + 1));
        stream.insert(stream.end(), frame.begin(), frame.end());
        stream.push_back(0x42);  // junk between frames
    }
    // A length-checking reader takes the length-checked frame, and refuses a CRC-32 frame
    // written without the length check.
    auto len_checked = from_hex(lines[1].substr(lines[1].find(' ') + 1));
    auto crc_only = from_hex(lines[0].substr(lines[0].find(' ') + 1));
    betp_unwrapped_t r;
    EXPECT_EQ(BETP_Unwrapper_Ex(len_checked.data(), uint32_t(len_checked.size()), 0x10000, &r, 2), 0);
    EXPECT_EQ(BETP_Unwrapper_Ex(crc_only.data(), uint32_t(crc_only.size()), 0x10000, &r, 2), BETP_ERR_LENGTH_CRC);

    g_deliveries.clear();
    betp_helper_t* h = betp_helper_create(OSP_DIR_OUTPUT, nullptr, record_message, 0);
    // Arbitrary chunks.
    for (size_t at = 0; at < stream.size(); at += 7) {
        size_t n = std::min<size_t>(7, stream.size() - at);
        betp_helper_rx(h, stream.data() + at, static_cast<uint32_t>(n), nullptr);
    }
    betp_helper_close(h);
    // Exactly four deliveries: the 0x42 bytes between the frames must neither produce a message
    // nor hide one.
    ASSERT_EQ(g_deliveries.size(), 4u);
    const auto* op = reinterpret_cast<const tBETP_COMMON_OPSTATE_tag*>(g_deliveries[0].data.data());
    EXPECT_EQ(op->hardware_id, 0x12345678u);
    EXPECT_EQ(op->chip_type, 5);
    EXPECT_EQ(g_deliveries[1].msgid, 0xFF51);
    EXPECT_EQ(g_deliveries[1].data, bytes({7}));
    EXPECT_EQ(g_deliveries[2].extra, 7);
    EXPECT_EQ(g_deliveries[2].data, bytes({0x3F, 1, 2, 3}));
    EXPECT_EQ(g_deliveries[3].proto, 4u);
    EXPECT_EQ(g_deliveries[3].data, bytes({'h', 'e', 'l', 'l', 'o'}));

    std::string args = "verify";
    std::mt19937 rng(3);
    int frames = 0;
    // Three modes, two sequence settings and four lengths give 24 frames, among them the empty
    // payload and one whose length needs two bytes.
    for (uint8_t mode : {0, 1, 2}) {
        // The four bytes of 0x01020304 all differ, so a wrong byte order cannot pass unnoticed.
        for (int32_t seq : {BETP_SEQ_NONE, 0x01020304}) {
            for (size_t len : {0, 1, 12, 300}) {
                std::vector<uint8_t> payload(len);
                for (auto& b : payload) b = uint8_t(rng());
                // The remainder keeps the protocol between 0 and 5, while the message id takes any
                // 16-bit value: framing does not depend on the catalogue.
                args += " " + to_hex(wrap(rng() % 6, mode, uint16_t(rng()), payload, seq));
                frames++;
            }
        }
    }
    auto verdicts = codec_test::run_peer("betp_peer.py", args, &ok);
    ASSERT_TRUE(ok);
    // The count is compared first, since the loop below would also pass on an empty list.
    ASSERT_EQ(verdicts.size(), size_t(frames));
    for (const auto& v : verdicts) EXPECT_EQ(v, "ok");
}

}  // namespace
