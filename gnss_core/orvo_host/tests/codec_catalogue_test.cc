// The message catalogue and the table-driven codec: catalogue shape and look-up, the codec's
// edge cases as one table, every row round-tripped from a random payload, and the generated
// structures checked against the codec's decoded layout and against Python's native layout.

#include "codec/codec_debug_log.h"
#include "codec/osp_catalogue.h"
#include "codec/osp_codec.h"
#include "codec/osp_layout_checks.h"
#include "codec/osp_messages.h"
#include "tests/codec_test_support.h"
#include "util/host/lal_opstate.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using codec_test::DebugLogCapture;

// These values are also the first index into lookupTableTable and lookupTableSize.
constexpr uint32_t kCommon = 0, kBootloader = 1, kOsp = 2, kTgt = 3;

// Packs protocol, SID and MID from the top down: BOOTLOADER 0/83 becomes 1 << 16 | 83 << 8 | 0 =
// 0x15300. The low 16 bits are the form getMessageStructure_proto takes.
uint32_t id(uint32_t proto, uint8_t mid, uint8_t sid) { return (proto << 16) | (uint32_t(sid) << 8) | mid; }

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

// The id goes in as the one asked for and holds afterwards what the decoder wrote back: the row's
// id on success, 0 after a refused count.
struct Decoded {
    int rc;
    uint32_t id;
    uint32_t length;
    std::vector<uint8_t> structure;  // exactly the row's layout size, so a write past it is caught
};

Decoded decode(unsigned direction, uint32_t combined, const std::vector<uint8_t>& payload) {
    // The look-up uses the decoder's own direction argument, so the buffer is sized for the row
    // that will be decoded.
    const msg_structure_t* row = getMessageStructure(combined, direction, nullptr);
    Decoded d{};
    // A size column of 0 gets the full 64 KiB, and an id without a row gets one byte, as nothing
    // should be written then. The 0xEE fill exposes padding or unused elements that the decoder
    // fails to clear.
    d.structure.assign(row ? (row->size ? row->size : 0x10000) : 1, 0xEE);
    d.id = combined;
    d.rc = KAXO_CODEC_OSP_Decode(direction, payload.data(), static_cast<uint32_t>(payload.size()), &d.id,
                                 d.structure.data(), &d.length);
    return d;
}

struct Encoded {
    int rc;
    std::vector<uint8_t> payload;
};

Encoded encode(unsigned direction, uint32_t combined, const void* structure, uint32_t length,
               uint32_t capacity = 0x10000) {
    Encoded e{};
    e.payload.assign(capacity, 0xEE);
    uint32_t n = 0;
    e.rc = KAXO_CODEC_OSP_Encode_Bounded(direction, combined, structure, length, e.payload.data(), capacity, &n);
    // n starts at 0, so an encode that fails without setting it yields an empty payload; the
    // refusal tests rely on this.
    e.payload.resize(n);
    return e;
}

// ---- catalogue ---------------------------------------------------------------------------------

