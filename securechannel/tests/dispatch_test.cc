// securechannel: the dispatcher over the command table. The expected rows below are written
// from the command list, independently of the table: which codes exist, which record fields
// each handler receives, where each result lands and that nothing else in the record changes.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/base/cmd_record.h"
#include "core/base/cmd_table.h"
#include "core/entry/dispatch.h"
#include "tests/tvk_test_util.h"

namespace {

using Record = std::vector<uint8_t>;

// What a handler is handed: 'I' the id at +4, 'P' a pointer to the field at `off`, 'N' a null
// pointer, 'V' the word at `off` by value, 'W' a pointer to a word that starts as the one at
// `off` and is written back there, 'L' the 128-word list at `off`, 'C' the constant `off`.
struct Arg {
    char kind;
    uint32_t off = 0;
};

struct Expect {
    uint32_t code;
    uint32_t result;
    std::vector<Arg> args;  // empty for whole-record handlers, which get the record itself
};

const std::vector<Arg> kData = {{'I'}, {'P', 8}, {'W', 8200}, {'P', 8204}, {'W', 16396}};
std::vector<Arg> data_iv(uint32_t flag) {
    auto a = kData;
    a.push_back({'P', 16400});
    a.push_back({'C', flag});
    return a;
}
const std::vector<Arg> kWrap = {{'I'}, {'P', 8}, {'V', 8200}, {'P', 16420}, {'V', 16484}, {'P', 8204}, {'W', 16396}};
const std::vector<Arg> kCreate = {{'P', 8}, {'P', 136}, {'P', 264}};
const std::vector<Arg> kOpCreate = {{'I'}, {'V', 8}, {'L', 12}, {'V', 524}};
const std::vector<Arg> kId = {{'I'}};
std::vector<Arg> id_ptr(uint32_t a) { return {{'I'}, {'P', a}}; }
std::vector<Arg> id_ptr2(uint32_t a, uint32_t b) { return {{'I'}, {'P', a}, {'P', b}}; }

const std::vector<Expect> kUnpacked = {
    {0x010, 360, kCreate},           {0x020, 360, kCreate},           {0x030, 8, kId},
    {0x040, 80, id_ptr(8)},          {0x050, 180, id_ptr2(8, 78)},    {0x060, 148, id_ptr2(8, 110)},
    {0x070, 44, id_ptr(8)},          {0x080, 16, id_ptr(8)},          {0x090, 104, kId},
    {0x100, 80, {{'I'}, {'P', 12}, {'V', 8}}},
    {0x110, 180, {{'I'}, {'P', 8}, {'P', 80}, {'W', 76}}},
    {0x120, 148, id_ptr2(8, 110)},   {0x130, 44, id_ptr(8)},          {0x140, 528, kOpCreate},
    {0x150, 8, kId},                 {0x160, 16416, data_iv(0)},      {0x165, 16416, data_iv(1)},
    {0x170, 16416, data_iv(0)},      {0x175, 16416, data_iv(1)},      {0x210, 360, kCreate},
    {0x220, 360, kCreate},           {0x230, 8, kId},                 {0x240, 80, id_ptr(12)},
    {0x250, 144, id_ptr(8)},         {0x260, 344, id_ptr2(8, 144)},   {0x270, 276, id_ptr2(8, 208)},
    {0x280, 76, id_ptr(8)},          {0x290, 16, id_ptr(8)},          {0x291, 40, kId},
    {0x300, 104, kId},               {0x310, 148, {{'I'}, {'P', 12}, {'V', 8}}},
    {0x320, 348, {{'I'}, {'P', 8}, {'P', 148}, {'W', 144}}},
    {0x330, 276, id_ptr2(8, 208)},   {0x340, 76, id_ptr(8)},          {0x350, 528, kOpCreate},
    {0x360, 8, kId},                 {0x370, 16416, kData},           {0x373, 16416, kData},
    {0x374, 16416, id_ptr(8204)},    {0x375, 16416, kData},           {0x376, 16416, kData},
    {0x380, 16416, kData},           {0x383, 16416, kData},           {0x384, 16416, id_ptr(8)},
    {0x385, 16416, kData},           {0x386, 16416, kData},           {0x390, 16416, id_ptr(8204)},
    {0x391, 16416, kData},           {0x392, 16416, kData},           {0x400, 16416, id_ptr(8)},
    {0x401, 16416, kData},           {0x402, 16416, kData},
    {0x420, 76, {{'I'}, {'P', 12}, {'V', 8}}},
    {0x421, 76, {{'I'}, {'P', 12}, {'V', 8}}},
    {0x430, 16416, kWrap},           {0x440, 16416, kWrap},           {0x450, 16416, kData},
    {0x460, 16416, kData},           {0x470, 16416, id_ptr(8204)},    {0x471, 16416, kData},
    {0x472, 16416, kData},           {0x480, 16416, id_ptr(8)},       {0x481, 16416, kData},
    {0x482, 16416, kData},           {0x800, 8, {{'P', 4}}},          {0x810, 28, id_ptr2(8, 10)},
    {0x820, 28, id_ptr2(8, 10)},     {0x830, 28, id_ptr2(8, 10)},     {0x840, 28, id_ptr2(8, 10)},
};

// Whole-record commands and the result word each of them writes.
struct WholeRecord {
    uint32_t code;
    uint32_t result;
};
const std::vector<WholeRecord> kWholeRecord = {
    {0x483, 16416}, {0x50B, 76},  {0x50D, 136},   {0x50E, 168},   {0x50F, 72},    {0x510, 144},   {0x511, 340},
    {0x512, 272},   {0x513, 72},  {0x514, 108},   {0x515, 76},    {0x516, 40},    {0x600, 372},   {0x601, 372},
    {0x602, 8},     {0x603, 96},  {0x604, 156},   {0x605, 208},   {0x606, 40},    {0x607, 372},   {0x608, 372},
    {0x609, 8},     {0x60A, 76},  {0x60B, 340},   {0x60C, 72},    {0x60D, 208},   {0x60E, 272},   {0x630, 92},
    {0x710, 532},   {0x711, 532}, {0x712, 8},     {0x713, 80},    {0x714, 80},    {0x715, 76},    {0x720, 144},
    {0x721, 272},   {0x722, 144}, {0x723, 24},    {0x724, 72},    {0x725, 88},    {0x726, 40},    {0x727, 76},
    {0x728, 172},   {0x729, 172}, {0x72A, 40},    {0x731, 536},   {0x732, 536},   {0x733, 456},
};

std::set<uint32_t> all_codes() {
    std::set<uint32_t> codes;
    for (const auto& e : kUnpacked) codes.insert(e.code);
    for (const auto& e : kWholeRecord) codes.insert(e.code);
    for (uint32_t c = 0x610; c <= 0x62E; ++c) codes.insert(c);  // data commands on channels
    return codes;
}

// ---- Recording handlers: one per shape, each notes what it was handed ---------------------

struct Seen {
    char kind;
    int64_t value;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> g_seen;
const uint8_t* g_rec = nullptr;
int32_t g_return = 0x7E57;
const uint8_t* g_value = nullptr;  // what the export and binding recorders return
bool g_override_out_len = false;
uint32_t g_out_len = 0;
uint32_t g_words_written = 0;

constexpr uint32_t kWriteBack = 0xB0000000u;

void see_ptr(const void* p) {
    if (p == nullptr) {
        g_seen.push_back({'N', 0});
    } else {
        g_seen.push_back({'P', static_cast<const uint8_t*>(p) - g_rec});
    }
}
void see_val(int64_t v) { g_seen.push_back({'V', v}); }
void see_word(uint32_t* w) {
    g_seen.push_back({'W', *w});
    *w = kWriteBack + ++g_words_written;
}

int32_t r_record(uint8_t* rec) { see_ptr(rec); return g_return; }
int32_t r_create(const char* s, const char* c, const uint8_t* blob) { see_ptr(s); see_ptr(c); see_ptr(blob); return g_return; }
int32_t r_id(int32_t id) { see_val(id); return g_return; }
int32_t r_id_in(int32_t id, const uint8_t* in) { see_val(id); see_ptr(in); return g_return; }
int32_t r_id_out(int32_t id, uint8_t* out) { see_val(id); see_ptr(out); return g_return; }
int32_t r_id_in_out(int32_t id, const uint8_t* in, uint8_t* out) { see_val(id); see_ptr(in); see_ptr(out); return g_return; }
int32_t r_id_in_out_flag(int32_t id, const uint8_t* in, uint8_t* out, uint32_t* flag) {
    see_val(id); see_ptr(in); see_ptr(out); see_word(flag); return g_return;
}
int32_t r_id_out_value(int32_t id, uint8_t* out, uint32_t v) { see_val(id); see_ptr(out); see_val(v); return g_return; }
int32_t r_id_in_value(int32_t id, const uint8_t* in, uint32_t v) { see_val(id); see_ptr(in); see_val(v); return g_return; }
int32_t r_tag_salt(int32_t id, const uint8_t* tag, const uint8_t* salt) { see_val(id); see_ptr(tag); see_ptr(salt); return g_return; }
int32_t r_out(uint8_t* out) { see_ptr(out); return g_return; }
int32_t r_op_create(int32_t id, uint32_t usage, const uint32_t* words, uint32_t count) {
    see_val(id); see_val(usage); see_val(words[0]); see_val(words[127]); see_val(count); return g_return;
}
const uint8_t* r_value(int32_t id) { see_val(id); return g_value; }
int32_t r_data(int32_t id, const uint8_t* in, uint32_t* in_len, uint8_t* out, uint32_t* out_len) {
    see_val(id); see_ptr(in); see_word(in_len); see_ptr(out); see_word(out_len);
    if (g_override_out_len) *out_len = g_out_len;
    return g_return;
}
int32_t r_data_iv(int32_t id, const uint8_t* in, uint32_t* in_len, uint8_t* out, uint32_t* out_len, uint8_t* iv, uint32_t flag) {
    r_data(id, in, in_len, out, out_len); see_ptr(iv); see_val(flag); return g_return;
}
int32_t r_wrap(int32_t id, const uint8_t* in, uint32_t in_len, char* target, uint32_t target_len, uint8_t* out, uint32_t* out_len) {
    see_val(id); see_ptr(in); see_val(in_len); see_ptr(target); see_val(target_len); see_ptr(out); see_word(out_len);
    return g_return;
}

std::vector<cmd_entry> recording_table() {
    size_t count = 0;
    const cmd_entry* real = cmd_table(&count);
    std::vector<cmd_entry> rows(real, real + count);
    for (auto& r : rows) {
        switch (r.shape) {
            case CMD_SHAPE_RECORD: r.handler.record = r_record; break;
            case CMD_SHAPE_CREATE: r.handler.create = r_create; break;
            case CMD_SHAPE_ID: r.handler.id = r_id; break;
            case CMD_SHAPE_ID_IN: r.handler.id_in = r_id_in; break;
            case CMD_SHAPE_ID_OUT: r.handler.id_out = r_id_out; break;
            case CMD_SHAPE_ID_IN_OUT: r.handler.id_in_out = r_id_in_out; break;
            case CMD_SHAPE_ID_IN_OUT_FLAG: r.handler.id_in_out_flag = r_id_in_out_flag; break;
            case CMD_SHAPE_ID_OUT_VALUE: r.handler.id_out_value = r_id_out_value; break;
            case CMD_SHAPE_ID_IN_VALUE: r.handler.id_in_value = r_id_in_value; break;
            case CMD_SHAPE_TAG_SALT: r.handler.tag_salt = r_tag_salt; break;
            case CMD_SHAPE_OUT: r.handler.out = r_out; break;
            case CMD_SHAPE_OP_CREATE: r.handler.op_create = r_op_create; break;
            case CMD_SHAPE_EXPORT:
            case CMD_SHAPE_BINDING: r.handler.value = r_value; break;
            case CMD_SHAPE_DATA:
            case CMD_SHAPE_DATA_MARKER: r.handler.data = r_data; break;
            case CMD_SHAPE_DATA_IV: r.handler.data_iv = r_data_iv; break;
            case CMD_SHAPE_WRAP: r.handler.wrap = r_wrap; break;
        }
    }
    return rows;
}

// A record whose every word differs from its neighbours, with the code and a positive id.
Record patterned(uint32_t code) {
    Record rec(CMD_RECORD_SIZE);
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i * 7 + 3);
    rec_put_u32(rec.data(), REC_CODE, code);
    rec_put_i32(rec.data(), REC_ID, 0x11223344);
    return rec;
}

class TvkDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        table_ = recording_table();
        g_seen.clear();
        g_return = 0x7E57;
        g_value = nullptr;
        g_override_out_len = false;
        g_words_written = 0;
    }
    int dispatch(Record& rec) {
        g_rec = rec.data();
        g_seen.clear();
        g_words_written = 0;
        return ta_dispatch_with(table_.data(), table_.size(), rec.data());
    }
    std::vector<cmd_entry> table_;
    platform::log::Capture quiet_;
};

