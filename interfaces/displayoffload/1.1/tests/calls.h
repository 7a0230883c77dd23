// Every method of both versions with every sample, as a table: what a client sends and what the
// recording implementation answers for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "recording_offload.h"

namespace displayoffload_test {

struct Call {
    std::string name;   // method and sample number, for failure messages
    uint32_t code;      // transaction code of the method
    uint32_t expected;  // what invoke returns when the call went through intact
    // Calls the method on an object; methods of 1.1 (code > 22) need a 1.1 object. Returns the
    // recording implementation's verdict, code << 8 for methods without a result, or
    // kTransportFailed.
    std::function<uint32_t(V1_0::IDisplayOffload&)> invoke;
};

inline constexpr uint32_t kTransportFailed = 0xFFFFFFFFu;
inline constexpr uint32_t kLastInheritedCode = 22;

// In table order; each fetchDataSnapshot row expects the implementation's next snapshot, so
// a fresh implementation must see the rows in this order.
const std::vector<Call>& allCalls();

}  // namespace displayoffload_test
