// securechannel: the build banner. It is printed directly on the console, never through the log
// threshold, so that the build of a running application can always be told.
#include "core/entry/banner.h"

#include <tee_internal_api.h>

namespace {

const char* component_of(int kind) {
    switch (kind) {
        case 1: return "TA";
        case 2: return "D";
        case 3: return "L";
        default: return "NONE";
    }
}

}  // namespace

void banner_print(int kind) {
    // Four feature flags, the build type and one more flag are empty in this build.
    tee_printf("[TVK] (MURAVENTA):%s.%s.%s.%s%s%s%s%s%s%s%s%s\n", component_of(kind), "x32",
               "VERSION_NUMBER=3.2.3", "BASELINE=29834273", ".S", "", "", "", "", "", "", ".MURAVEN");
}