// Every code from 0 to 0xFFF, and some with high bits set: exactly the 148 are commands. An
// unknown code gives -20 and the record comes back byte for byte; a known one reaches the
// application's handler: a stub returns 0 and leaves the record alone.
// Whole-record handlers that have replaced their stubs: the second-generation contexts.
bool landed_record_handler(uint32_t code) {
    return (code >= 0x50B && code <= 0x516 && code != 0x50C) || (code >= 0x607 && code <= 0x60E) ||
           (code >= 0x731 && code <= 0x733) || (code >= 0x600 && code <= 0x606) || code == 0x630 ||
           (code >= 0x710 && code <= 0x715) || (code >= 0x720 && code <= 0x72A);
}

// Unpacked handlers that have replaced their stubs: the first-generation pairings.
bool landed_pair_v1_handler(uint32_t code) {
    return (code >= 0x010 && code <= 0x175) || (code >= 0x800 && code <= 0x840);
}

// Second-generation pairing handlers that have replaced their stubs: on this record (an id that
// names nothing, a blob that opens nowhere) they refuse, with result words of their own.
bool landed_pair_v2_handler(uint32_t code) {
    return code >= 0x210 && code <= 0x340;
}
// Data commands of channels and second-generation operations: on this record (a handle that
// names nothing, lengths far out of range) they refuse with status words of their own.
bool landed_data_handler(uint32_t code) {
    return (code >= 0x350 && code <= 0x482) || (code >= 0x610 && code <= 0x62E);
}
void copy_pair_results(const cmd_entry& row, const Record& rec, Record& want) {
    auto copy = [&](uint32_t at) { rec_put_i32(want.data(), at, rec_get_i32(rec.data(), at)); };
    copy(row.result);
    if (row.shape == CMD_SHAPE_CREATE) copy(row.result + 4);
    if (row.shape == CMD_SHAPE_ID_IN_OUT_FLAG) copy(row.f3);
}

