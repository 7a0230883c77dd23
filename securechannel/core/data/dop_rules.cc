// securechannel: the rule table of the data commands. One row per command: the form and step it
// runs, when it looks its record up, which challenge it uses up, how it checks the capacity, and
// the bands of input lengths it refuses with their statuses. The channel commands (0x610 range)
// and the pairing operations (0x370 to 0x482) differ only here.
//
// Limits keep every result inside the 8,192-byte output field: a one-shot encryption takes at
// most 8,192 less its overhead (84, 96 or 32), a stream's final 8,192 less its tag (16 or 68).
#include <cstddef>

#include "core/base/status.h"
#include "core/data/dop_engine.h"

namespace {

// The five short names keep a row of the table on one line. The channel one-shot rows leave this
// one out, and that shows at length 0: 0x613 answers ST_INCOMPLETE from its band below 84, where
// this flag would turn the answer into 0, and 0x612 would lose its empty plaintext.
constexpr uint8_t NZI = DOP_F_NONZERO_INPUT;
// Set on the six one-shot pairing rows. For 0x460 it is the sole demand on the capacity, because
// that row has DOP_CAP_IGNORED: a capacity of 0 is refused, a capacity of 1 gets past the limits.
constexpr uint8_t NZC = DOP_F_NONZERO_CAPACITY;
// Carried by 0x373 and 0x450, the one-shot GCM encryptions of the pairing family: an input length
// of 100 comes back as 116. Their channel counterparts 0x616 and 0x614 do not have it, so a caller
// cannot treat the two families alike when it reads the input length word afterwards.
constexpr uint8_t PLUS_TAG = DOP_F_IN_LEN_PLUS_TAG;
// Belongs to 0x624 alone. The matching pairing update 0x481 and the other channel updates report
// an idle stream as a failure, so copying a neighbouring row over this one changes a status that
// clients see.
constexpr uint8_t IDLE_ZERO = DOP_F_IDLE_GIVES_ZERO;
// Used by 0x615, together with DOP_CAP_IN_FIELD. The two depend on each other: the wipe runs as
// far as the capacity the caller named, and the capacity check holds that number to 8,192. With
// DOP_CAP_IGNORED in the row, the length of the wipe would have no such bound.
constexpr uint8_t WIPE_CAP = DOP_F_WIPE_CAPACITY;
// The pairing decrypt finals check their short last pieces after the lookup, the rest before.
constexpr dop_order FIND_BANDS = DOP_CHECK_FIND_THEN_BANDS;

// Fills an unused band slot. An unsigned length is never below 0, so the band never matches and
// its status is never given. Where both slots are in use the smaller bound must come first: in
// 0x380 a length of 64 gives 0, 70 gives ST_INCOMPLETE and 84 passes, but with the bands swapped
// 64 would give ST_INCOMPLETE too.
constexpr dop_band kNone = {0, 0};
// Matches length 0 and nothing else. Rows 0x614 and 0x616 use it in place of NZI, so an empty
// input is judged with the bands, after the capacity and the hard limit, and not with the null
// checks. The status is 0 either way.
constexpr dop_band kEmpty = {1, 0};

// clang-format off
constexpr dop_rule kRules[] = {
    // code   form               step            order                 challenge           capacity          flags          extra  bands                        hard  soft  soft status
    // Pairing operations, one-shot.
    {0x370, DOP_ETM,           DOP_ENCRYPT,    DOP_FIND_THEN_LIMITS, DOP_KEEP,           DOP_CAP_COVERS,   NZI | NZC,       84, {kNone, kNone},             8108, 0, 0},
    {0x373, DOP_GCM_FRESH,     DOP_ENCRYPT,    DOP_FIND_THEN_LIMITS, DOP_KEEP,           DOP_CAP_COVERS,   NZI | NZC | PLUS_TAG, 96, {kNone, kNone},      8096, 0, 0},
    {0x380, DOP_ETM,           DOP_DECRYPT,    DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_COVERS,   NZI | NZC,        0, {{65, 0}, {84, ST_INCOMPLETE}},      8192, 0, 0},
    {0x383, DOP_GCM_FRESH,     DOP_DECRYPT,    DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_COVERS,   NZI | NZC,        0, {{80, 0}, kNone},           8192, 0, 0},
    {0x450, DOP_GCM_CHALLENGE, DOP_ENCRYPT,    DOP_FIND_THEN_LIMITS, DOP_ON_SUCCESS,     DOP_CAP_COVERS,   NZI | NZC | PLUS_TAG, 32, {kNone, kNone},      8160, 0, 0},
    {0x460, DOP_GCM_CHALLENGE, DOP_DECRYPT,    DOP_CHECK_THEN_FIND,  DOP_ON_SUCCESS,     DOP_CAP_IGNORED,  NZI | NZC,        0, {{16, 0}, kNone},           8192, 0, 0},
    // Pairing operations, streams.
    {0x374, DOP_GCM_FRESH,     DOP_ENC_INIT,   DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x375, DOP_GCM_FRESH,     DOP_ENC_UPDATE, DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x376, DOP_GCM_FRESH,     DOP_ENC_FINAL,  DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8176, 0, 0},
    {0x384, DOP_GCM_FRESH,     DOP_DEC_INIT,   DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x385, DOP_GCM_FRESH,     DOP_DEC_UPDATE, DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x386, DOP_GCM_FRESH,     DOP_DEC_FINAL,  FIND_BANDS,           DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {{16, ST_DECRYPT_FAILED}, kNone},         8192, 0, 0},
    {0x390, DOP_ETM,           DOP_ENC_INIT,   DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x391, DOP_ETM,           DOP_ENC_UPDATE, DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x392, DOP_ETM,           DOP_ENC_FINAL,  DOP_FIND_THEN_LIMITS, DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8124, 0, 0},
    {0x400, DOP_ETM,           DOP_DEC_INIT,   DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x401, DOP_ETM,           DOP_DEC_UPDATE, DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x402, DOP_ETM,           DOP_DEC_FINAL,  FIND_BANDS,           DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {{65, ST_BAD_INPUT}, {68, ST_INCOMPLETE}},    8192, 0, 0},
    {0x470, DOP_GCM_CHALLENGE, DOP_ENC_INIT,   DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x471, DOP_GCM_CHALLENGE, DOP_ENC_UPDATE, DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x472, DOP_GCM_CHALLENGE, DOP_ENC_FINAL,  DOP_CHECK_THEN_FIND,  DOP_ON_SUCCESS,     DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8176, 0, 0},
    {0x480, DOP_GCM_CHALLENGE, DOP_DEC_INIT,   DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x481, DOP_GCM_CHALLENGE, DOP_DEC_UPDATE, DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x482, DOP_GCM_CHALLENGE, DOP_DEC_FINAL,  FIND_BANDS,           DOP_ON_SUCCESS,     DOP_CAP_IGNORED,  NZI,              0, {{16, ST_DECRYPT_FAILED}, kNone},         8192, 0, 0},
    // Channels, one-shot. 0x612 takes an empty plaintext; 0x616 refuses with -503 what would
    // leave the output field less than 16 bytes to spare.
    {0x612, DOP_ETM,           DOP_ENCRYPT,    DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},             8108, 0, 0},
    {0x613, DOP_ETM,           DOP_DECRYPT,    DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {{84, ST_INCOMPLETE}, kNone},        8192, 0, 0},
    {0x614, DOP_GCM_CHALLENGE, DOP_ENCRYPT,    DOP_CHECK_THEN_FIND,  DOP_WHENEVER_FOUND, DOP_CAP_IGNORED,  0,                0, {kEmpty, kNone},            8160, 0, 0},
    {0x615, DOP_GCM_CHALLENGE, DOP_DECRYPT,    DOP_CHECK_THEN_FIND,  DOP_WHENEVER_FOUND, DOP_CAP_IN_FIELD, WIPE_CAP,         0, {{16, 0}, kNone},           8192, 0, 0},
    {0x616, DOP_GCM_FRESH,     DOP_ENCRYPT,    DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_COVERS,   0,               96, {kEmpty, kNone},            8096, 8080, ST_INCOMPLETE},
    {0x617, DOP_GCM_FRESH,     DOP_DECRYPT,    DOP_CHECK_THEN_FIND,  DOP_KEEP,           DOP_CAP_COVERS,   0,              -96, {{80, 0}, kNone},           8192, 0, 0},
    // Channels, streams: each looks its channel up first.
    {0x61A, DOP_GCM_FRESH,     DOP_ENC_INIT,   DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x61B, DOP_GCM_FRESH,     DOP_ENC_UPDATE, DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x61C, DOP_GCM_FRESH,     DOP_ENC_FINAL,  DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8176, 0, 0},
    {0x61D, DOP_GCM_FRESH,     DOP_DEC_INIT,   DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x61E, DOP_GCM_FRESH,     DOP_DEC_UPDATE, DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x61F, DOP_GCM_FRESH,     DOP_DEC_FINAL,  DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {{16, ST_DECRYPT_FAILED}, kNone},         8192, 0, 0},
    {0x620, DOP_GCM_CHALLENGE, DOP_ENC_INIT,   DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x621, DOP_GCM_CHALLENGE, DOP_ENC_UPDATE, DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x622, DOP_GCM_CHALLENGE, DOP_ENC_FINAL,  DOP_FIND_FIRST,       DOP_ON_SUCCESS,     DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8176, 0, 0},
    {0x623, DOP_GCM_CHALLENGE, DOP_DEC_INIT,   DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x624, DOP_GCM_CHALLENGE, DOP_DEC_UPDATE, DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI | IDLE_ZERO,  0, {kNone, kNone},             8192, 0, 0},
    {0x625, DOP_GCM_CHALLENGE, DOP_DEC_FINAL,  DOP_FIND_FIRST,       DOP_ON_SUCCESS,     DOP_CAP_IGNORED,  NZI,              0, {{16, 0}, kNone},           8192, 0, 0},
    {0x626, DOP_ETM,           DOP_ENC_INIT,   DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x627, DOP_ETM,           DOP_ENC_UPDATE, DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x628, DOP_ETM,           DOP_ENC_FINAL,  DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8124, 0, 0},
    {0x629, DOP_ETM,           DOP_DEC_INIT,   DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  0,                0, {kNone, kNone},                0, 0, 0},
    {0x62A, DOP_ETM,           DOP_DEC_UPDATE, DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {kNone, kNone},             8192, 0, 0},
    {0x62B, DOP_ETM,           DOP_DEC_FINAL,  DOP_FIND_FIRST,       DOP_KEEP,           DOP_CAP_IGNORED,  NZI,              0, {{65, ST_BAD_INPUT}, {68, ST_INCOMPLETE}},    8192, 0, 0},
};
// clang-format on

