// securechannel: the command table, built from cmd_codes.def.
#include "core/base/cmd_table.h"

#include "core/base/cmd_fields.h"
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

// The whole-record layouts, from cmd_fields.def.
constexpr cmd_field_row kFields[] = {
#define LAYOUT(command, layout)
#define FIELD(layout, field, offset, size) {#layout, #field, {offset, size}},
#include "core/base/cmd_fields.def"
#undef FIELD
#undef LAYOUT
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

constexpr bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr size_t first_field(const char* layout) {
    for (size_t i = 0; i < kFieldCount; ++i) {
        if (same_text(kFields[i].layout, layout)) return i;
    }
    return kFieldCount;
}

constexpr size_t field_count(const char* layout) {
    size_t n = 0;
    for (size_t i = 0; i < kFieldCount; ++i) n += same_text(kFields[i].layout, layout) ? 1 : 0;
    return n;
}

constexpr cmd_layout kLayouts[] = {
#define LAYOUT(command, layout) {command, #layout, kFields + first_field(#layout), field_count(#layout)},
#define FIELD(layout, field, offset, size)
#include "core/base/cmd_fields.def"
#undef FIELD
#undef LAYOUT
};
constexpr size_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

constexpr const cmd_entry* row_of(uint32_t code) {
    for (const cmd_entry& e : kTable) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

// Each layout names a whole-record command once; its fields are written together, ascend without
// overlapping, lie behind the id word and end at or before the command's result word.
constexpr bool layouts_are_sound() {
    for (size_t i = 0; i < kLayoutCount; ++i) {
        const cmd_layout& l = kLayouts[i];
        const cmd_entry* row = row_of(l.code);
        if (row == nullptr || row->shape != CMD_SHAPE_RECORD) return false;
        for (size_t j = 0; j < i; ++j) {
            if (kLayouts[j].code == l.code) return false;
        }
        uint32_t end = REC_ID + 4;
        for (size_t k = 0; k < l.count; ++k) {
            const cmd_field_row& f = l.fields[k];
            if (!same_text(f.layout, l.name) || f.field.size == 0 || f.field.offset < end) return false;
            end = f.field.offset + f.field.size;
        }
        if (end > row->result) return false;
    }
    // No field row belongs to a layout that no command uses.
    for (size_t i = 0; i < kFieldCount; ++i) {
        bool used = false;
        for (const cmd_layout& l : kLayouts) used = used || same_text(l.name, kFields[i].layout);
        if (!used) return false;
    }
    // Every whole-record command outside the data commands has its layout.
    size_t record_rows = 0;
    for (const cmd_entry& e : kTable) {
        const bool data = (e.code >= CMD_DOP_CBC_ENCRYPT && e.code <= CMD_DOP_WRAP_FOR_TARGET) ||
                          e.code == CMD_WRAP_SELFTEST;
        if (e.shape == CMD_SHAPE_RECORD && !data) ++record_rows;
    }
    return record_rows == kLayoutCount;
}
static_assert(layouts_are_sound(), "every whole-record command has one sound layout");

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

const cmd_layout* cmd_layout_of(uint32_t code) {
    for (const cmd_layout& l : kLayouts) {
        if (l.code == code) return &l;
    }
    return nullptr;
}

const cmd_layout* cmd_layouts(size_t* count) {
    if (count != nullptr) *count = kLayoutCount;
    return kLayouts;
}

const cmd_entry* cmd_table(size_t* count) {
    if (count != nullptr) *count = kCount;
    return kTable;
}