TEST_F(TvkDispatch, ExactlyTheCommandCodesAreRecognised) {
    const std::set<uint32_t> expected = all_codes();
    ASSERT_EQ(expected.size(), CMD_COUNT);
    std::vector<uint32_t> codes;
    for (uint32_t c = 0; c <= 0xFFF; ++c) codes.push_back(c);
    for (uint32_t c : {0x1010u, 0x10010u, 0x80000010u, 0x80000483u, 0xFFFFFFFFu, 0x00010610u}) codes.push_back(c);
    for (uint32_t code : codes) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        bool known = expected.count(code) != 0;
        ASSERT_EQ(cmd_lookup(code) != nullptr, known);
        Record rec = patterned(code);
        const Record sent = rec;
        ASSERT_EQ(ta_dispatch_command(rec.data()), known ? 1 : -20);
        if (!known) {
            ASSERT_EQ(rec, sent);
            continue;
        }
        // The stubs: a result of 0 where the dispatcher stores one, nothing else.
        Record want = sent;
        const cmd_entry* row = cmd_lookup(code);
        switch (row->shape) {
            case CMD_SHAPE_RECORD:
                // Handlers that have landed write their own result word (its values are their
                // own tests' business); the rest of the record stays as sent.
                if (code == CMD_WRAP_SELFTEST || landed_record_handler(code)) {
                    rec_put_i32(want.data(), row->result, rec_get_i32(rec.data(), row->result));
                }
                // The create and open commands also report the id they made, or 0.
                if (code == 0x607 || code == 0x608 || code == 0x731 || code == 0x732 || code == 0x600 ||
                    code == 0x601) {
                    rec_put_i32(want.data(), REC_ID, rec_get_i32(rec.data(), REC_ID));
                }
                // Channel registration and the handshake report a handle (0 on failure), and the
                // handshake the type of the message it makes (3 on failure).
                if (code == 0x710 || code == 0x711 || code == 0x720 || code == 0x721) {
                    rec_put_i32(want.data(), 8, rec_get_i32(rec.data(), 8));
                }
                if (code == 0x720 || code == 0x721) {
                    const uint32_t type_at = code == 0x720 ? 12 : 142;
                    std::memcpy(want.data() + type_at, rec.data() + type_at, 2);
                }
                break;
            case CMD_SHAPE_EXPORT: rec_put_i32(want.data(), row->result, -500); break;
            case CMD_SHAPE_BINDING: rec_put_i32(want.data(), row->result, -260); break;
            case CMD_SHAPE_CREATE: rec_put_i32(want.data(), row->result + 4, 0); [[fallthrough]];
            default: rec_put_i32(want.data(), row->result, 0); break;
        }
        if (landed_pair_v2_handler(code) || landed_data_handler(code)) copy_pair_results(*row, rec, want);
        // A landed pairing handler stores its own result (and a create its status beside it),
        // 0x800 its two random bytes and 0x110 its re-key flag; their values are their own
        // tests' business.
        if (landed_pair_v1_handler(code)) {
            rec_put_i32(want.data(), row->result, rec_get_i32(rec.data(), row->result));
            if (row->shape == CMD_SHAPE_CREATE) {
                rec_put_i32(want.data(), row->result + 4, rec_get_i32(rec.data(), row->result + 4));
            }
            if (code == 0x800) std::memcpy(want.data() + 4, rec.data() + 4, 2);
            if (code == 0x110) rec_put_i32(want.data(), 76, rec_get_i32(rec.data(), 76));
        }
        ASSERT_EQ(rec, want);
    }
}

