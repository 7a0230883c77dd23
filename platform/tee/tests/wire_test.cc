// The checks tee-host applies to every request before anything acts on it.

#include "tee_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using muraven::wire::Request;

// The starting point for the cases below, each of which alters it and names the first rule it then
// breaks. It must pass parse_request with three descriptors and nothing inline.
Request valid_invoke() {
    Request r{};
    r.magic = muraven::wire::kMagic;
    r.op = muraven::wire::kInvoke;
    r.session = 1;
    r.param_types = 0x3765;  // memref in, memref out, memref in/out, value in/out
    r.params[0] = {0, 16};
    r.params[1] = {4096, 32};
    // A reference of size zero is still a reference, so it needs its own descriptor; that makes
    // three for this request.
    r.params[2] = {0, 0};
    r.params[3] = {7, 9};
    return r;
}

TEST(WireTest, RequestsAreCheckedRuleByRule) {
    struct Case {
        const char* name;
        void (*alter)(Request&);
        // Only the number of descriptors matters to parse_request, so none are opened here.
        size_t fds;
        const char* why;  // empty: accepted
    };
    // parse_request reports the first broken rule, so a case must satisfy the rules checked before
    // its own. Types 0x3764 turn the first reference into reserved type 4.
    const Case cases[] = {
        {"valid", [](Request&) {}, 3, ""},
        {"wrong magic", [](Request& r) { r.magic ^= 1; }, 3, "wrong magic"},
        {"unknown operation", [](Request& r) { r.op = 4; }, 3, "unknown operation"},
        {"close with parameters", [](Request& r) { r.op = muraven::wire::kCloseSession; }, 3, "close carries parameters"},
        {"fifth parameter", [](Request& r) { r.param_types |= 1u << 16; }, 3, "parameter types beyond four parameters"},
        {"reserved type 4", [](Request& r) { r.param_types = 0x3764; }, 2, "reserved parameter type"},
        {"reserved type 8", [](Request& r) { r.param_types = 0x3865; }, 2, "reserved parameter type"},
        {"value above 32 bits", [](Request& r) { r.params[3].b = UINT64_C(1) << 32; }, 3, "value beyond 32 bits"},
        {"reference too large", [](Request& r) { r.params[1].b = muraven::wire::kMaxSharedSize + 1; }, 3,
         "memory reference too large"},
        {"offset too large", [](Request& r) { r.params[0].a = UINT64_MAX; }, 3, "memory reference too large"},
        {"descriptor missing", [](Request&) {}, 2, "descriptor count differs from references"},
        {"descriptor extra", [](Request&) {}, 4, "descriptor count differs from references"},
    };
    for (const Case& c : cases) {
        Request r = valid_invoke();
        c.alter(r);
        uint8_t bytes[sizeof r];
        std::memcpy(bytes, &r, sizeof r);
        Request out{};
        std::string why;
        bool ok = muraven::wire::parse_request(bytes, sizeof bytes, c.fds, &out, &why);
        EXPECT_EQ(ok, *c.why == '\0') << c.name;
        if (!ok) {
            // Comparing the text, not just the refusal, makes sure that a case fails by its own
            // rule and not by another one.
            EXPECT_EQ(why, c.why) << c.name;
        }
    }
    // References whose bytes travel in the message: a request carries exactly the padded spans
    // of its inline input references, and one descriptor for each other reference.
    struct InlineCase {
        const char* name;
        void (*alter)(Request&);
        size_t payload;
        size_t fds;
        const char* why;
    };
    // Bit i of inline_refs stands for parameter i. With 0x3 the input brings 16 bytes and the
    // output none, since its bytes travel only in the reply; the in/out reference is left with one
    // descriptor. In the padded case 17 bytes take 32, and the other two references need two
    // descriptors.
    const InlineCase inline_cases[] = {
        {"input and output inline", [](Request& r) { r.inline_refs = 0x3; }, 16, 1, ""},
        {"all three inline", [](Request& r) { r.inline_refs = 0x7; }, 16, 0, ""},
        {"in/out span padded", [](Request& r) { r.inline_refs = 0x4; r.params[2].b = 17; }, 32, 2, ""},
        {"payload short", [](Request& r) { r.inline_refs = 0x1; }, 15, 2, "wrong request size"},
        {"payload long", [](Request& r) { r.inline_refs = 0x1; }, 32, 2, "wrong request size"},
        {"inline value", [](Request& r) { r.inline_refs = 0x8; }, 0, 3, "inline bytes for a non-reference"},
        {"inline beyond four", [](Request& r) { r.inline_refs = 0x10; }, 0, 3, "inline bytes for a non-reference"},
        {"inline too large",
         [](Request& r) {
             // Parameter 1 is output only, so the request carries no payload for it, yet its span
             // counts towards the limit: 131073 bytes round up to 131088, above 131072.
             r.inline_refs = 0x2;
             r.params[1].b = muraven::wire::kMaxInlineBytes + 1;
         },
         0, 2, "inline references too large"},
        {"descriptor for an inline reference", [](Request& r) { r.inline_refs = 0x1; }, 16, 3,
         "descriptor count differs from references"},
    };
    for (const InlineCase& c : inline_cases) {
        Request r = valid_invoke();
        c.alter(r);
        // The payload stays zero because parse_request reads only the header; just its length is
        // under test.
        std::vector<uint8_t> bytes(sizeof r + c.payload);
        std::memcpy(bytes.data(), &r, sizeof r);
        Request out{};
        std::string why;
        bool ok = muraven::wire::parse_request(bytes.data(), bytes.size(), c.fds, &out, &why);
        EXPECT_EQ(ok, *c.why == '\0') << c.name;
        if (!ok) {
            EXPECT_EQ(why, c.why) << c.name;
        }
    }

    // Nothing is inline here, so the message must be exactly one header of 104 bytes: 105 leaves a
    // byte that no reference accounts for, and 103 is refused before the header is read.
    Request r = valid_invoke();
    uint8_t bytes[sizeof r + 1] = {};
    std::memcpy(bytes, &r, sizeof r);
    std::string why;
    EXPECT_FALSE(muraven::wire::parse_request(bytes, sizeof r + 1, 3, &r, &why));
    EXPECT_FALSE(muraven::wire::parse_request(bytes, sizeof r - 1, 3, &r, &why));
    EXPECT_EQ(why, "wrong request size");
}

}  // namespace
