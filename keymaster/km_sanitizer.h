// Marking memory that is kept for reuse as off limits to the address sanitizer, so that a use of
// a released block is still reported although the block was never given back to the allocator.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KM_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KM_HAVE_ASAN 1
#endif
#endif

#ifdef KM_HAVE_ASAN
#include <sanitizer/asan_interface.h>
#define KM_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KM_POISON(p, n) ((void)(p), (void)(n))
#define KM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