TEST_F(TvkDispatch, EveryRowPassesItsFieldsAndStoresItsResult) {
    static const uint8_t blob[96] = {9, 8, 7, 6, 5};
    g_value = blob;
    for (const Expect& e : kUnpacked) {
        SCOPED_TRACE(testing::Message() << std::hex << e.code);
        Record rec = patterned(e.code);
        const Record sent = rec;
        ASSERT_EQ(dispatch(rec), 1);

        std::vector<Seen> want_seen;
        Record want = sent;
        uint32_t written = 0;
        for (const Arg& a : e.args) {
            switch (a.kind) {
                case 'I': want_seen.push_back({'V', rec_get_i32(sent.data(), REC_ID)}); break;
                case 'P': want_seen.push_back({'P', a.off}); break;
                case 'V': want_seen.push_back({'V', rec_get_u32(sent.data(), a.off)}); break;
                case 'C': want_seen.push_back({'V', a.off}); break;
                case 'L':
                    want_seen.push_back({'V', rec_get_u32(sent.data(), a.off)});
                    want_seen.push_back({'V', rec_get_u32(sent.data(), a.off + 4 * 127)});
                    break;
                case 'W':
                    want_seen.push_back({'W', rec_get_u32(sent.data(), a.off)});
                    rec_put_u32(want.data(), a.off, kWriteBack + ++written);
                    break;
            }
        }
        EXPECT_EQ(g_seen, want_seen);

        const cmd_entry* row = cmd_lookup(e.code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->result, e.result);
        if (row->shape == CMD_SHAPE_EXPORT || row->shape == CMD_SHAPE_BINDING) {
            uint32_t size = row->shape == CMD_SHAPE_EXPORT ? 96 : 32;
            std::memcpy(want.data() + 8, blob, size);
            rec_put_i32(want.data(), e.result, 1);
        } else {
            rec_put_i32(want.data(), e.result, g_return);
        }
        if (row->shape == CMD_SHAPE_CREATE) rec_put_i32(want.data(), e.result + 4, 1);
        EXPECT_EQ(rec, want) << "only the result and the written-back fields change";
    }
    for (const WholeRecord& e : kWholeRecord) {
        SCOPED_TRACE(testing::Message() << std::hex << e.code);
        const cmd_entry* row = cmd_lookup(e.code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->shape, CMD_SHAPE_RECORD);
        EXPECT_EQ(row->result, e.result);
        Record rec = patterned(e.code);
        const Record sent = rec;
        ASSERT_EQ(dispatch(rec), 1);
        EXPECT_EQ(g_seen, (std::vector<Seen>{{'P', 0}}));
        EXPECT_EQ(rec, sent);
    }
    for (uint32_t code = 0x610; code <= 0x62E; ++code) {
        const cmd_entry* row = cmd_lookup(code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->shape, CMD_SHAPE_RECORD);
        EXPECT_EQ(row->result, 16416u);
    }
}

