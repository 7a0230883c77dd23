// The fuzz targets keep the library's log lines off the system log and the console: a run
// logs millions of lines that nobody reads.
#pragma once

#include "util/log/lal_log_os.h"

namespace fuzz_support {

inline void quiet_syslog(int, const char*) {}
inline void quiet_console(const char*) {}
inline constexpr lal_log_os_t kQuietLog = {quiet_syslog, quiet_console};

// Installs the quiet outlets; called once before the first input.
inline void quiet_log() { lal_log_set_os(&kQuietLog); }

}  // namespace fuzz_support
