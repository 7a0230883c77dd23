// securechannel: digest to comparison letters.
#include "protocols/common/code_letters.h"

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/crypto/kdf.h"

namespace {
constexpr uint64_t kAlphabet = 52;
constexpr uint64_t kUpperCount = 26;
constexpr uint64_t kLowerGap = 6;  // 'Z' + 1 .. 'a' - 1 in ASCII
}  // namespace

int code_from_digest(const uint8_t* digest, char* letters) {
    uint64_t n = bn_mod_decimal(digest, tvk_code_modulus);
    if (n == 0) {
        TVK_ERROR(ST_NO_CODE);
        return ST_NO_CODE;
    }
    for (uint32_t i = 0; i < CODE_LETTERS; ++i) {
        uint64_t d = n % kAlphabet;
        if (d >= kUpperCount) d += kLowerGap;
        letters[i] = static_cast<char>('A' + d);
        // The adjusted value, not the remainder, is taken off, wrapping in unsigned 64-bit when
        // n is smaller: the companion device computes the same, so the letters agree.
        n = (n - d) / kAlphabet;
    }
    return 1;
}