TEST(Catalogue, RowCountsAndStrictOrderOfEveryTable) {
    // The columns are Input, Output and InOut, followed by a direction without a table. The row
    // sums 11, 44, 219 and 109 make the 383 checked at the end.
    const uint16_t expected[4][4] = {{4, 4, 3, 0}, {24, 18, 2, 0}, {83, 97, 39, 0}, {57, 43, 9, 0}};
    unsigned total = 0;
    for (unsigned p = 0; p < 4; p++) {
        EXPECT_EQ(lookupTableTable[p][3], nullptr);
        for (unsigned d = 0; d < 4; d++) {
            ASSERT_EQ(lookupTableSize[p][d], expected[p][d]) << p << " " << d;
            total += lookupTableSize[p][d];
            for (unsigned i = 0; i < lookupTableSize[p][d]; i++) {
                const msg_structure_t& r = lookupTableTable[p][d][i];
                EXPECT_EQ(r.protocol, p);
                if (i) {
                    const msg_structure_t& q = lookupTableTable[p][d][i - 1];
                    // Rows ascend by MID, then by SID, as in 5/0, 5/1, 6/0. The comparison is
                    // strict, so a duplicate id within one table fails too.
                    EXPECT_TRUE(q.MID < r.MID || (q.MID == r.MID && q.SID < r.SID)) << codec_test::describe(&r, d);
                }
                // Every row is found by its own table and by the any-direction look-up.
                EXPECT_EQ(getMessageStructureFromTable(r.MID, r.SID, lookupTableTable[p][d], lookupTableSize[p][d]), &r);
                uint8_t found = 9;
                // Only a hit is required here, not this very row: an id may stand in several
                // directions, and the any-direction look-up returns the first match.
                EXPECT_NE(getMessageStructure_proto(p, uint16_t(r.SID << 8 | r.MID), OSP_DIR_ANY, &found), nullptr);
            }
        }
    }
    EXPECT_EQ(total, 383u);
    EXPECT_STREQ(sha512_Protocols_xml_date, "2024-08-21 19:54:10.247886");
}

TEST(Catalogue, SizeColumnOfRowsOtherComponentsFill) {
    // The sizes include padding and the room for the largest count. COMMON 5/0 has its words at
    // offset 8, and 255 words of 4 bytes bring it to 1028; OSP 253/0 has 12 bytes before a
    // 280-byte text, which makes 292.
    struct Case { uint32_t proto; unsigned dir; uint8_t mid, sid; uint16_t size; };
    const Case cases[] = {
        {kCommon, 0, 5, 0, 1028},   {kCommon, 1, 8, 0, 236},     {kCommon, 1, 8, 1, 1032},
        {kCommon, 2, 1, 1, 12},     {kCommon, 0, 9, 0, 12},      {kBootloader, 0, 53, 80, 0},
        {kBootloader, 1, 130, 2, 0}, {kBootloader, 0, 66, 114, 1}, {kOsp, 1, 79, 255, 128},
        {kOsp, 1, 225, 42, 548},    {kOsp, 2, 253, 0, 292},      {kOsp, 2, 253, 1, 2120},
        {kOsp, 0, 101, 1, 20},      {kOsp, 2, 101, 4, 16},       {kOsp, 2, 128, 255, 28},
        {kOsp, 0, 220, 3, 32},      {kOsp, 2, 220, 4, 2},        {kOsp, 2, 228, 0, 52},
        {kOsp, 1, 80, 1, 24},       {kOsp, 0, 131, 2, 1},        {kTgt, 0, 3, 103, 1540},
        {kTgt, 0, 20, 2, 56},       {kTgt, 0, 20, 6, 776},       {kTgt, 1, 26, 1, 516},
        {kTgt, 2, 10, 135, 1024},   {kTgt, 0, 4, 108, 2048},
    };
    for (const Case& c : cases) {
        // Looks in one table directly, with no fallback to InOut, so the size belongs to exactly
        // the direction named in the case.
        const msg_structure_t* row = getMessageStructureFromTable(c.mid, c.sid, lookupTableTable[c.proto][c.dir],
                                                                 lookupTableSize[c.proto][c.dir]);
        ASSERT_NE(row, nullptr) << c.proto << " " << int(c.mid) << "/" << int(c.sid);
        EXPECT_EQ(row->size, c.size) << codec_test::describe(row, c.dir);
    }
}

