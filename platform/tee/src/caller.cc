// The chain of applications running on this thread, innermost last, and the shared-memory check
// that reads it.

#include "caller.h"

#include <muraven/runtime.h>
#include <teeq_ext.h>

#include <cstring>

namespace muraven::internal {
namespace {

// Keeps one stack of callers per thread, so a push and its pop must happen on the same thread;
// AsApp pairs them through its constructor and destructor. The shared-memory check consults just
// the top entry, so memory shared with an outer application does not count for the one it calls,
// while caller_on_stack searches the whole stack.
thread_local std::vector<Caller> t_callers;

}  // namespace

// The pointer goes into the vector, so a later push or pop on this thread can leave it dangling.
const Caller* current_caller() { return t_callers.empty() ? nullptr : &t_callers.back(); }

void push_caller(Caller caller) { t_callers.push_back(std::move(caller)); }

void pop_caller() {
    if (!t_callers.empty()) t_callers.pop_back();
}

bool caller_on_stack(const uint8_t uuid[16]) {
    for (const Caller& c : t_callers)
        if (std::memcmp(c.uuid, uuid, 16) == 0) return true;
    return false;
}

}  // namespace muraven::internal

namespace muraven {

AsApp::AsApp(const TEE_UUID& uuid, const char* group) {
    internal::Caller c{};
    uuid_to_bytes(uuid, c.uuid);
    // At most 15 characters go into the zeroed field, which keeps a terminating NUL.
    if (group != nullptr) std::strncpy(c.group, group, sizeof c.group - 1);
    internal::push_caller(std::move(c));
}

AsApp::~AsApp() { internal::pop_caller(); }

}  // namespace muraven

extern "C" TEE_Result TEEQ_IsREESharedMemory(uint32_t access, const void* buffer, uint32_t size) {
    using muraven::internal::current_caller;
    if (buffer == nullptr || access == 0 || (access & ~(TEEQ_MEM_READ | TEEQ_MEM_WRITE)) != 0)
        return TEE_ERROR_BAD_PARAMETERS;
    const muraven::internal::Caller* caller = current_caller();
    if (caller == nullptr) return TEE_ERROR_ACCESS_DENIED;
    auto begin = reinterpret_cast<uintptr_t>(buffer);
    uintptr_t end = begin + size;
    if (end < begin) return TEE_ERROR_BAD_PARAMETERS;
    for (const auto& range : caller->shared) {
        // One range must cover the whole buffer; adjacent ranges are not joined. With a range
        // 0x1000 to 0x1100, 16 bytes at 0x10F0 pass and 17 do not.
        if (begin >= range.begin && end <= range.end && (range.access & access) == access)
            return TEE_SUCCESS;
    }
    return TEE_ERROR_ACCESS_DENIED;
}
