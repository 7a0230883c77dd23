// Binder trace sections on the platform's trace: recorded only while their tag is enabled.

#include <binder/Trace.h>
#include <cutils/trace.h>

namespace android::binder::os {

void trace_begin(uint64_t tag, const char* name) {
    if (atrace_is_tag_enabled(tag)) atrace_begin(tag, name);
}

void trace_end(uint64_t tag) {
    if (atrace_is_tag_enabled(tag)) atrace_end(tag);
}

}  // namespace android::binder::os