TEST(Catalogue, LookUpDirectionsAndBadArguments) {
    uint8_t found = 9;
    // Direction 0 finds the op-state through the InOut fallback.
    EXPECT_NE(getMessageStructure_proto(kCommon, 0x0101, OSP_DIR_INPUT, &found), nullptr);
    EXPECT_EQ(found, OSP_DIR_INOUT);
    EXPECT_NE(getMessageStructure_proto(kCommon, 0x0005, OSP_DIR_INPUT, &found), nullptr);
    // The requested direction's own table comes before the InOut fallback.
    EXPECT_EQ(found, OSP_DIR_INPUT);
    // The fallback goes one way: asking for InOut does not search the Input table.
    EXPECT_EQ(getMessageStructure_proto(kCommon, 0x0005, OSP_DIR_INOUT, &found), nullptr);
    EXPECT_EQ(getMessageStructure_proto(kCommon, 0x0005, OSP_DIR_OUTPUT, &found), nullptr);
    // A miss writes the out parameter too: it held Input after the last hit and reads InOut now.
    EXPECT_EQ(found, OSP_DIR_INOUT);
    // Any direction stops at the first table that has the id: BOOTLOADER 0/83 Input.
    const msg_structure_t* row = getMessageStructure(id(kBootloader, 0, 83), OSP_DIR_ANY, &found);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(found, OSP_DIR_INPUT);
    EXPECT_EQ(row->size, 1);
    // The Output row with the same id has size 2 against 1 for Input, which tells the two apart.
    // The out parameter may be null.
    EXPECT_EQ(getMessageStructure(id(kBootloader, 0, 83), OSP_DIR_OUTPUT, nullptr)->size, 2);
    EXPECT_EQ(getMessageStructure(id(kCommon, 77, 77), OSP_DIR_ANY, &found), nullptr);
    EXPECT_EQ(found, OSP_DIR_INOUT);
    // Protocol 4 and, in the next check, direction 4 lie just past the tables' bounds and must
    // give null instead of an out-of-range read.
    EXPECT_EQ(getMessageStructure_proto(4, 0x0101, OSP_DIR_ANY, nullptr), nullptr);
    EXPECT_EQ(getMessageStructure_proto(kCommon, 0x0101, 4, nullptr), nullptr);
    EXPECT_EQ(getMessageStructureFromTable(1, 1, nullptr, 0), nullptr);
}

// ---- codec edge cases ----------------------------------------------------------------------------

