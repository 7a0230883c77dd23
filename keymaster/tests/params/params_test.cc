// The parameter-set library: its edge cases as one table, then copying, deleting and flags.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <vector>

#include "params/km_params.h"
#include "log/km_log.h"
#include "tests/support/km_test_util.h"

namespace {

// Owns a parameter stack and frees it with all its entries. It must be passed by reference: a copy
// would hold the same pointer and free it a second time.
struct Set {
    km_stack* sk = km_sk_new_null();
    ~Set() { km_param_set_free(sk); }
    // Pushes an entry directly, past the checks of km_add_tag. This is how the tests get sets that
    // could only come from decoded data, such as a single tag held twice, a BOOL of 2 or an entry
    // with tag 0. The set frees the entry later.
    void raw(uint32_t tag, km_asn1_string* i, km_asn1_string* b = nullptr) {
        km_sk_push(sk, kmtest::param(tag, i, b));
    }
};

int add_u32(km_stack* s, uint32_t tag, uint32_t v) { return km_add_tag(s, tag, &v, 0); }

// The buffer ends with this call, so the tests that read the value back depend on km_add_tag
// having copied the bytes.
int add_bytes(km_stack* s, uint32_t tag, size_t n) {
    std::vector<uint8_t> b(n, 0x42);
    km_blob blob = {b.data(), b.size()};
    return km_add_tag(s, tag, &blob, 0);
}

// One row: run works on a new empty set and returns the number to compare. That is often the
// result of the last call, but some rows map a pointer or a length to a number.
struct EdgeCase {
    const char* name;
    std::function<int(Set&)> run;
    int expected;
    const char* log_level;
    const char* log_function;  // "" when no line is expected
    std::string log_message;
};

TEST(KmParams, EdgeCaseTable) {
    // The logged tags are decimal. For example, 268435458 is 0x10000002, the tag of ALGORITHM, and
    // 805306371 is 0x30000003, the tag of KEY_SIZE. For km_add_tag, 1 means added, 0 skipped and
    // -1 refused.
    const EdgeCase cases[] = {
        {"second ALGORITHM with the same value is skipped",
         [](Set& s) { add_u32(s.sk, KM_TAG_ALGORITHM, 3); return add_u32(s.sk, KM_TAG_ALGORITHM, 3); }, 0,
         "WRN", "km_add_tag", "skip: non repetable tag already exists with different value: 268435458"},
        {"second PURPOSE is added",
         [](Set& s) { add_u32(s.sk, KM_TAG_PURPOSE, 2); return add_u32(s.sk, KM_TAG_PURPOSE, 3); }, 1, "", "", ""},
        {"two PURPOSEs count two",
         [](Set& s) { add_u32(s.sk, KM_TAG_PURPOSE, 2); add_u32(s.sk, KM_TAG_PURPOSE, 3);
                      // For a repeatable tag with no output, the result is the number of entries,
                      // not just whether there is one.
                      return km_get_tag(s.sk, KM_TAG_PURPOSE, 0, nullptr); }, 2, "", "", ""},
        {"two decoded KEY_SIZEs make the count fail",
         [](Set& s) { s.raw(KM_TAG_KEY_SIZE, kmtest::integer(128)); s.raw(KM_TAG_KEY_SIZE, kmtest::integer(256));
                      // km_add_tag would have skipped the second entry, so both are pushed raw. A
                      // lookup does not choose between 128 and 256 but fails.
                      return km_get_tag(s.sk, KM_TAG_KEY_SIZE, 0, nullptr); }, -1,
         "ERR", "km_get_tag", "error: multiple non repetable tag: 805306371"},
        {"two decoded KEY_SIZEs give no parameter",
         [](Set& s) { s.raw(KM_TAG_KEY_SIZE, kmtest::integer(128)); s.raw(KM_TAG_KEY_SIZE, kmtest::integer(256));
                      // The same set asked for the entry itself gives null; the lambda turns that
                      // into 1.
                      return km_get_km_param(s.sk, KM_TAG_KEY_SIZE, 0) == nullptr ? 1 : 0; }, 1, "", "", ""},
        {"BYTES of 12288 bytes", [](Set& s) { return add_bytes(s.sk, KM_TAG_NONCE, 12288); }, 1, "", "", ""},
        {"BYTES of 12289 bytes", [](Set& s) { return add_bytes(s.sk, KM_TAG_NONCE, 12289); }, -1,
         "ERR", "make_value", "blob too long: 12289 > 12288"},
        {"17-byte value into a 16-byte buffer",
         [](Set& s) { add_bytes(s.sk, KM_TAG_NONCE, 17); uint8_t buf[16]; km_bytes out = {buf, sizeof(buf)};
                      // A buffer that is too small is refused outright and the value is not cut to
                      // 16 bytes.
                      return km_get_tag(s.sk, KM_TAG_NONCE, 0, &out); }, -1,
         "ERR", "read_bytes", "error: overflow: try to write 17 bytes in 16 buffer for 2415920105 tag"},
        {"17-byte value into no buffer allocates",
         [](Set& s) { add_bytes(s.sk, KM_TAG_NONCE, 17); km_bytes out = {nullptr, 0};
                      // A null pointer with length 0 asks km_get_tag to allocate. The buffer then
                      // belongs to the caller, so the length is saved before it is freed.
                      int r = km_get_tag(s.sk, KM_TAG_NONCE, 0, &out); int len = static_cast<int>(out.len);
                      free(out.data); return r == 1 ? len : -1; }, 17, "", "", ""},
        {"BOOL holding 2 is an error",
         [](Set& s) { s.raw(KM_TAG_CALLER_NONCE, kmtest::integer(2)); uint8_t b = 0;
                      // A BOOL of 2 can be stored raw, but reading it is an error and not simply
                      // true.
                      return km_get_tag(s.sk, KM_TAG_CALLER_NONCE, 0, &b); }, -1, "ERR", "read_value", "invalid tag or value"},
        {"ALGORITHM in both sets cannot be merged",
         [](Set& s) { Set src; add_u32(src.sk, KM_TAG_ALGORITHM, 1); add_u32(s.sk, KM_TAG_ALGORITHM, 3);
                      // A non-repeatable tag in both sets stops the merge, even though the two
                      // values differ and neither is wrong alone.
                      return km_add_params(s.sk, src.sk); }, -1, "ERR", "km_add_params", "error: tag 268435458 already exists"},
        {"DIGEST in both sets merges to two",
         [](Set& s) { Set src; add_u32(src.sk, KM_TAG_DIGEST, 4); add_u32(s.sk, KM_TAG_DIGEST, 2);
                      // src is freed when the lambda returns, while the target lives on until the
                      // end of the row. After a merge the two sets must therefore not share an
                      // entry.
                      if (km_add_params(s.sk, src.sk) != 0) return -1;
                      return km_get_tag(s.sk, KM_TAG_DIGEST, 0, nullptr); }, 2, "", "", ""},
        {"a tag of an invalid type is refused",
         [](Set& s) { return add_u32(s.sk, 0xB0000001, 1); }, -1, "ERR", "km_add_tag", "invalid tag: 0xb0000001 or something going wrong"},
        {"a parameter with tag 0 breaks the count",
         [](Set& s) { s.raw(0, kmtest::integer(1)); return km_get_tag(s.sk, KM_TAG_PURPOSE, 0, nullptr); }, -1,
         "ERR", "km_get_tag", "ASN1_INTEGER_get_uint32() failed"},
        {"no value", [](Set& s) { return km_add_tag(s.sk, KM_TAG_PURPOSE, nullptr, 0); }, -1, "", "", ""},
        {"a value looked for behind an unreadable BOOL fails",
         [](Set& s) { s.raw(KM_TAG_CALLER_NONCE, kmtest::integer(2)); uint8_t b = 1;
                      // The search is for 1 and the entry holds 2. Because that entry can't be
                      // read, the answer is -1 for failure and not 0 for absent.
                      return km_is_tag_value_exist(s.sk, KM_TAG_CALLER_NONCE, &b); }, -1, "ERR", "km_is_tag_value_exist", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own capture, so a line logged by an earlier row can't satisfy the check
        // below.
        platform::log::Capture capture;
        Set set;
        EXPECT_EQ(c.run(set), c.expected);
        // An empty function name leaves the log of that row unchecked; it does not assert that
        // nothing was logged.
        if (*c.log_function) {
            EXPECT_TRUE(kmtest::logged(capture, c.log_level, c.log_function, c.log_message));
        }
        km_log_lines_free();
    }
}

TEST(KmParams, ValuesComeBackInTheirInMemoryForm) {
    Set s;
    // The top bit is set, so a value treated as signed on the way in or out would not compare
    // equal.
    uint32_t u = 0xFFFFFFF0;
    // All eight bytes differ, so a lost or swapped byte would show.
    uint64_t l = 0x1122334455667788ull;
    uint8_t b = 7;
    ASSERT_EQ(km_add_tag(s.sk, KM_TAG_USER_ID, &u, 0), 1);
    ASSERT_EQ(km_add_tag(s.sk, KM_TAG_ACTIVE_DATETIME, &l, 0), 1);
    ASSERT_EQ(km_add_tag(s.sk, KM_TAG_NO_AUTH_REQUIRED, &b, 0), 1);
    ASSERT_EQ(km_add_tag(s.sk, KM_TAG_USER_SECURE_ID, &l, 0), 1);
    uint32_t u_out = 0;
    uint64_t l_out = 0;
    uint8_t b_out = 0;
    EXPECT_EQ(km_get_tag(s.sk, KM_TAG_USER_ID, 0, &u_out), 1);
    EXPECT_EQ(u_out, u);
    EXPECT_EQ(km_get_tag(s.sk, KM_TAG_ACTIVE_DATETIME, 0, &l_out), 1);
    EXPECT_EQ(l_out, l);
    EXPECT_EQ(km_get_tag(s.sk, KM_TAG_NO_AUTH_REQUIRED, 0, &b_out), 1);
    // The value 7 was stored and 1 comes back: any non-zero byte given to km_add_tag becomes a
    // plain true. This differs from a raw BOOL of 2, which can't be read at all.
    EXPECT_EQ(b_out, 1);
    EXPECT_EQ(km_is_tag_value_exist(s.sk, KM_TAG_USER_SECURE_ID, &l), 1);
    uint64_t other = 5;
    // Zero means the value was not found. It is the answer both when the tag holds another value,
    // as here, and when the tag is absent, as on the next line.
    EXPECT_EQ(km_is_tag_value_exist(s.sk, KM_TAG_USER_SECURE_ID, &other), 0);
    EXPECT_EQ(km_is_tag_value_exist(s.sk, KM_TAG_DIGEST, &u), 0);

    uint8_t text[] = "abc";
    km_blob blob = {text, 3};
    ASSERT_EQ(km_add_tag(s.sk, KM_TAG_APPLICATION_ID, &blob, 0), 1);
    EXPECT_EQ(km_is_tag_value_exist(s.sk, KM_TAG_APPLICATION_ID, &blob), 1);
    // The string starts with 8 bytes and must end with length 3, so the read replaces the old
    // content and its length. The caller still owns the string and frees it.
    km_asn1_string* str = kmtest::octets(8, 0);
    EXPECT_EQ(km_get_tag_str(s.sk, KM_TAG_APPLICATION_ID, 0, str), 1);
    EXPECT_EQ(str->length, 3u);
    EXPECT_EQ(memcmp(str->data, "abc", 3), 0);
    km_asn1_string_free(str);
}

// The captured lines without their source line numbers, which differ between two call sites.
std::vector<std::string> lines_of(const platform::log::Capture& capture) {
    // Only the number is removed: a text such as "(km_get_tag:120)" becomes "(km_get_tag)". The
    // function name stays, so a line logged by a different function still counts as a difference.
    static const std::regex line_number("\\((\\w+):[0-9]+\\)");
    std::vector<std::string> lines;
    for (const auto& line : capture.lines()) lines.push_back(std::regex_replace(line.message, line_number, "($1)"));
    return lines;
}

// The lines `run` logs, without their source line numbers.
template <typename Run>
std::vector<std::string> lines_during(Run&& run) {
    // The capture exists only while run is called, and its lines are copied out before it ends.
    // Two calls in a row therefore don't see each other's lines.
    platform::log::Capture capture;
    run();
    return lines_of(capture);
}

// Runs `reference`, then `candidate`, and expects both to log the same lines.
template <typename Reference, typename Candidate>
void expect_same_lines(Reference&& reference, Candidate&& candidate) {
    // Both callables usually work on the same set, so the reference must not change it, or the
    // candidate would be compared on different input.
    std::vector<std::string> expected = lines_during(reference);
    EXPECT_EQ(lines_during(candidate), expected);
}

// Reading several tags in one pass, or settling them from one scan, answers exactly as one
// lookup per tag does: the same results, values and log lines.
namespace {

// The odd starting values mark fields that were not written. Comparing two of these structs then
// also shows whether both ways of reading left the same fields alone, for example after a failed
// lookup.
struct Values {
    uint32_t algorithm = 0xEEEE, purpose = 0xEEEE;
    uint8_t caller_nonce = 0xEE;
    uint64_t active = 0xEEEE;
    bool operator==(const Values&) const = default;
};
// The reads point into v, so v must outlive them. Their order matters as well: other tests use the
// positions 0 to 5 as indexes, with NONCE at 4. The last two have no output and only ask for a
// count.
std::vector<km_tag_read> reads_of(Values& v) {
    return {{KM_TAG_ALGORITHM, &v.algorithm, 0},
            {KM_TAG_PURPOSE, &v.purpose, 0},
            {KM_TAG_CALLER_NONCE, &v.caller_nonce, 0},
            {KM_TAG_ACTIVE_DATETIME, &v.active, 0},
            {KM_TAG_NONCE, nullptr, 0},
            {KM_TAG_DIGEST, nullptr, 0}};
}

// A named way to fill a set. It is a function and not a ready set, so that each test starts from
// newly built entries.
struct SetCase {
    const char* name;
    std::function<void(Set&)> fill;
};
// Sets of parameters that a lookup meets: every tag, repeated single tags, bad values and
// unreadable entries.
const SetCase kSets[] = {
    {"empty set", [](Set&) {}},
    {"each tag, two purposes",
     [](Set& s) {
         uint64_t when = 1234;
         uint8_t yes = 1;
         // The two purposes are kept apart by other tags, so a pass over the set must go on
         // counting after the first match.
         add_u32(s.sk, KM_TAG_PURPOSE, 2);
         add_u32(s.sk, KM_TAG_ALGORITHM, 32);
         km_add_tag(s.sk, KM_TAG_ACTIVE_DATETIME, &when, 0);
         add_u32(s.sk, KM_TAG_PURPOSE, 3);
         km_add_tag(s.sk, KM_TAG_CALLER_NONCE, &yes, 0);
         add_bytes(s.sk, KM_TAG_NONCE, 12);
     }},
    {"a single tag twice",
     [](Set& s) {
         // Raw entries are needed here because km_add_tag would skip the second ALGORITHM. Every
         // way of reading must then fail for this tag in the same way.
         s.raw(KM_TAG_ALGORITHM, kmtest::integer(3));
         s.raw(KM_TAG_ALGORITHM, kmtest::integer(1));
         add_bytes(s.sk, KM_TAG_NONCE, 12);
         add_bytes(s.sk, KM_TAG_NONCE, 16);
     }},
    {"a bad boolean",
     [](Set& s) {
         // The unreadable value comes first and a good one follows, which shows whether a failure
         // on one tag affects the answer for another.
         s.raw(KM_TAG_CALLER_NONCE, kmtest::integer(2));
         add_u32(s.sk, KM_TAG_PURPOSE, 2);
     }},
    {"an unreadable entry between values",
     [](Set& s) {
         add_u32(s.sk, KM_TAG_ALGORITHM, 32);
         // An entry with tag 0 makes a lookup fail when the walk meets it. With one value before
         // it and one after it, both positions are compared.
         s.raw(0, kmtest::integer(1));
         add_u32(s.sk, KM_TAG_PURPOSE, 2);
     }},
    {"a bad value before an unreadable entry",
     [](Set& s) {
         // Two separate faults in one set: a value that can't be read and, after it, an entry
         // whose tag can't be read. The results and lines must agree on which is reported.
         s.raw(KM_TAG_CALLER_NONCE, kmtest::integer(7));
         s.raw(0, kmtest::integer(1));
     }},
    {"a byte value before an unreadable entry",
     [](Set& s) {
         // The byte value is found before the walk fails, so this is the case in which a buffer
         // could be left behind by a refused lookup.
         add_bytes(s.sk, KM_TAG_NONCE, 12);
         s.raw(0, kmtest::integer(1));
     }},
    {"a byte value held as a number", [](Set& s) { s.raw(KM_TAG_NONCE, kmtest::integer(5)); }},
};

}  // namespace

namespace {

// Runs `check` on each set of kSets, and releases the lines kept for it afterwards as the end
// of a request would.
template <typename Check>
void for_each_set(Check&& check) {
    for (const SetCase& c : kSets) {
        SCOPED_TRACE(c.name);
        Set set;
        // Filling may log lines of its own. It is done before check runs, so those lines stay out
        // of the captures made inside check.
        c.fill(set);
        check(set);
        km_log_lines_free();
    }
}

// The tags reads_of reads, for a scan.
std::vector<uint32_t> scan_tags() {
    // The struct only supplies addresses for the reads; nothing is read into it. Taking the tags
    // from reads_of keeps both lists in the same order, so that an index into one is valid for the
    // other.
    Values unused;
    std::vector<uint32_t> tags;
    for (const km_tag_read& r : reads_of(unused)) tags.push_back(r.tag);
    return tags;
}

}  // namespace

// km_get_tags answers for each read as km_get_tag does, with the same lines.
TEST(KmParams, OnePassReadsEqualSeparateLookups) {
    for_each_set([](Set& set) {
        Values one_by_one, in_one_pass;
        std::vector<int> expected;
        // The list is kept in a variable because km_get_tags writes each answer into the result
        // field of its read. Its own return value only says whether the request was accepted.
        std::vector<km_tag_read> reads = reads_of(in_one_pass);
        expect_same_lines(
            [&] {
                // The list is temporary here, but its outputs point into one_by_one, which lives
                // until the comparison at the end.
                for (const km_tag_read& r : reads_of(one_by_one))
                    expected.push_back(km_get_tag(set.sk, r.tag, 0, r.out));
            },
            [&] { ASSERT_EQ(km_get_tags(set.sk, reads.data(), static_cast<int>(reads.size())), 0); });
        for (size_t k = 0; k < reads.size(); k++) EXPECT_EQ(reads[k].result, expected[k]) << "read " << k;
        // The results alone are not enough: this also compares the values written and the fields
        // left at their starting values.
        EXPECT_TRUE(in_one_pass == one_by_one);
    });
}

// A scan settled lookup by lookup, in another order and with a lookup made twice, answers as the
// same lookups made one by one in that order.
TEST(KmParams, ScanSettledInAnyOrderEqualsLookupsInThatOrder) {
    for_each_set([](Set& set) {
        Values one_by_one_back, scanned_back;
        std::vector<km_tag_read> back = reads_of(one_by_one_back), scanned_reads = reads_of(scanned_back);
        // Index 3 is looked up first and again later, so settling a tag must not use it up. The
        // order differs from that of the scan, so a line logged in scan order would be noticed.
        const size_t order[] = {3, 1, 0, 5, 2, 3, 4};
        std::vector<int> expected_back, results_back;
        std::vector<uint32_t> tags = scan_tags();
        km_tag_scan scan;
        expect_same_lines(
            [&] {
                for (size_t k : order) expected_back.push_back(km_get_tag(set.sk, back[k].tag, 0, back[k].out));
            },
            [&] {
                // The scan runs inside the compared block. A line logged by the scan itself, and
                // not by the lookup it belongs to, would make the two logs differ.
                ASSERT_EQ(km_scan_tags(set.sk, tags.data(), static_cast<int>(tags.size()), &scan), 0);
                for (size_t k : order)
                    results_back.push_back(km_scanned_tag(&scan, static_cast<int>(k), scanned_reads[k].out));
            });
        EXPECT_EQ(results_back, expected_back);
        EXPECT_TRUE(scanned_back == one_by_one_back);
    });
}

// A byte value settled from a scan reads as km_get_tag reads it: result, bytes, lines, and no
// buffer left from a refused lookup.
TEST(KmParams, ByteValueFromAScanReadsAsALookup) {
    for_each_set([](Set& set) {
        std::vector<uint32_t> tags = scan_tags();
        km_tag_scan scan;
        // Null and 0 ask both ways of reading to allocate the buffer, which the test then has to
        // free.
        km_bytes want = {nullptr, 0}, got = {nullptr, 0};
        int want_result = 0, got_result = 0;
        expect_same_lines([&] { want_result = km_get_tag(set.sk, KM_TAG_NONCE, 0, &want); },
                          [&] {
                              ASSERT_EQ(km_scan_tags(set.sk, tags.data(), static_cast<int>(tags.size()), &scan), 0);
                              // Index 4 is the place of KM_TAG_NONCE in the list from reads_of; it
                              // has to change if that list is reordered.
                              got_result = km_scanned_tag(&scan, 4, &got);
                          });
        EXPECT_EQ(got_result, want_result);
        // After a lookup that gives no bytes, the pointer is null and the length 0, which makes an
        // empty vector. A length left set without a buffer would break this.
        EXPECT_EQ(std::vector<uint8_t>(got.data, got.data + got.len),
                  std::vector<uint8_t>(want.data, want.data + want.len));
        // The vectors above can't tell an allocated empty buffer from none, so the pointers are
        // compared as well.
        EXPECT_EQ(got.data == nullptr, want.data == nullptr);
        free(want.data);
        free(got.data);
    });
}

// A value looked for from a scan answers as km_is_tag_value_exist on the set: result and lines,
// whether the value is the tag's first, a later one, absent, or unreadable.
TEST(KmParams, ValueFromAScanExistsAsInTheSet) {
    // The k of each lookup below is an index into this array, and the scan is given its length as
    // the number 5.
    const uint32_t value_tags[] = {KM_TAG_PURPOSE, KM_TAG_ALGORITHM, KM_TAG_CALLER_NONCE, KM_TAG_NONCE, KM_TAG_DIGEST};
    const uint32_t two = 2, three = 3, seven = 7, thirty_two = 32;
    const uint8_t yes = 1;
    // Both values use the fill byte of add_bytes and differ only in length. The 12-byte one
    // matches entries in several sets, so the 16-byte one shows that a common beginning is not
    // taken as equal.
    const std::vector<uint8_t> nonce_bytes(12, 0x42), other_bytes(16, 0x42);
    const km_blob nonce = {nonce_bytes.data(), nonce_bytes.size()}, other = {other_bytes.data(), other_bytes.size()};
    const struct {
        // Purpose is searched for three values: in the set with two purposes, 2 is the first, 3
        // the later one and 7 is absent. The last row looks for a DIGEST, a tag that none of the
        // sets has.
        int k;
        const void* value;
    } lookups[] = {{0, &two}, {0, &three}, {0, &seven}, {1, &thirty_two}, {1, &three},
                   {2, &yes}, {3, &nonce}, {3, &other}, {4, &two}};
    for_each_set([&](Set& set) {
        km_tag_scan scan;
        std::vector<int> exist_expected, exist_results;
        expect_same_lines(
            [&] {
                for (const auto& l : lookups)
                    exist_expected.push_back(km_is_tag_value_exist(set.sk, value_tags[l.k], l.value));
            },
            [&] {
                // One scan serves all nine lookups, including repeated ones for the same tag, so a
                // search must leave the scan usable for the next.
                ASSERT_EQ(km_scan_tags(set.sk, value_tags, 5, &scan), 0);
                for (const auto& l : lookups)
                    exist_results.push_back(km_scanned_value_exists(&scan, set.sk, l.k, l.value));
            });
        EXPECT_EQ(exist_results, exist_expected);
    });
}

// Without a set every read answers absent; a byte value to read, or the same tag twice, is
// refused instead of read.
TEST(KmParams, OnePassRefusesByteReadsAndRepeatedTags) {
    Values v;
    std::vector<km_tag_read> reads = reads_of(v);
    // A missing set counts as an empty one and not as an error. The reads include NONCE, which is
    // accepted because it has no output.
    EXPECT_EQ(km_get_tags(nullptr, reads.data(), static_cast<int>(reads.size())), 0);
    EXPECT_EQ(reads[1].result, 0);
    km_bytes bytes = {nullptr, 0};
    // The same tag with an output is refused. Since there is no set, the refusal must come from
    // the request itself and not from an entry that was found.
    km_tag_read byte_read = {KM_TAG_NONCE, &bytes, 0};
    EXPECT_EQ(km_get_tags(nullptr, &byte_read, 1), -1);
    km_tag_read twice[] = {{KM_TAG_DIGEST, nullptr, 0}, {KM_TAG_DIGEST, nullptr, 0}};
    EXPECT_EQ(km_get_tags(nullptr, twice, 2), -1);
    const uint32_t same_twice[] = {KM_TAG_DIGEST, KM_TAG_DIGEST};
    km_tag_scan scan;
    EXPECT_EQ(km_scan_tags(nullptr, same_twice, 2, &scan), -1);
    // The same array passes with a count of 1, so only the repetition was refused.
    EXPECT_EQ(km_scan_tags(nullptr, same_twice, 1, &scan), 0);
    EXPECT_EQ(km_scanned_tag(&scan, 0, nullptr), 0);
}

TEST(KmParams, DeleteCopyAndFlags) {
    Set s;
    uint32_t d1 = 1, d2 = 2, size = 128;
    km_add_tag(s.sk, KM_TAG_DIGEST, &d1, 0);
    km_add_tag(s.sk, KM_TAG_KEY_SIZE, &size, KM_PARAM_FLAG_TRANSIENT);
    km_add_tag(s.sk, KM_TAG_DIGEST, &d2, KM_PARAM_FLAG_HIDDEN);

    // The copy gets its own entries in the same order and with the same flags. Index 1 is the
    // transient KEY_SIZE.
    km_stack* copy = km_dup_params(s.sk);
    ASSERT_EQ(km_sk_num(copy), 3);
    EXPECT_EQ(static_cast<KM_PARAM*>(km_sk_value(copy, 1))->flags, KM_PARAM_FLAG_TRANSIENT);
    // Only the hidden DIGEST goes; the other one, without that flag, is still counted. A return of
    // 0 means success here and is not the number removed.
    EXPECT_EQ(km_del_tags_by_flag(copy, KM_PARAM_FLAG_HIDDEN), 0);
    EXPECT_EQ(km_get_tag(copy, KM_TAG_DIGEST, 0, nullptr), 1);
    km_param_set_free(copy);

    // Both DIGEST entries are removed by this one call, as the next line shows, so the 1 it
    // returns is not a count of entries.
    EXPECT_EQ(km_del_tag(s.sk, KM_TAG_DIGEST), 1);
    EXPECT_EQ(km_get_tag(s.sk, KM_TAG_DIGEST, 0, nullptr), 0);
    // The stored number is its plain bytes: 128 is the single byte 0x80, without the leading zero
    // that DER puts before a set top bit.
    EXPECT_EQ(km_get_km_param_value(s.sk, KM_TAG_KEY_SIZE, 0)->data[0], 128);

    Set hidden;
    hidden.raw(KM_TAG_NONCE, nullptr, kmtest::octets(12));
    hidden.raw(KM_TAG_ATTESTATION_APPLICATION_ID, nullptr, kmtest::octets(12));
    hidden.raw(KM_TAG_RESET_SINCE_ID_ROTATION, kmtest::integer(1));
    // Which entries become hidden depends on their tags. NONCE and RESET_SINCE_ID_ROTATION are
    // marked, while the attestation application id keeps its flags at 0.
    ASSERT_EQ(km_mark_hidden_tags(hidden.sk), 0);
    EXPECT_EQ(static_cast<KM_PARAM*>(km_sk_value(hidden.sk, 0))->flags, KM_PARAM_FLAG_HIDDEN);
    EXPECT_EQ(static_cast<KM_PARAM*>(km_sk_value(hidden.sk, 1))->flags, 0u);
    EXPECT_EQ(static_cast<KM_PARAM*>(km_sk_value(hidden.sk, 2))->flags, KM_PARAM_FLAG_HIDDEN);
}

// A copy is built value by value: it must encode as its original does and own all its bytes.
TEST(KmParams, CopyEncodesAsOriginalAndOwnsItsBytes) {
    // The original is allocated on the heap so that it can be destroyed in the middle of the test,
    // before the copy is read again.
    auto* original = new Set;
    uint64_t date = 0x0102030405060708ull;
    uint32_t sid_low = 7;
    add_u32(original->sk, KM_TAG_KEY_SIZE, 0);
    km_add_tag(original->sk, KM_TAG_CREATION_DATETIME, &date, KM_PARAM_FLAG_TRANSIENT);
    add_bytes(original->sk, KM_TAG_NONCE, 12);   // kept inside its value
    add_bytes(original->sk, KM_TAG_APPLICATION_ID, 300);  // kept on the heap
    original->raw(KM_TAG_USER_SECURE_ID, kmtest::integer(sid_low));  // a tag read as negative
    // A byte value of length 0 must remain an empty value in the copy and not turn into a missing
    // one.
    original->raw(KM_TAG_ASSOCIATED_DATA, nullptr, kmtest::octets(0));
    // Marking comes before copying, so the copy has more than one kind of flag to carry over.
    ASSERT_EQ(km_mark_hidden_tags(original->sk), 0);

    km_stack* copy = km_dup_params(original->sk);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(km_sk_num(copy), km_sk_num(original->sk));
    // The encodings are taken while both sets exist and kept here, as the reference for the second
    // check after the original is gone.
    std::vector<kmtest::Bytes> encoded;
    for (int i = 0; i < km_sk_num(copy); i++) {
        auto* from = static_cast<KM_PARAM*>(km_sk_value(original->sk, i));
        auto* to = static_cast<KM_PARAM*>(km_sk_value(copy, i));
        EXPECT_EQ(to->flags, from->flags) << i;
        EXPECT_EQ(km_param_tag(to), km_param_tag(from)) << i;
        encoded.push_back(kmtest::encode(&KM_PARAM_type, to));
        EXPECT_EQ(encoded.back(), kmtest::encode(&KM_PARAM_type, from)) << i;
    }
    delete original;  // the copy is read below without it
    for (int i = 0; i < km_sk_num(copy); i++) {
        // An entry that still pointed into the original would now read freed memory. Equal
        // encodings show that the copy has its own bytes, for short and long values alike.
        EXPECT_EQ(kmtest::encode(&KM_PARAM_type, km_sk_value(copy, i)), encoded[static_cast<size_t>(i)]) << i;
    }
    uint64_t read = 0;
    // Reading through the normal lookup checks that the copy works as a set, not only that it
    // encodes correctly.
    EXPECT_EQ(km_get_tag(copy, KM_TAG_CREATION_DATETIME, 0, &read), 1);
    EXPECT_EQ(read, date);
    km_param_set_free(copy);
}

}  // namespace
