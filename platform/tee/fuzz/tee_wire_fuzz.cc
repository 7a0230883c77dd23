// Requests as they arrive on tee-host's socket: the first byte says how many descriptors came
// with the message, the rest is the message.

#include "tee_wire.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t fd_count = data[0] % 6;
    muraven::wire::Request request;
    std::string why;
    if (muraven::wire::parse_request(data + 1, size - 1, fd_count, &request, &why)) {
        // An accepted request names exactly the references that came and fits the limits.
        const auto inline_count = static_cast<size_t>(__builtin_popcount(request.inline_refs));
        if (muraven::wire::memref_count(request.param_types) != fd_count + inline_count) __builtin_trap();
        if (size - 1 - sizeof request != muraven::wire::request_payload(request)) __builtin_trap();
        for (uint32_t i = 0; i < muraven::wire::kMaxParams; ++i) {
            uint32_t type = (request.param_types >> (4 * i)) & 0xF;
            const auto& p = request.params[i];
            if (muraven::wire::is_value(type) && (p.a > UINT32_MAX || p.b > UINT32_MAX)) __builtin_trap();
            if (muraven::wire::is_memref(type) && p.b > muraven::wire::kMaxSharedSize) __builtin_trap();
            if ((request.inline_refs >> i & 1) != 0 && !muraven::wire::is_memref(type)) __builtin_trap();
        }
    }
    return 0;
}