TEST(Codec, EdgeCases) {
    DebugLogCapture log;
    // COMMON 5/0 with three words: 4 + 1 + 12 packed bytes, elements at offset 8.
    {
        common_poke_req_t s{};
        s.address = 0x11223344;
        s.word_count = 3;
        s.words[0] = 0xA1A2A3A4;
        s.words[1] = 0xB1B2B3B4;
        s.words[2] = 0xC1C2C3C4;
        s.words[3] = 0xDEADBEEF;  // unused elements are never read
        Encoded e = encode(OSP_DIR_INPUT, id(kCommon, 5, 0), &s, sizeof s);
        ASSERT_EQ(e.rc, 0);
        EXPECT_EQ(e.payload, bytes({0x44, 0x33, 0x22, 0x11, 3, 0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1, 0xC4,
                                    0xC3, 0xC2, 0xC1}));
        Decoded d = decode(OSP_DIR_INPUT, id(kCommon, 5, 0), e.payload);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.length, 1028u);
        // With the unused word cleared, s becomes the expected image: the marker in words[3] was
        // never sent, and the decoder had to overwrite its 0xEE fill with zero.
        s.words[3] = 0;
        EXPECT_EQ(memcmp(d.structure.data(), &s, sizeof s), 0);  // padding and unused elements zero
    }
    // COMMON 5/0 with no words: every element zero, the body walked once as a skipped element.
    {
        // Five bytes are the whole message here: the 4-byte address and a count of 0.
        Decoded d = decode(OSP_DIR_INPUT, id(kCommon, 5, 0), bytes({1, 2, 3, 4, 0}));
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.length, 1028u);
        std::vector<uint8_t> expected(1028, 0);
        expected[0] = 1, expected[1] = 2, expected[2] = 3, expected[3] = 4;
        EXPECT_EQ(d.structure, expected);
    }
    // A count above its maximum (TGT 26/1: uint16 count, maximum 512).
    {
        // Cleared so that lines from the earlier blocks cannot satisfy the checks below.
        log.clear();
        // The count is little-endian: 0x01 + 0x02 * 256 = 513, one above the maximum.
        std::vector<uint8_t> p = bytes({7, 0x01, 0x02});
        // All 513 elements are present, so the refusal comes from the limit and not from a short
        // payload.
        p.resize(3 + 513, 'x');
        Decoded d = decode(OSP_DIR_OUTPUT, id(kTgt, 26, 1), p);
        EXPECT_EQ(d.rc, OSP_ERR_BAD_COUNT);
        // After the error neither the id nor the length that was passed in survives.
        EXPECT_EQ(d.id, 0u);
        EXPECT_EQ(d.length, 0u);
        EXPECT_TRUE(log.contains("OSP CODEC: Bad count: 2 bytes at message definition index 1, count=513, max=512"));
        // The count sits at message offset 1 but structure offset 2, because the structure aligns
        // a 16-bit field after the single leading byte.
        EXPECT_TRUE(log.contains("OSP CODEC: struct offset: 2"));
        EXPECT_TRUE(log.contains("OSP CODEC: msg offset: 1"));
        EXPECT_TRUE(log.contains("Error decoding LC 3, MID 26, SID 1"));
        tgt_debug_text_t s{};
        s.byte_count = 513;
        // The encoder applies the same limit to the count it finds in the structure, which keeps
        // it from reading beyond the 512 elements.
        EXPECT_EQ(encode(OSP_DIR_OUTPUT, id(kTgt, 26, 1), &s, sizeof s).rc, OSP_ERR_BAD_COUNT);
    }
    // OSP 253/0 with a 10-character text: 21 payload bytes, 292 structure bytes.
    {
        std::vector<uint8_t> p = bytes({2, 6, 1, 0, 0, 0, 2, 0, 0, 0});
        for (char c : std::string("0123456789")) p.push_back(uint8_t(c));
        // The terminator travels with the text: 10 fixed bytes, 10 characters and the NUL make 21.
        p.push_back(0);
        ASSERT_EQ(p.size(), 21u);
        Decoded d = decode(OSP_DIR_ANY, id(kOsp, 253, 0), p);
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.length, 292u);
        const auto* r = reinterpret_cast<const osp_log_record_t*>(d.structure.data());
        // The ten fixed payload bytes take up 12 in the structure, the difference being padding.
        EXPECT_EQ(offsetof(osp_log_record_t, text), 12u);
        EXPECT_STREQ(r->text, "0123456789");
        // The NUL is at index 10; from 11 on, the rest of the field must be zero and not the 0xEE
        // fill.
        for (size_t i = 11; i < sizeof r->text; i++) ASSERT_EQ(r->text[i], 0) << i;
    }
    // A 280-character text without its NUL is cut to 279 characters and a NUL.
    {
        osp_log_record_t s{};
        // Fills the whole field, so no terminator is left for the encoder to find.
        memset(s.text, 'a', sizeof s.text);
        Encoded e = encode(OSP_DIR_INOUT, id(kOsp, 253, 0), &s, sizeof s);
        ASSERT_EQ(e.rc, 0);
        ASSERT_EQ(e.payload.size(), 10u + 280u);
        EXPECT_EQ(e.payload[10 + 278], 'a');
        EXPECT_EQ(e.payload[10 + 279], 0);
    }
    // A payload one byte short of the last scalar, and a structure one byte short.
    {
        // The row needs 12 bytes. The last field takes 4 from offset 8, which would end at 12 when
        // only 11 are given.
        log.clear();
        Decoded d = decode(OSP_DIR_INPUT, id(kCommon, 9, 0), std::vector<uint8_t>(11, 1));
        EXPECT_EQ(d.rc, OSP_ERR_OVERRUN);
        EXPECT_TRUE(log.contains("OSP CODEC: buffer overrun at idx 3"));
        EXPECT_TRUE(log.contains("OSP CODEC: tried to copy 4 bytes to message at offset 8"));
        common_blc_req_t s{};
        // The same shortfall on the other side: the payload has plenty of room, but the structure
        // is declared one byte too small.
        Encoded e = encode(OSP_DIR_INPUT, id(kCommon, 9, 0), &s, sizeof s - 1);
        EXPECT_EQ(e.rc, OSP_ERR_OVERRUN);
        // The fields before the last one still fitted, yet no partial payload is reported.
        EXPECT_TRUE(e.payload.empty());
        EXPECT_TRUE(log.contains("OSP CODEC: tried to copy 4 bytes to struct at offset 8"));
    }
    // The null row decodes any payload to length 0 and encodes to an empty payload.
    {
        // This row has 1 in its size column although it decodes to nothing, so d.length and the
        // column differ here.
        Decoded d = decode(OSP_DIR_INPUT, id(kBootloader, 66, 114), bytes({1, 2, 3}));
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.length, 0u);
        EXPECT_EQ(d.id, id(kBootloader, 66, 114));
        uint8_t one = 0;
        Encoded e = encode(OSP_DIR_INPUT, id(kBootloader, 66, 114), &one, 1);
        EXPECT_EQ(e.rc, 0);
        EXPECT_TRUE(e.payload.empty());
    }
    // Trailing bytes are ignored; the decoder writes the row's own id back (InOut fallback).
    {
        // The layout takes 12 of the 15 bytes and the three nines are left over. The row is in the
        // InOut table, although Output is asked for.
        Decoded d = decode(OSP_DIR_OUTPUT, id(kCommon, 1, 1), bytes({1, 0, 0, 0, 2, 0, 0, 0, 1, 5, 0, 0, 9, 9, 9}));
        ASSERT_EQ(d.rc, 0);
        EXPECT_EQ(d.length, 12u);
        EXPECT_EQ(d.id, id(kCommon, 1, 1));
        const auto* s = reinterpret_cast<const tBETP_COMMON_OPSTATE_tag*>(d.structure.data());
        EXPECT_EQ(s->enabled, 1);
        EXPECT_EQ(s->chip_type, 5);
    }
    // No row: protocol 4, direction 2 for an Input-only id.
    {
        log.clear();
        // The helper finds no row either and supplies a single byte, so the decoder has to give up
        // before it writes.
        Decoded d = decode(OSP_DIR_INOUT, id(kCommon, 5, 0), bytes({1, 2, 3, 4, 0}));
        EXPECT_EQ(d.rc, OSP_ERR_NO_MSGDEF);
        EXPECT_TRUE(log.contains("Error finding decoding msgdef for LC 0, MID 5, SID 0 dir:2"));
        uint8_t s[4] = {};
        EXPECT_EQ(encode(OSP_DIR_INPUT, id(4, 1, 1), s, 4).rc, OSP_ERR_NO_MSGDEF);
        EXPECT_TRUE(log.contains("Error finding encoding msgdef for LC 4, MID 1, SID 1"));
    }
}

