// tee-host and its application processes hold the device's root key and every key the
// applications derive from it: no other process of the same user may read their memory, and a
// crash or TEE_Panic (which aborts) must not write it to a core file.
#pragma once

#include <string>

namespace muraven::host {

// Makes the calling process not dumpable (its /proc files belong to root, ptrace by the same
// user is refused, no core is written) and sets its core size limit to zero, hard and soft.
// False with the step and its cause in `why`.
bool guard_process(std::string* why);

}  // namespace muraven::host
