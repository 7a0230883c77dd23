// Who is running: the application whose entry point the runtime called, and the memory its
// normal-world client shared with the current invocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace muraven::internal {

struct SharedRange {
    uintptr_t begin;
    uintptr_t end;
    uint32_t access;  // TEEQ_MEM_READ | TEEQ_MEM_WRITE
};

struct Caller {
    uint8_t uuid[16];
    char group[16];
    std::vector<SharedRange> shared;
};

// The innermost caller of this thread, or null outside every application.
const Caller* current_caller();

// Pushes and pops the caller around a call into an application.
void push_caller(Caller caller);
void pop_caller();

}  // namespace muraven::internal

namespace muraven::internal {

// True when the application runs anywhere on this thread's call chain.
bool caller_on_stack(const uint8_t uuid[16]);

}  // namespace muraven::internal
