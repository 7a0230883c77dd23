// Trace sections of the native binder runtime, on the platform's trace.
#pragma once

#include <cstdint>

namespace android::binder {

// Tag of the sections that generated interface code opens.
constexpr uint64_t kTraceTagAidl = 1ULL << 24;

namespace os {
void trace_begin(uint64_t tag, const char* name);
void trace_end(uint64_t tag);
}  // namespace os

// A section open for the life of the object.
class ScopedTrace {
public:
    ScopedTrace(uint64_t tag, const char* name) : mTag(tag) { os::trace_begin(tag, name); }
    ~ScopedTrace() { os::trace_end(mTag); }
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

private:
    uint64_t mTag;
};

}  // namespace android::binder
