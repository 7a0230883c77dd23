// Run-time checks of the x86 vector units the blocks' lane forms use. They may run from a
// static initialiser, before the CPU model is known, so each initialises it first.
#pragma once

namespace plenivox {

#if defined(__x86_64__)
inline bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
inline bool cpu_has_sse41() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1");
}
#else
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_sse41() { return false; }
#endif

}  // namespace plenivox
