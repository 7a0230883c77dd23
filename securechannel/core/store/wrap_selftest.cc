// securechannel: command 0x483, the wrap self-test: wraps a fixed message for this application
// and reports only the result word; the object itself is discarded.
#include "core/store/wrap_selftest.h"

#include <cstring>

#include "core/base/bstr.h"
#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/uuid_text.h"
#include "core/store/allowlist.h"
#include "core/store/wrap.h"

namespace {

constexpr char kMessage[] = "Hello client!";  // 14 bytes with its terminator
constexpr uint32_t kOutputSize = 128;
constexpr size_t kTextBound = UUID_TEXT_LEN + 1;

}  // namespace

int32_t cmd_wrap_selftest(uint8_t* rec) {
    char target[] = "ffffffff-0000-0000-0000-000000000030";
    const uint32_t target_len = static_cast<uint32_t>(bstr_len(target, kTextBound));
    int32_t result;
    if (uuid_allowlist_contains(target, target_len) != 1) {
        result = ST_BAD_INPUT;
        TVK_ERROR(result);
    } else {
        uint8_t out[kOutputSize] = {};
        uint32_t out_len = sizeof out;
        result = so_wrap_for_ta(reinterpret_cast<const uint8_t*>(kMessage), sizeof kMessage, target,
                                target_len, out, &out_len);
        if (result != 1) TVK_ERROR(result);
    }
    rec_put_i32(rec, DOP_STATUS, result);
    return result;
}
