// The messages between libteec and tee-host on the device's Unix socket (SOCK_SEQPACKET, one
// message per request or reply). A memory reference travels one of two ways:
//  - in the message (its bit in `inline_refs`): a request carries the bytes of each such input
//    or in/out reference after the header, each padded to kInlineAlign (the application uses
//    them where they land), and the reply those of each output or in/out one, as many as the
//    answered size but at most the reference's size, unpadded; both in parameter order.
//    Temporary and registered memory go this way up to kMaxInlineBytes a message.
//  - as a memfd in the message's SCM_RIGHTS, in parameter order; the parameter holds its offset
//    and size in that file. Allocated memory, and larger references, go this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace muraven::wire {

constexpr uint32_t kMagic = 0x4D525654;  // "MRVT"
constexpr uint32_t kMaxParams = 4;
// The largest memory reference tee-host maps.
constexpr uint64_t kMaxSharedSize = 16u * 1024u * 1024u;
// The most reference bytes one message carries (padding included), and their alignment.
constexpr size_t kMaxInlineBytes = 128u * 1024u;
constexpr size_t kInlineAlign = 16;

enum Op : uint32_t {
    kOpenSession = 1,
    kInvoke = 2,
    kCloseSession = 3,
};

struct Param {
    uint64_t a;  // value a, or the reference's offset in its memfd
    uint64_t b;  // value b, or the reference's size
};

struct Request {
    uint32_t magic;
    uint32_t op;
    uint32_t session;      // invoke and close
    uint32_t command;      // invoke
    uint32_t param_types;  // TEE parameter types (the client has resolved its own kinds)
    uint8_t uuid[16];      // open: the application, in text byte order
    uint32_t inline_refs;  // bit i: reference i travels in the message
    Param params[kMaxParams];
};

struct Reply {
    uint32_t magic;
    uint32_t result;
    uint32_t origin;
    uint32_t session;      // open: the new session
    Param params[kMaxParams];
};

static_assert(sizeof(Request) == 104 && sizeof(Reply) == 80, "wire records have fixed sizes");

// The socket when neither a command line nor $MURAVEN_TEE_SOCKET names one: "/dev/muraven_tee"
// below $VENDOR_ROOT when that is set, else "$XDG_RUNTIME_DIR/muraven_tee", else
// "/tmp/muraven_tee-<uid>".
std::string default_socket();

// Whether a TEE parameter type is a memory reference (5, 6, 7) or a value (1, 2, 3).
bool is_memref(uint32_t type);
bool is_value(uint32_t type);
// The number of memory references the parameter types name.
uint32_t memref_count(uint32_t param_types);

// The space a reference's `size` bytes take in a message.
constexpr size_t inline_span(uint64_t size) {
    return static_cast<size_t>((size + kInlineAlign - 1) / kInlineAlign * kInlineAlign);
}
// Whether a reference type carries bytes to the application (input, in/out) or back (output,
// in/out).
bool carries_input(uint32_t type);
bool carries_output(uint32_t type);
// The bytes that follow a request's header: the spans of its inline input references.
size_t request_payload(const Request& request);

// Reads one request from a message of `size` bytes (header first) that arrived with `fd_count`
// descriptors; only the header is read. Checks the size, magic, operation, parameter types (only
// 0-3 and 5-7, nothing above four parameters), value ranges, reference sizes, that the inline
// references are references whose bytes the message holds in full (at most kMaxInlineBytes), and
// that exactly one descriptor came per other reference. On failure `why` names the first broken
// rule.
bool parse_request(const uint8_t* data, size_t size, size_t fd_count, Request* out, std::string* why);

}  // namespace muraven::wire