// The create commands pass the blob only when it is not all zero, and +364 says 1 for a new id.
TEST_F(TvkDispatch, CreateBlobAndSecondResultWord) {
    for (uint32_t code : {0x010u, 0x020u, 0x210u, 0x220u}) {
        for (int32_t returned : {5, 1, 0, -3}) {
            for (bool with_blob : {false, true}) {
                SCOPED_TRACE(testing::Message() << std::hex << code << std::dec << " " << returned << " " << with_blob);
                Record rec = patterned(code);
                std::memset(rec.data() + 264, 0, 96);
                if (with_blob) rec[264 + 95] = 1;
                g_return = returned;
                ASSERT_EQ(dispatch(rec), 1);
                ASSERT_EQ(g_seen.size(), 3u);
                EXPECT_EQ(g_seen[2], (with_blob ? Seen{'P', 264} : Seen{'N', 0}));
                EXPECT_EQ(rec_get_i32(rec.data(), 360), returned);
                EXPECT_EQ(rec_get_i32(rec.data(), 364), returned >= 1 ? 1 : returned);
            }
        }
    }
}

// Nothing returned: export gives -500 at +104, binding -260 at +40; +8 stays as sent.
TEST_F(TvkDispatch, ExportAndBindingWithoutAValue) {
    struct {
        uint32_t code, result;
        int32_t code_written;
    } cases[] = {{0x090, 104, -500}, {0x300, 104, -500}, {0x291, 40, -260}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        Record rec = patterned(c.code);
        Record want = rec;
        ASSERT_EQ(dispatch(rec), 1);
        rec_put_i32(want.data(), c.result, c.code_written);
        EXPECT_EQ(rec, want);
    }
}