TEST(Codec, LargestPayloadIsRefusedBeyondTheGivenCapacity) {
    // BOOTLOADER 53/80 at its maximum packs to 65535 bytes: more than a 64 KiB frame leaves.
    std::vector<uint8_t> s(0x10000, 0);
    // 0xFB + 0xFF * 256 = 65531. With the 4 bytes up to the end of the count this gives the 65535
    // bytes expected below.
    s[2] = 0xFB, s[3] = 0xFF;  // count 65531
    Encoded full = encode(OSP_DIR_INPUT, id(kBootloader, 53, 80), s.data(), 0x10000, 0x10000);
    ASSERT_EQ(full.rc, 0);
    EXPECT_EQ(full.payload.size(), 65535u);
    // The capacity is 65522 bytes, 13 fewer than the message needs.
    Encoded cut = encode(OSP_DIR_INPUT, id(kBootloader, 53, 80), s.data(), 0x10000, 0x10000 - 14);
    EXPECT_EQ(cut.rc, OSP_ERR_OVERRUN);
    // A message that does not fit is refused whole; the part that would have fitted is not
    // returned.
    EXPECT_TRUE(cut.payload.empty());
}

// Runs the engine over hand-written codes with the decoder's operations.
int decode_codes(const std::vector<uint8_t>& codes, const std::vector<uint8_t>& payload, uint32_t capacity,
                 uint32_t* length) {
    // The buffer is exactly as large as the capacity given to the engine, so a write beyond that
    // limit leaves the vector.
    std::vector<uint8_t> structure(capacity, 0);
    osp_codec_ctx_t ctx;
    // The context is cleared before the one field this helper needs is set, so the engine starts
    // without leftover state.
    memset(&ctx, 0, sizeof ctx);
    ctx.struct_capacity = capacity;
    *length = 0;
    uint32_t msg_length = static_cast<uint32_t>(payload.size());
    // The three callbacks choose the direction: message bytes are copied into the structure,
    // strings likewise, and padding is applied to the structure. The cast only meets the engine's
    // parameter type, as decoding takes the payload as its source.
    return ospCodec(&ctx, structure.data(), length, const_cast<uint8_t*>(payload.data()), &msg_length, codes.data(),
                    static_cast<uint32_t>(codes.size()), copyMsgToStruct, copyStringToStruct, padStructAndUpdateSize);
}

