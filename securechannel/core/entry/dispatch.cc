// securechannel: dispatch by code. The pairing families are unpacked here from their table row;
// every other family gets the record and reads its own fields.
#include "core/entry/dispatch.h"

#include <cstring>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/base/status.h"

namespace {

constexpr uint32_t kSealedBlobSize = 96;
constexpr uint32_t kBindingSize = 32;
// 512 bytes, copied to the stack for each operation create.
constexpr uint32_t kOpWordCount = 128;

// The two words behind a create command's result field, as the last create left them.
int32_t cmd_trailer[2] = {-1, -2};

// Where the create commands keep the two words behind their result field.
struct trailer_row {
    uint32_t code;
    uint32_t offset;
};
// The offset is that of the first word; the second lies 4 bytes behind it. A code without a row
// leaves the remembered pair as it was.
constexpr trailer_row kTrailerRows[] = {
    {CMD_PAIR1_CREATE_SERVER, 368}, {CMD_PAIR1_CREATE_CLIENT, 368}, {CMD_PAIR2_CREATE_SERVER, 368},
    {CMD_PAIR2_CREATE_CLIENT, 368}, {CMD_AUTH1_CREATE_SERVER, 376}, {CMD_AUTH1_CREATE_CLIENT, 376},
    {CMD_AUTH2_CREATE_SERVER, 376}, {CMD_AUTH2_CREATE_CLIENT, 376}, {CMD_AUTH2_OPEN_SERVER, 540},
    {CMD_AUTH2_OPEN_CLIENT, 540},
};

// Tells an absent sealed blob from a present one. A length of 0 counts as all zero.
bool all_zero(const uint8_t* bytes, uint32_t n) {
    uint8_t any = 0;
    for (uint32_t i = 0; i < n; ++i) any |= bytes[i];
    return any == 0;
}

// The data form: both length words go in and come back as the handler left them.
int32_t call_data(const cmd_entry& e, uint8_t* rec, int32_t id) {
    // The handler works on local copies of the lengths, and both are written back whatever the
    // status, so a failing handler also decides what the client reads there.
    uint32_t in_len = rec_get_u32(rec, DOP_INPUT_LEN);
    uint32_t out_len = rec_get_u32(rec, DOP_OUTPUT_LEN);
    int32_t result;
    if (e.shape == CMD_SHAPE_DATA_IV) {
        // Here f3 is handed over as a plain number from the row. In the shapes below that use it,
        // f3 is an offset into the record.
        result = e.handler.data_iv(id, rec + DOP_INPUT, &in_len, rec + DOP_OUTPUT, &out_len, rec + DOP_IV, e.f3);
    } else {
        result = e.handler.data(id, rec + DOP_INPUT, &in_len, rec + DOP_OUTPUT, &out_len);
    }
    rec_put_i32(rec, e.result, result);
    rec_put_u32(rec, DOP_INPUT_LEN, in_len);
    rec_put_u32(rec, DOP_OUTPUT_LEN, out_len);
    // A plaintext refused for its wrap marker must not reach the client. The reported length
    // is the handler's and may be anything: the clearing stays inside the output field.
    if (e.shape == CMD_SHAPE_DATA_MARKER && result == ST_MARKER_REFUSED) {
        std::memset(rec + DOP_OUTPUT, 0, out_len < DOP_DATA_SIZE ? out_len : DOP_DATA_SIZE);
    }
    return result;
}

// The shape selects which handler member is called, and it must be the one the row was initialised
// with. By convention f1 is the offset of an input, f2 mostly that of an output. The offsets are
// used unchecked: cmd_table.cc proves them at compile time for the built-in table, not for one
// passed to ta_dispatch_with.
void unpack_and_call(const cmd_entry& e, uint8_t* rec) {
    const int32_t id = rec_get_i32(rec, REC_ID);
    switch (e.shape) {
        case CMD_SHAPE_RECORD:
            e.handler.record(rec);
            return;
        case CMD_SHAPE_CREATE: {
            // A blob field of zeros means that none was sent, and the handler gets null in its
            // place.
            const uint8_t* blob = all_zero(rec + e.f3, kSealedBlobSize) ? nullptr : rec + e.f3;
            int32_t result = e.handler.create(reinterpret_cast<const char*>(rec + e.f1),
                                              reinterpret_cast<const char*>(rec + e.f2), blob);
            rec_put_i32(rec, e.result, result);
            // The first word keeps the handler's value, the second reduces it to a status: 7 gives
            // 7 and 1, while 0 or -18 appears unchanged in both.
            rec_put_i32(rec, e.result + 4, result >= 1 ? 1 : result);
            return;
        }
        case CMD_SHAPE_ID:
            rec_put_i32(rec, e.result, e.handler.id(id));
            return;
        case CMD_SHAPE_ID_IN:
            rec_put_i32(rec, e.result, e.handler.id_in(id, rec + e.f1));
            return;
        case CMD_SHAPE_ID_OUT:
            rec_put_i32(rec, e.result, e.handler.id_out(id, rec + e.f2));
            return;
        case CMD_SHAPE_ID_IN_OUT:
            rec_put_i32(rec, e.result, e.handler.id_in_out(id, rec + e.f1, rec + e.f2));
            return;
        case CMD_SHAPE_ID_IN_OUT_FLAG: {
            uint32_t flag = rec_get_u32(rec, e.f3);
            int32_t result = e.handler.id_in_out_flag(id, rec + e.f1, rec + e.f2, &flag);
            // Written back on failure too, with whatever the handler left in it.
            rec_put_u32(rec, e.f3, flag);
            rec_put_i32(rec, e.result, result);
            return;
        }
        case CMD_SHAPE_ID_OUT_VALUE:
            rec_put_i32(rec, e.result, e.handler.id_out_value(id, rec + e.f2, rec_get_u32(rec, e.f3)));
            return;
        case CMD_SHAPE_ID_IN_VALUE:
            rec_put_i32(rec, e.result, e.handler.id_in_value(id, rec + e.f1, rec_get_u32(rec, e.f3)));
            return;
        case CMD_SHAPE_TAG_SALT:
            rec_put_i32(rec, e.result, e.handler.tag_salt(id, rec + e.f1, rec + e.f2));
            return;
        case CMD_SHAPE_OUT:
            rec_put_i32(rec, e.result, e.handler.out(rec + e.f2));
            return;
        case CMD_SHAPE_OP_CREATE: {
            uint32_t words[kOpWordCount];
            // The handler sees a copy of the words, so changes it makes to them do not reach the
            // record. The last word read starts at f2 + 508.
            for (uint32_t i = 0; i < kOpWordCount; ++i) words[i] = rec_get_u32(rec, e.f2 + 4 * i);
            int32_t result = e.handler.op_create(id, rec_get_u32(rec, e.f1), words, rec_get_u32(rec, e.f3));
            rec_put_i32(rec, e.result, result);
            return;
        }
        case CMD_SHAPE_EXPORT: {
            // The handler returns a pointer to at least 96 readable bytes, or null. On null the
            // output field is left untouched, so a client must look at the result first.
            const uint8_t* blob = e.handler.value(id);
            if (blob == nullptr) {
                TVK_ERROR(ST_NULL_ARGUMENT);
                rec_put_i32(rec, e.result, ST_NULL_ARGUMENT);
                return;
            }
            std::memcpy(rec + e.f2, blob, kSealedBlobSize);
            rec_put_i32(rec, e.result, 1);
            return;
        }
        case CMD_SHAPE_BINDING: {
            const uint8_t* binding = e.handler.value(id);
            if (binding == nullptr) {
                rec_put_i32(rec, e.result, ST_BINDING_FAILED);
                return;
            }
            rec_put_i32(rec, e.result, 1);
            std::memcpy(rec + e.f2, binding, kBindingSize);
            return;
        }
        case CMD_SHAPE_DATA:
        case CMD_SHAPE_DATA_IV:
        case CMD_SHAPE_DATA_MARKER:
            call_data(e, rec, id);
            return;
        case CMD_SHAPE_WRAP: {
            // Capacity on entry, object length on return. The input length goes in by value and
            // its word in the record stays as it was.
            uint32_t out_len = rec_get_u32(rec, DOP_OUTPUT_LEN);
            int32_t result = e.handler.wrap(id, rec + DOP_INPUT, rec_get_u32(rec, DOP_INPUT_LEN),
                                            reinterpret_cast<char*>(rec + DOP_TARGET),
                                            rec_get_u32(rec, DOP_TARGET_LEN), rec + DOP_OUTPUT, &out_len);
            rec_put_i32(rec, e.result, result);
            rec_put_u32(rec, DOP_OUTPUT_LEN, out_len);
            return;
        }
    }
}

// A linear search, so a table passed in by a caller need not ascend as the built-in one must.
const cmd_entry* find_in(const cmd_entry* table, size_t count, uint32_t code) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].code == code) return &table[i];
    }
    return nullptr;
}

}  // namespace