// 0x460 clears the output for the length the handler reports when it refuses a plaintext that
// carries the wrap marker (-27), never past the output field; other results leave it alone.
TEST_F(TvkDispatch, WrapMarkerRefusalClearsTheReportedOutput) {
    struct {
        int32_t returned;
        uint32_t out_len;
        uint32_t cleared;
    } cases[] = {{-27, 100, 100}, {-27, 0, 0}, {-27, 8192, 8192}, {-27, 0xFFFFFFFFu, 8192}, {-26, 100, 0}, {1, 100, 0}};
    g_override_out_len = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.returned << " " << c.out_len);
        g_return = c.returned;
        g_out_len = c.out_len;
        Record rec = patterned(0x460);
        Record want = rec;
        ASSERT_EQ(dispatch(rec), 1);
        rec_put_i32(want.data(), DOP_STATUS, c.returned);
        rec_put_u32(want.data(), DOP_INPUT_LEN, kWriteBack + 1);
        rec_put_u32(want.data(), DOP_OUTPUT_LEN, c.out_len);
        std::memset(want.data() + DOP_OUTPUT, 0, c.cleared);
        EXPECT_EQ(rec, want);
    }
    // Another data command keeps its output whatever it returns.
    g_return = -27;
    g_out_len = 100;
    Record rec = patterned(0x450);
    const Record sent = rec;
    ASSERT_EQ(dispatch(rec), 1);
    EXPECT_TRUE(std::equal(rec.begin() + DOP_OUTPUT, rec.begin() + DOP_OUTPUT + 100, sent.begin() + DOP_OUTPUT));
}