TEST(Codec, MalformedCodesAndFrameLimit) {
    DebugLogCapture log;
    uint32_t length = 0;
    EXPECT_EQ(decode_codes({0x03}, {1, 2, 3}, 16, &length), OSP_ERR_INVALID);
    EXPECT_TRUE(log.contains("OSP CODEC: Invalid message!"));
    log.clear();
    // 0x0B opens a nested structure and no 0x0C closes it, so the codes run out while a body is
    // still open.
    EXPECT_EQ(decode_codes({0x0B, 0x01}, {1}, 16, &length), OSP_ERR_INVALID);
    EXPECT_TRUE(log.contains("OSP CODEC: stuck in a loop at end of input!"));
    EXPECT_EQ(decode_codes({0x01, 0x0C}, {1}, 16, &length), OSP_ERR_INVALID);     // end outside a body
    EXPECT_EQ(decode_codes({0x09, 0x04, 0x00}, {1}, 16, &length), OSP_ERR_INVALID);  // parameters cut
    EXPECT_EQ(decode_codes({0x09, 0x04, 0x00, 0x03, 0x01, 0x0C}, {1}, 16, &length), OSP_ERR_INVALID);
    // A layout larger than the structure it may write is refused, not written.
    EXPECT_EQ(decode_codes({0x04, 0x04}, {1, 2, 3, 4, 5, 6, 7, 8}, 6, &length), OSP_ERR_OVERRUN);

    // Nine nested structures (ten frames) decode; a tenth nested one is refused.
    auto nested = [](int levels) {
        // Builds the opening codes, one 16-bit value and as many closing codes: nested(2) is 0B 0B
        // 02 0C 0C.
        std::vector<uint8_t> codes(size_t(levels), 0x0B);
        codes.push_back(0x02);
        codes.insert(codes.end(), size_t(levels), 0x0C);
        return codes;
    };
    // The outermost level takes a frame as well, so nine nested structures use all ten.
    EXPECT_EQ(decode_codes(nested(9), {0x34, 0x12}, 16, &length), 0);
    // Nesting adds nothing to the layout: the length is that of the single 16-bit value.
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(decode_codes(nested(10), {0x34, 0x12}, 16, &length), OSP_ERR_INVALID);
}

// ---- every row ---------------------------------------------------------------------------------------

