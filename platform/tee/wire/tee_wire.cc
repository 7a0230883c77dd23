// Checks of requests that arrive on tee-host's socket.

#include "tee_wire.h"

#include <cstring>

namespace muraven::wire {

bool is_memref(uint32_t type) { return type >= 5 && type <= 7; }
bool is_value(uint32_t type) { return type >= 1 && type <= 3; }

bool carries_input(uint32_t type) { return type == 5 || type == 7; }
bool carries_output(uint32_t type) { return type == 6 || type == 7; }

size_t request_payload(const Request& r) {
    size_t total = 0;
    for (uint32_t i = 0; i < kMaxParams; ++i) {
        uint32_t type = (r.param_types >> (4 * i)) & 0xF;
        // An inline output reference adds nothing, as its bytes travel only in the reply.
        if ((r.inline_refs >> i & 1) != 0 && carries_input(type)) total += inline_span(r.params[i].b);
    }
    return total;
}

uint32_t memref_count(uint32_t param_types) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < kMaxParams; ++i) n += is_memref((param_types >> (4 * i)) & 0xF) ? 1 : 0;
    return n;
}

namespace {

// Returns false so that each check can refuse in a single return statement; a caller that wants no
// reason may pass null for why.
bool refuse(std::string* why, const char* rule) {
    if (why != nullptr) *why = rule;
    return false;
}

}  // namespace

bool parse_request(const uint8_t* data, size_t size, size_t fd_count, Request* out, std::string* why) {
    if (data == nullptr || size < sizeof(Request)) return refuse(why, "wrong request size");
    // Checks run on a local copy: data need not be aligned for Request, and *out stays unchanged
    // unless every rule holds.
    Request r;
    std::memcpy(&r, data, sizeof r);
    if (r.magic != kMagic) return refuse(why, "wrong magic");
    if (r.op != kOpenSession && r.op != kInvoke && r.op != kCloseSession) return refuse(why, "unknown operation");
    if (r.op == kCloseSession && (r.param_types != 0 || fd_count != 0))
        return refuse(why, "close carries parameters");
    if (r.param_types >> 16 != 0) return refuse(why, "parameter types beyond four parameters");
    for (uint32_t i = 0; i < kMaxParams; ++i) {
        uint32_t type = (r.param_types >> (4 * i)) & 0xF;
        const Param& p = r.params[i];
        if (type != 0 && !is_value(type) && !is_memref(type)) return refuse(why, "reserved parameter type");
        if (is_value(type) && (p.a > UINT32_MAX || p.b > UINT32_MAX)) return refuse(why, "value beyond 32 bits");
        // Offset and size are bounded separately, so their sum stays within 32 MiB and cannot
        // overflow. The bound on the size also keeps the rounding in inline_span from wrapping.
        if (is_memref(type) && (p.b > kMaxSharedSize || p.a > kMaxSharedSize))
            return refuse(why, "memory reference too large");
    }
    uint32_t inline_count = 0;
    size_t spans = 0;
    for (uint32_t i = 0; i < kMaxParams; ++i) {
        if ((r.inline_refs >> i & 1) == 0) continue;
        if (!is_memref((r.param_types >> (4 * i)) & 0xF)) return refuse(why, "inline bytes for a non-reference");
        ++inline_count;
        // Unlike request_payload, this counts output references too, because the limit covers the
        // reply as well. Four sizes of at most 16 MiB cannot overflow the sum.
        spans += inline_span(r.params[i].b);
    }
    // The loop looks at bits 0 to 3 only, so higher bits, such as 0x10, are refused here.
    if (r.inline_refs >> kMaxParams != 0) return refuse(why, "inline bytes for a non-reference");
    if (spans > kMaxInlineBytes) return refuse(why, "inline references too large");
    // The first check ensured a full header, so the subtraction cannot wrap. An inline input of 16
    // bytes needs exactly 104 + 16 = 120 bytes.
    if (size - sizeof(Request) != request_payload(r)) return refuse(why, "wrong request size");
    // Each inline bit was found to name a reference, so inline_count cannot exceed the number of
    // references and the unsigned difference cannot wrap. Three references with two inline leave
    // one descriptor.
    if (memref_count(r.param_types) - inline_count != fd_count)
        return refuse(why, "descriptor count differs from references");
    *out = r;
    return true;
}

}  // namespace muraven::wire
