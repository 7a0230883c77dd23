// Trace sections: named begin/end markers, kept only while their tag is enabled.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ATRACE_TAG_NEVER 0
#define ATRACE_TAG_ALWAYS (1 << 0)
#define ATRACE_TAG_GRAPHICS (1 << 1)
#define ATRACE_TAG_AUDIO (1 << 8)
#define ATRACE_TAG_HAL (1 << 11)

bool atrace_is_tag_enabled(uint64_t tag);
void atrace_begin(uint64_t tag, const char* name);
void atrace_end(uint64_t tag);

#ifdef __cplusplus
}
#endif