TEST(Codec, EveryRowRoundTripsFromRandomPayloads) {
    // The fixed seed gives the same payloads in each run with the same rows, so a failure can be
    // repeated.
    std::mt19937 rng(20260817);
    for (const auto& r : codec_test::all_rows()) {
        const uint32_t combined = id(r.row->protocol, r.row->MID, r.row->SID);
        for (int round = 0; round < 4; round++) {
            // The payload must be one the encoder itself could produce, with counts in range,
            // terminated texts and no trailing bytes; otherwise the byte comparison below would
            // fail on a correct codec.
            std::vector<uint8_t> payload = codec_test::random_payload(r.row, rng);
            Decoded d = decode(r.direction, combined, payload);
            ASSERT_EQ(d.rc, 0) << codec_test::describe(r.row, r.direction);
            // The decoded length is that of the full layout, whatever counts the random payload
            // holds.
            ASSERT_EQ(d.length, osp_structure_layout_size(r.row)) << codec_test::describe(r.row, r.direction);
            Encoded e = encode(r.direction, combined, d.structure.data(), d.length);
            ASSERT_EQ(e.rc, 0) << codec_test::describe(r.row, r.direction);
            ASSERT_EQ(e.payload, payload) << codec_test::describe(r.row, r.direction);
            Decoded again = decode(r.direction, combined, e.payload);
            // Decoding twice compares the complete buffers, so padding and unused elements must
            // come out alike as well.
            ASSERT_EQ(again.structure, d.structure) << codec_test::describe(r.row, r.direction);
        }
    }
}

// ---- layouts against the compiler and against Python --------------------------------------------------

TEST(Layout, GeneratedStructuresMatchTheDecodedLayout) {
    // For each row a packed payload is built leaf by leaf and decoded, and then each field is
    // looked for at its listed offset. A field placed wrongly shows a neighbour's bytes.
    for (const auto& row : osp_layout_checks::kRows) {
        std::vector<uint8_t> payload;
        std::vector<std::vector<uint8_t>> expected;
        // Marker values run from 1 to 250 and start again, so a marker byte is never 0 and cannot
        // be mistaken for cleared padding.
        uint8_t next = 1;
        for (size_t i = 0; i < row.count; i++) {
            const auto& leaf = row.leaves[i];
            std::vector<uint8_t> field;
            if (leaf.kind == 1) {  // a count of one element
                // A little-endian 1 in the count's own width, so the body that follows appears
                // once in the payload.
                field.assign(leaf.width, 0);
                field[0] = 1;
            } else if (leaf.kind == 2) {
                // One letter and its NUL, the letter changing with the field's index so that
                // adjacent texts differ.
                field = {uint8_t('A' + i % 26), 0};
            } else {
                for (int b = 0; b < leaf.width; b++) {
                    field.push_back(next);
                    next = next == 250 ? 1 : uint8_t(next + 1);
                }
            }
            payload.insert(payload.end(), field.begin(), field.end());
            // Keeps the field's bytes apart from the payload, because the packed position and the
            // structure offset drift apart once padding comes in.
            expected.push_back(field);
        }
        Decoded d = decode(row.dir, id(row.proto, row.mid, row.sid), payload);
        ASSERT_EQ(d.rc, 0) << row.name;
        EXPECT_EQ(d.length, row.size) << row.name;
        const msg_structure_t* catalogue_row = getMessageStructureFromTable(
            row.mid, row.sid, lookupTableTable[row.proto][row.dir], lookupTableSize[row.proto][row.dir]);
        ASSERT_NE(catalogue_row, nullptr) << row.name;
        EXPECT_EQ(osp_structure_layout_size(catalogue_row), row.size) << row.name;  // the size column
        for (size_t i = 0; i < row.count; i++) {
            const auto& leaf = row.leaves[i];
            // Must stop the test before the memcmp, which would otherwise read past the decoded
            // buffer.
            ASSERT_LE(leaf.offset + expected[i].size(), d.structure.size()) << row.name;
            EXPECT_EQ(memcmp(d.structure.data() + leaf.offset, expected[i].data(), expected[i].size()), 0)
                << row.name << " field " << i << " at " << leaf.offset;
        }
    }
}

