// What begin refuses, in the order it checks: the combination table, then the key's
// authorizations, modes and dates; and how finish, abort and failures end an operation.
#include <gtest/gtest.h>

#include "operations/km_op_checks.h"
#include "operations/km_operation.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "tests/support/km_client.h"

namespace kmtest {
namespace {

// Calls the combination check directly with hand-built parameter stacks, then meets refusals again
// through a client that generates a key and begins an operation on its blob. The table tests need
// no key blob, since the check takes the key's parameters as a stack of their own. In the fixture
// tests, begin's answer carries an error code and a handle, and the handle drives update, finish
// and abort. Each operation that begins is also ended in its test, by finish, by abort or by a
// failure. Expected codes are plain numbers, with 0 for success.
constexpr uint32_t RSA = KM_ALGORITHM_RSA, EC = KM_ALGORITHM_EC, AES = KM_ALGORITHM_AES,
                   TDES = KM_ALGORITHM_TRIPLE_DES, HMAC = KM_ALGORITHM_HMAC;
constexpr uint32_t ENCRYPT = 0, DECRYPT = 1, SIGN = 2, VERIFY = 3, WRAP = 5;

struct CombinationCase {
    const char* name;
    uint32_t algorithm;
    uint32_t purpose;
    // In bits. It goes into the key's stack, not the request's, and decides a result by itself:
    // RSA PSS with SHA-512 gives -13 at 1024 and 0 at 2048.
    uint32_t key_size;
    // A tag may appear twice here, which is how the cases with two digests, paddings or block
    // modes are made.
    Params requested;
    int32_t expected;
};

// Cases expecting 0 sit beside refused neighbours, so a row that matches too widely fails as
// surely as one that is gone. RSA-1024 with SHA-512 is refused although its 128 key bytes exceed
// digest + 22 = 86, so that answer is the table's own and not the engine's rule about room.
TEST(CombinationTable, RefusesWhatNoEngineServes) {
    const CombinationCase cases[] = {
        {"EC encrypt (row 0)", EC, ENCRYPT, 256, {}, -2},
        {"HMAC decrypt (row 3)", HMAC, DECRYPT, 256, {}, -2},
        {"AES sign (row 4)", AES, SIGN, 128, {}, -2},
        {"3DES verify (row 7)", TDES, VERIFY, 168, {}, -2},
        {"RSA wrap OAEP SHA-256 (row 8)", RSA, WRAP, 2048, {{KM_TAG_PADDING, 2}, {KM_TAG_DIGEST, 4}}, 0},
        {"RSA encrypt OAEP digest NONE (row 9)", RSA, ENCRYPT, 2048, {{KM_TAG_PADDING, 2}, {KM_TAG_DIGEST, 0}}, -13},
        {"RSA encrypt PKCS7 (row 11)", RSA, ENCRYPT, 2048, {{KM_TAG_PADDING, 64}}, -10},
        {"RSA decrypt PSS (row 16)", RSA, DECRYPT, 2048, {{KM_TAG_PADDING, 3}}, -10},
        {"RSA wrap no padding (row 17)", RSA, WRAP, 2048, {{KM_TAG_PADDING, 1}}, -10},
        {"RSA sign OAEP (row 23)", RSA, SIGN, 2048, {{KM_TAG_PADDING, 2}, {KM_TAG_DIGEST, 4}}, -10},
        {"RSA derive PKCS1 encrypt (row 30)", RSA, 4, 2048, {{KM_TAG_PADDING, 4}}, -10},
        {"RSA verify PSS digest NONE (row 33)", RSA, VERIFY, 2048, {{KM_TAG_PADDING, 3}, {KM_TAG_DIGEST, 0}}, -13},
        {"RSA-1024 sign PSS SHA-512 (row 32)", RSA, SIGN, 1024, {{KM_TAG_PADDING, 3}, {KM_TAG_DIGEST, 6}}, -13},
        {"RSA-2048 sign PSS SHA-512", RSA, SIGN, 2048, {{KM_TAG_PADDING, 3}, {KM_TAG_DIGEST, 6}}, 0},
        {"RSA-1024 sign PSS SHA-256", RSA, SIGN, 1024, {{KM_TAG_PADDING, 3}, {KM_TAG_DIGEST, 4}}, 0},
        {"AES OAEP (row 35)", AES, ENCRYPT, 128, {{KM_TAG_PADDING, 2}}, -10},
        {"3DES PSS (row 42)", TDES, DECRYPT, 168, {{KM_TAG_PADDING, 3}}, -10},
        {"AES PKCS7 with CTR (row 43)", AES, ENCRYPT, 128, {{KM_TAG_PADDING, 64}, {KM_TAG_BLOCK_MODE, 3}}, -11},
        {"AES PKCS7 with GCM (row 44)", AES, DECRYPT, 128, {{KM_TAG_PADDING, 64}, {KM_TAG_BLOCK_MODE, 32}}, -11},
        {"AES PKCS7 with CBC", AES, ENCRYPT, 128, {{KM_TAG_PADDING, 64}, {KM_TAG_BLOCK_MODE, 2}}, 0},
        {"RSA verify PSS without digest", RSA, VERIFY, 2048, {{KM_TAG_PADDING, 3}}, -12},
        {"RSA verify PKCS1 without digest", RSA, VERIFY, 2048, {{KM_TAG_PADDING, 5}}, -12},
        {"RSA decrypt OAEP without digest", RSA, DECRYPT, 2048, {{KM_TAG_PADDING, 2}}, -12},
        {"RSA decrypt PKCS1 without digest", RSA, DECRYPT, 2048, {{KM_TAG_PADDING, 4}}, 0},
        {"RSA without padding", RSA, VERIFY, 2048, {{KM_TAG_DIGEST, 4}}, -10},
        {"two digests", RSA, SIGN, 2048, {{KM_TAG_PADDING, 5}, {KM_TAG_DIGEST, 4}, {KM_TAG_DIGEST, 6}}, -12},
        {"two paddings", RSA, SIGN, 2048, {{KM_TAG_PADDING, 5}, {KM_TAG_PADDING, 3}, {KM_TAG_DIGEST, 4}}, -10},
        {"AES two block modes", AES, ENCRYPT, 128, {{KM_TAG_BLOCK_MODE, 1}, {KM_TAG_BLOCK_MODE, 2}}, -7},
        {"EC two block modes pass", EC, SIGN, 256, {{KM_TAG_BLOCK_MODE, 1}, {KM_TAG_BLOCK_MODE, 2}}, 0},
        {"unknown algorithm", 2, SIGN, 256, {}, -4},
        {"purpose above 7", HMAC, 8, 256, {}, -2},
    };
    for (const CombinationCase& c : cases) {
        km_stack* key = make_params({{KM_TAG_KEY_SIZE, c.key_size}});
        km_stack* begin = make_params(c.requested);
        // EXPECT rather than ASSERT: a mismatch must not leave the function before both stacks are
        // freed, and the remaining cases still run.
        EXPECT_EQ(km_check_operation_combination(c.purpose, c.algorithm, begin, key), c.expected) << c.name;
        km_param_set_free(key);
        km_param_set_free(begin);
    }
}

// No row hides a later one: a request made of each row's own values gets that row's result.
TEST(CombinationTable, EveryRowIsReachable) {
    for (int i = 0; i < KM_COMBINATION_ROWS; i++) {
        const km_combination_row& row = km_combination_table[i];
        Params requested;
        // A wildcard column adds no tag, so the request holds just what the row itself names.
        if (row.padding != KM_COMBINATION_ANY) requested.push_back({KM_TAG_PADDING, row.padding});
        if (row.digest != KM_COMBINATION_ANY) requested.push_back({KM_TAG_DIGEST, row.digest});
        if (row.block_mode != KM_COMBINATION_ANY) requested.push_back({KM_TAG_BLOCK_MODE, row.block_mode});
        // Rows that accept any size or purpose still need a concrete one for the call; 2048 and
        // ENCRYPT stand in.
        uint32_t size = row.key_size != KM_COMBINATION_ANY ? row.key_size : 2048;
        uint32_t purpose = row.purpose != KM_COMBINATION_ANY ? row.purpose : ENCRYPT;
        km_stack* key = make_params({{KM_TAG_KEY_SIZE, size}});
        km_stack* begin = make_params(requested);
        // The expected value is read from the row, so a new row is covered without an edit here. A
        // row placed behind a broader one with another result fails, which makes the order of the
        // table part of what is tested.
        EXPECT_EQ(km_check_operation_combination(purpose, row.algorithm, begin, key), row.result) << "row " << i;
        km_param_set_free(key);
        km_param_set_free(begin);
    }
}

class BeginChecks : public KmClient {
protected:
    // Extra parameters are appended, not merged: a repeated tag widens what the key allows, so an
    // extra padding 64 is permitted next to NONE. The base lists no purpose, so a caller that
    // wants begin to succeed has to add one.
    Bytes aes_key(const Params& extra = {}) {
        Params p = {{KM_TAG_ALGORITHM, AES}, {KM_TAG_KEY_SIZE, 128},         {KM_TAG_NO_AUTH_REQUIRED, 1},
                    {KM_TAG_BLOCK_MODE, 1},  {KM_TAG_BLOCK_MODE, 2},          {KM_TAG_PADDING, 1}};
        p.insert(p.end(), extra.begin(), extra.end());
        KeyResult k = generate(p);
        // ASSERT can't be used in a function that returns a value, so a failed generation is
        // recorded and the blob is returned anyway.
        EXPECT_EQ(k.err, 0);
        return k.blob;
    }
};

struct BeginCase {
    const char* name;
    Params key;  // beyond an AES-128 key with ECB, CBC and padding NONE
    uint32_t purpose;
    Params requested;
    // Makes begin go out without a request time, which ends in -1000 even for a key that carries
    // no dates.
    bool no_time;
    int32_t expected;
};

// Some cases break two rules to show which answers first. Padding 64 with block mode 32 breaks
// both of the key's lists, where an unlisted mode alone gives -8, yet the result is the table's
// -11. The refused date cases name no padding, because the date answer comes earlier; the cases
// meant to begin do name it.
TEST_F(BeginChecks, RefusalsInCheckOrder) {
    // Dates are set relative to the client's fixed request time, so the boundaries are hit
    // exactly: activation at now is refused and at now - 1 passes, while an expiry at now already
    // counts as expired.
    const uint64_t now = kRequestTime;
    const BeginCase cases[] = {
        {"purpose the table refuses comes before authorization", {}, SIGN, {}, false, -2},
        {"padding the table refuses", {{KM_TAG_PURPOSE, ENCRYPT}}, ENCRYPT,
         {{KM_TAG_PADDING, 64}, {KM_TAG_BLOCK_MODE, 32}}, false, -11},
        {"algorithm named differently in the request", {{KM_TAG_PURPOSE, ENCRYPT}}, ENCRYPT,
         {{KM_TAG_ALGORITHM, EC}}, false, -5},
        {"purpose the key does not list", {{KM_TAG_PURPOSE, ENCRYPT}}, DECRYPT, {}, false, -3},
        {"block mode the key does not list", {{KM_TAG_PURPOSE, ENCRYPT}}, ENCRYPT, {{KM_TAG_BLOCK_MODE, 3}}, false, -8},
        {"padding the key does not list", {{KM_TAG_PURPOSE, ENCRYPT}}, ENCRYPT, {{KM_TAG_PADDING, 64}}, false, -11},
        {"unsupported block mode value", {{KM_TAG_PURPOSE, ENCRYPT}}, ENCRYPT, {{KM_TAG_BLOCK_MODE, 4}}, false, -8},
        {"no request time", {{KM_TAG_PURPOSE, ENCRYPT}}, ENCRYPT, {{KM_TAG_BLOCK_MODE, 1}}, true, -1000},
        {"request time equal to activation", {{KM_TAG_PURPOSE, ENCRYPT}, {KM_TAG_ACTIVE_DATETIME, now}}, ENCRYPT,
         {{KM_TAG_BLOCK_MODE, 1}}, false, -24},
        {"activated before the request", {{KM_TAG_PURPOSE, ENCRYPT}, {KM_TAG_ACTIVE_DATETIME, now - 1}}, ENCRYPT,
         {{KM_TAG_BLOCK_MODE, 1}, {KM_TAG_PADDING, 1}}, false, 0},
        {"origination expired at the request time",
         {{KM_TAG_PURPOSE, ENCRYPT}, {KM_TAG_ORIGINATION_EXPIRE_DATETIME, now}}, ENCRYPT, {{KM_TAG_BLOCK_MODE, 1}},
         false, -25},
        {"origination expiry does not bind decryption",
         {{KM_TAG_PURPOSE, DECRYPT}, {KM_TAG_ORIGINATION_EXPIRE_DATETIME, now}}, DECRYPT, {{KM_TAG_BLOCK_MODE, 1}, {KM_TAG_PADDING, 1}},
         false, 0},
        {"usage expired for decryption", {{KM_TAG_PURPOSE, DECRYPT}, {KM_TAG_USAGE_EXPIRE_DATETIME, now}}, DECRYPT,
         {{KM_TAG_BLOCK_MODE, 1}}, false, -25},
    };
    for (const BeginCase& c : cases) {
        // Each case has its own key, since the authorizations differ. Generation must accept a key
        // that is already expired or not yet active, as the helper expects 0.
        Bytes blob = aes_key(c.key);
        Begun b = begin(blob, c.purpose, c.requested, c.no_time);
        EXPECT_EQ(b.err, c.expected) << c.name;
        if (b.err == 0) {
            // Ends what was begun, so no case leaves an operation open for the next.
            EXPECT_EQ(abort(b.handle), 0) << c.name;
        }
    }
}

// The RSA engine refuses a PSS digest that leaves the key no room (key bytes below digest + 22).
TEST_F(BeginChecks, PssDigestMustFitTheKey) {
    // 512 bits are 64 key bytes, which leaves room for a digest of at most 42. SHA-512 needs 64 +
    // 22 = 86 and is refused; digest 2 fits. The key lists both digests, so the refusal can't come
    // from its authorizations.
    KeyResult key = generate({{KM_TAG_ALGORITHM, RSA}, {KM_TAG_KEY_SIZE, 512}, {KM_TAG_RSA_PUBLIC_EXPONENT, 65537},
                              {KM_TAG_PURPOSE, SIGN}, {KM_TAG_PADDING, KM_PAD_RSA_PSS}, {KM_TAG_DIGEST, 6},
                              {KM_TAG_DIGEST, 2}, {KM_TAG_NO_AUTH_REQUIRED, 1}});
    ASSERT_EQ(key.err, 0);
    EXPECT_EQ(begin(key.blob, SIGN, {{KM_TAG_PADDING, KM_PAD_RSA_PSS}, {KM_TAG_DIGEST, 6}}).err, -13);
    Begun fits = begin(key.blob, SIGN, {{KM_TAG_PADDING, KM_PAD_RSA_PSS}, {KM_TAG_DIGEST, 2}});
    EXPECT_EQ(fits.err, 0);
    // The signature is as long as the modulus, 64 bytes, whatever the input length.
    EXPECT_EQ(finish(fits.handle, Bytes(100, 1)).out.size(), 64u);
}

TEST_F(BeginChecks, RootOfTrustAnswersEvenWhenBeginFails) {
    Bytes blob = aes_key({{KM_TAG_PURPOSE, ENCRYPT}});
    Begun b = begin(blob, ENCRYPT, {{KM_TAG_PADDING, 64}, {KM_TAG_VORLANE_ROT_REQUIRED, 1}});
    EXPECT_EQ(b.err, -11);
    EXPECT_TRUE(b.rot_returned);
    // The same failing begin without the tag returns no root of trust, so the answer depends on
    // the request and not on the failure.
    EXPECT_FALSE(begin(blob, ENCRYPT, {{KM_TAG_PADDING, 64}}).rot_returned);
}

TEST_F(BeginChecks, OperationsEndOnFinishAbortAndFailure) {
    Bytes blob = aes_key({{KM_TAG_PURPOSE, ENCRYPT}, {KM_TAG_PADDING, 64}});
    // Finish with input answers the update output and the finish output in one piece.
    Begun b = begin(blob, ENCRYPT, {{KM_TAG_BLOCK_MODE, 2}, {KM_TAG_PADDING, 64}});
    ASSERT_EQ(b.err, 0);
    EXPECT_EQ(b.nonce.size(), 16u);  // a generated IV comes back with begin
    // One whole block comes out and 4 bytes wait inside the operation.
    StepResult first = update(b.handle, Bytes(20, 1));
    ASSERT_EQ(first.rc, 0);
    EXPECT_EQ(first.out.size(), 16u);
    // The 4 waiting bytes and these 15 make 19: one block from the update part, then 3 bytes
    // padded to a second, 32 in all. The consumed count covers this call's 15 bytes only.
    StepResult last = finish(b.handle, Bytes(15, 2));
    ASSERT_EQ(last.rc, 0);
    EXPECT_EQ(last.out.size(), 32u);
    EXPECT_EQ(last.consumed, 15u);
    EXPECT_EQ(finish(b.handle, {}).rc, -1000);
    EXPECT_EQ(update(b.handle, Bytes(1, 0)).rc, -1000);

    b = begin(blob, ENCRYPT, {{KM_TAG_BLOCK_MODE, 1}, {KM_TAG_PADDING, 1}});
    EXPECT_EQ(abort(b.handle), 0);
    // Abort has its own answer for a handle that is gone, -28, where update and finish give -1000.
    EXPECT_EQ(abort(b.handle), -28);
    // A failed finish (input not a multiple of the block without padding) ends the operation.
    b = begin(blob, ENCRYPT, {{KM_TAG_BLOCK_MODE, 1}, {KM_TAG_PADDING, 1}});
    EXPECT_EQ(finish(b.handle, Bytes(15, 0)).rc, -21);
    // A whole block would be valid input, so this refusal shows that the operation is gone, not
    // that the length is wrong.
    EXPECT_EQ(update(b.handle, Bytes(16, 0)).rc, -1000);
}

// The begin request's parameters become the operation's; a long byte value, decoded as a view of
// the request's memory, gets bytes of its own before that memory is wiped at the request's end.
TEST_F(BeginChecks, TheOperationKeepsTheRequestsLongValuesAfterTheRequest) {
    Bytes blob = aes_key({{KM_TAG_PURPOSE, ENCRYPT}});
    const Bytes challenge(48, 0xA5);
    Begun b = begin(blob, ENCRYPT, {{KM_TAG_BLOCK_MODE, 2}, {KM_TAG_PADDING, 1}, {KM_TAG_ATTESTATION_CHALLENGE, challenge}});
    ASSERT_EQ(b.err, 0);
    ASSERT_EQ(update(b.handle, Bytes(16, 3)).rc, 0);  // another request has used the request memory since
    // Looks into the operation's own state, which the client's answers don't show.
    KM_OPERATION* operation = km_operation_find(b.handle);
    ASSERT_NE(operation, nullptr);
    const km_asn1_string* kept = km_get_km_param_value(operation->par, KM_TAG_ATTESTATION_CHALLENGE, 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_FALSE(kept->borrowed);
    // Had the value stayed a view, these bytes would have been wiped or overwritten by now. The
    // pointer leads into the operation's parameters, so it is read before finish ends the
    // operation.
    EXPECT_EQ(Bytes(kept->data, kept->data + kept->length), challenge);
    EXPECT_EQ(finish(b.handle, {}).rc, 0);
}

}  // namespace
}  // namespace kmtest
