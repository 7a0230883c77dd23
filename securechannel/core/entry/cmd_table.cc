// securechannel: the command table, built from cmd_codes.def.
#include "core/base/cmd_table.h"

#include "core/base/cmd_record.h"
#include "core/data/data_commands.h"
#include "core/store/wrap_selftest.h"
#include "protocols/auth_v1/auth_v1.h"
#include "protocols/auth_v2/auth_v2.h"
#include "protocols/channel/channel.h"
#include "protocols/pair_v1/pair_v1.h"
#include "protocols/pair_v2/pair_v2.h"

namespace {

constexpr cmd_entry kTable[] = {
#define CMD(constant, code, shape, handler, result, f1, f2, f3) \
    {code, #constant, CMD_SHAPE_##shape, {.CMD_MEMBER_##shape = handler}, result, f1, f2, f3},
#include "core/base/cmd_codes.def"
#undef CMD
};

constexpr size_t kCount = sizeof kTable / sizeof kTable[0];
static_assert(kCount == CMD_COUNT, "the application has 148 commands");

// Lookup is a binary search, so the rows must ascend; and every field a row names must lie in
// the part of the record that commands use, so no handler is handed a pointer near its end.
constexpr bool rows_are_sound() {
    for (size_t i = 0; i < kCount; ++i) {
        if (i > 0 && kTable[i - 1].code >= kTable[i].code) return false;
        if (kTable[i].result + 8u > DOP_TARGET_LEN + 4u || kTable[i].f1 > 1024 || kTable[i].f2 > DOP_OUTPUT ||
            kTable[i].f3 > 1024) {
            return false;
        }
    }
    return true;
}
static_assert(rows_are_sound(), "command rows ascend and name fields inside the record");

}  // namespace

const cmd_entry* cmd_lookup(uint32_t code) {
    size_t lo = 0;
    size_t hi = kCount;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (kTable[mid].code == code) return &kTable[mid];
        if (kTable[mid].code < code) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

const cmd_entry* cmd_table(size_t* count) {
    if (count != nullptr) *count = kCount;
    return kTable;
}