// Runs before the handler, so it remembers what the two words hold when the record arrives, not
// what the command about to run will write.
void cmd_note_trailer(const uint8_t* rec) {
    uint32_t code = rec_get_u32(rec, REC_CODE);
    for (const trailer_row& row : kTrailerRows) {
        if (row.code == code) {
            cmd_trailer_set(rec_get_i32(rec, row.offset), rec_get_i32(rec, row.offset + 4));
            return;
        }
    }
}

void cmd_trailer_set(int32_t first, int32_t second) {
    cmd_trailer[0] = first;
    cmd_trailer[1] = second;
}

void cmd_trailer_get(int32_t* first, int32_t* second) {
    // Both or neither: with one null pointer the other target is left unwritten as well.
    if (first == nullptr || second == nullptr) return;
    *first = cmd_trailer[0];
    *second = cmd_trailer[1];
}

// A null table selects the built-in one, and count is then ignored. There is no length for rec, so
// the caller must supply a whole record.
int ta_dispatch_with(const cmd_entry* table, size_t count, uint8_t* rec) {
    uint32_t code = rec_get_u32(rec, REC_CODE);
    TVK_INFO("[%s] 0x%03x\n", "ta.cmd", code);
    cmd_note_trailer(rec);
    const cmd_entry* entry = table == nullptr ? cmd_lookup(code) : find_in(table, count, code);
    // The record has only been read up to here, so an unknown code shows in the return value and
    // not in a result word.
    if (entry == nullptr) return ST_UNKNOWN_CODE;
    unpack_and_call(*entry, rec);
    // Says that a handler was called, not that it succeeded; the command's own status is in the
    // record.
    return DISPATCH_DONE;
}

int ta_dispatch_command(uint8_t* rec) { return ta_dispatch_with(nullptr, 0, rec); }