TEST(Layout, PythonNativeStructAgreesForRowsOtherComponentsFill) {
    // The script is run from the source tree, so the test needs that tree and /usr/bin/python3 on
    // the machine it runs on.
    const std::string script = std::string(VENDOR_SOURCE_DIR) + "/gnss_core/orvo_host/tests/catalogue_layout_peer.py";
    FILE* p = popen(("/usr/bin/python3 " + script).c_str(), "r");
    // popen reports only a failure to start the shell. A missing interpreter or script shows up in
    // the exit status that pclose returns.
    ASSERT_NE(p, nullptr);
    std::map<std::string, std::vector<size_t>> python;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        char name[64];
        int used = 0;
        // The width 63 leaves room for the NUL in name. %n stores how many characters were
        // consumed and is not counted in the result, so 1 means a name was read; blank lines are
        // skipped.
        if (sscanf(line, "%63s%n", name, &used) != 1) continue;
        std::vector<size_t> values;
        const char* at = line + used;
        unsigned long v;
        int n = 0;
        // Each pass reads one number and moves on by the characters it used, until the line has no
        // more. For "COMMON_9_0" the numbers start after used = 10 characters.
        while (sscanf(at, "%lu%n", &v, &n) == 1) {
            values.push_back(v);
            at += n;
        }
        python[name] = values;
    }
    // A script that fails midway ends the test here, before its partial output is compared.
    ASSERT_EQ(pclose(p), 0);
    // Each list starts with the structure's size, followed by offsets in the order in which the
    // script prints them, so a change on one side needs the same change on the other.
    const std::map<std::string, std::vector<size_t>> ours = {
        {"COMMON_9_0", {sizeof(common_blc_req_t), offsetof(common_blc_req_t, command), offsetof(common_blc_req_t, flags),
                        offsetof(common_blc_req_t, param1), offsetof(common_blc_req_t, param2)}},
        {"OSP_101_1", {sizeof(osp_pos_req_t), offsetof(osp_pos_req_t, field1), offsetof(osp_pos_req_t, field2),
                       offsetof(osp_pos_req_t, field3), offsetof(osp_pos_req_t, field4), offsetof(osp_pos_req_t, field5),
                       offsetof(osp_pos_req_t, field6), offsetof(osp_pos_req_t, field7), offsetof(osp_pos_req_t, field8),
                       offsetof(osp_pos_req_t, field9), offsetof(osp_pos_req_t, field10),
                       offsetof(osp_pos_req_t, field11)}},
        {"TGT_20_2", {sizeof(tgt_nlp_info_t), offsetof(tgt_nlp_info_t, flags), offsetof(tgt_nlp_info_t, latitude),
                      offsetof(tgt_nlp_info_t, longitude), offsetof(tgt_nlp_info_t, altitude),
                      offsetof(tgt_nlp_info_t, horizontal_accuracy), offsetof(tgt_nlp_info_t, vertical_accuracy),
                      offsetof(tgt_nlp_info_t, time), offsetof(tgt_nlp_info_t, time) + 4,
                      offsetof(tgt_nlp_info_t, status)}},
        {"TGT_20_6", {sizeof(tgt_wlan_info_t), offsetof(tgt_wlan_info_t, count), offsetof(tgt_wlan_info_t, entries),
                      sizeof(tgt_wlan_info_entries_t), offsetof(tgt_wlan_info_entries_t, rssi),
                      offsetof(tgt_wlan_info_entries_t, channel), offsetof(tgt_wlan_info_t, status)}},
    };
    // Compares the maps as a whole, so a row that only one side knows fails as surely as a
    // differing offset.
    EXPECT_EQ(python, ours);
    // Fixed sizes catch the case in which both sides change in the same way and still agree with
    // each other.
    EXPECT_EQ(python["COMMON_9_0"][0], 12u);
    EXPECT_EQ(python["OSP_101_1"][0], 20u);
    EXPECT_EQ(python["TGT_20_2"][0], 56u);
    EXPECT_EQ(python["TGT_20_6"][0], 776u);
}

}  // namespace
