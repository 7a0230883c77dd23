#include "process_guard.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace muraven::host {

bool guard_process(std::string* why) {
    // The dumpable flag survives fork but is reset by execve of a readable binary, and the core
    // limit alone leaves core_pattern pipes free to collect a dump: both are set.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        *why = std::string("prctl(PR_SET_DUMPABLE): ") + std::strerror(errno);
        return false;
    }
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0) {
        *why = std::string("setrlimit(RLIMIT_CORE): ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace muraven::host
