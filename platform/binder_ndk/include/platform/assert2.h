// The platform's assertion routine: logs "<file>:<line>: <function>: assertion \"<message>\"
// failed" at fatal priority and aborts.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

[[noreturn]] void __assert2(const char* file, int line, const char* function, const char* message);

#ifdef __cplusplus
}
#endif
