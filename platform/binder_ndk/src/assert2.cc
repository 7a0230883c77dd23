// The platform's assertion routine, through the platform log's fatal path.

#include <android/log.h>
#include <platform/assert2.h>

extern "C" void __assert2(const char* file, int line, const char* function, const char* message) {
    __android_log_assert(nullptr, "libc", "%s:%d: %s: assertion \"%s\" failed", file ? file : "?", line,
                         function ? function : "?", message ? message : "");
}
