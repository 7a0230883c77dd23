// securechannel: pre-dispatch hooks. Both hooks of this build let every command through; they
// stay as the place where a device build adds a gate before any handler runs.
#include "core/entry/precheck.h"

namespace {

int precheck_pass() { return 1; }

int (*g_hooks[2])() = {precheck_pass, precheck_pass};

}  // namespace

int ta_precheck() {
    int first = g_hooks[0]();
    if (first != 1) return first;
    return g_hooks[1]();
}

int ta_precheck_word(uint32_t) { return 1; }

void ta_precheck_set_hook_for_testing(int index, int (*hook)()) {
    if (index < 0 || index > 1) return;
    g_hooks[index] = hook ? hook : precheck_pass;
}