// The create commands note the two words behind their result field before the handler runs;
// other commands leave the trailer as it is.
TEST_F(TvkDispatch, TrailerWords) {
    struct {
        uint32_t code, offset;
    } creates[] = {{0x010, 368}, {0x020, 368}, {0x210, 368}, {0x220, 368}, {0x600, 376},
                   {0x601, 376}, {0x607, 376}, {0x608, 376}, {0x731, 540}, {0x732, 540}};
    for (const auto& c : creates) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        cmd_trailer_set(-1, -2);
        Record rec = patterned(c.code);
        rec_put_i32(rec.data(), c.offset, 5);
        rec_put_i32(rec.data(), c.offset + 4, 6);
        ASSERT_EQ(ta_dispatch_command(rec.data()), 1);
        int32_t first = 0, second = 0;
        cmd_trailer_get(&first, &second);
        EXPECT_EQ(first, 5);
        EXPECT_EQ(second, 6);
        // A command that creates nothing, and an unknown code, leave them.
        for (uint32_t other : {0x030u, 0x602u, 0x733u, 0x60Fu}) {
            Record r = patterned(other);
            ta_dispatch_command(r.data());
        }
        cmd_trailer_get(&first, &second);
        EXPECT_EQ(first, 5);
        EXPECT_EQ(second, 6);
    }
    int32_t kept = 42;
    cmd_trailer_get(&kept, nullptr);
    EXPECT_EQ(kept, 42);
    cmd_trailer_set(-1, -2);
}

}  // namespace

// Every command has its handler: none is a stand-in that returns 0 and leaves the record alone.
// On this record (handles and ids that name nothing, lengths far out of range) each handler
// either changes the record beyond the result word a stand-in would get, or refuses with an
// error record in the log.
TEST(TvkDispatchHandlers, NoCommandIsAStandIn) {
    size_t count = 0;
    const cmd_entry* rows = cmd_table(&count);
    ASSERT_EQ(count, CMD_COUNT);
    for (size_t i = 0; i < count; ++i) {
        const cmd_entry& row = rows[i];
        SCOPED_TRACE(testing::Message() << std::hex << row.code << " " << row.constant);
        Record rec = patterned(row.code);
        Record stand_in = rec;
        if (row.shape != CMD_SHAPE_RECORD) rec_put_i32(stand_in.data(), row.result, 0);
        if (row.shape == CMD_SHAPE_CREATE) rec_put_i32(stand_in.data(), row.result + 4, 0);
        platform::log::Capture capture;
        ASSERT_EQ(ta_dispatch_command(rec.data()), 1);
        bool refused = false;
        for (const std::string& line : tvktest::console_lines(capture)) refused |= line.find("TVK_E") != std::string::npos;
        EXPECT_TRUE(refused || rec != stand_in);
    }
}