// Every result fits the output field: the encryptions' limits plus their overhead.
constexpr bool limits_fit_the_field() {
    // The loop runs at compile time, so a new row is checked as soon as it is added. It looks at
    // hard_max alone, since the bands and soft_max can only refuse further lengths: 0x616 already
    // answers ST_INCOMPLETE from 8,081 on, yet it is measured at 8,096.
    for (const dop_rule& r : kRules) {
        // Stays 0 for decryptions and updates, whose output is no longer than their input. Init
        // rows have a hard limit of 0 and pass trivially; the header they return, at most 16 + 64
        // = 80 bytes, is not counted here.
        uint32_t overhead = 0;
        // The limits in the table are exact: 8,108 + 84, 8,096 + 96 and 8,160 + 32 each make
        // 8,192, so raising one of them by a single byte stops the build. The last arm takes
        // whatever kind is left, so a new dop_kind would be counted at 32 bytes until it gets an
        // arm of its own.
        if (r.step == DOP_ENCRYPT) overhead = r.kind == DOP_ETM ? 84 : r.kind == DOP_GCM_FRESH ? 96 : 32;
        // The IV and the block went out with the init, so a final adds just what follows the
        // ciphertext: counter and MAC, 4 + 64 = 68, or the tag of 16. Hence 8,124 and 8,176 as the
        // limits of the final rows.
        if (r.step == DOP_ENC_FINAL) overhead = r.kind == DOP_ETM ? 68 : 16;
        // The 16-bit limit is widened to 32 bits before the addition, so even 65,535 + 96 cannot
        // wrap and slip under the bound. The field size is a literal here, and a change of the
        // output field has to be carried to this line as well.
        if (r.hard_max + overhead > 8192) return false;
    }
    return true;
}
// Rows with DOP_CAP_IGNORED do not test the capacity the caller names, so for them the hard limit
// is what keeps the output inside the field. The extra column is not covered by this check: the
// 84, 96 and 32 of the DOP_CAP_COVERS encryptions must be kept equal to the overheads above by
// hand.
static_assert(limits_fit_the_field(), "no data command writes past the output field");

}  // namespace

// Scans from the top, because the rows are grouped by family and use and do not ascend: 0x460
// stands before 0x374, and a binary search would miss rows. Nothing checks for duplicate codes;
// the first row would win. The result points into the constant table, stays valid for the whole
// run and is not the caller's to free.
const dop_rule* dop_rule_for(uint32_t code) {
    // Must stay a reference: with a copy, the address returned below would be that of a local that
    // is gone after the return.
    for (const dop_rule& r : kRules) {
        // The 16-bit code is widened for the comparison, so 0x10615 does not match row 0x615.
        if (r.code == code) return &r;
    }
    // The re-wrap codes 0x62C and 0x62D end here too: they have no row, since dop_rewrap.cc runs
    // rows 0x615 and 0x617 for them.
    return nullptr;
}
