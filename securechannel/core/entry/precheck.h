// securechannel: the checks that run before every dispatch. Each hook answers 1 to let the
// command through; the first other answer stops it.
#pragma once

#include <cstdint>

int ta_precheck();

// A third hook of the same kind that takes one word; no invocation calls it.
int ta_precheck_word(uint32_t word);

// For tests: replaces hook 0 or 1 (null restores the application's own).
void ta_precheck_set_hook_for_testing(int index, int (*hook)());
