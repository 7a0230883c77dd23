// The two operating-system outlets of the log sink: the system log and standard output.
// They sit behind this small table so tests can read what would have gone out; production
// never changes it.
#pragma once

extern "C" {

struct lal_log_os_t {
    void (*syslog_write)(int priority, const char* text);  // one line at a syslog priority
    void (*console_write)(const char* text);               // one line, flushed at once
};

const lal_log_os_t* lal_log_os(void);
// Installs `os` (null: the real syslog and standard output); returns the previous table.
const lal_log_os_t* lal_log_set_os(const lal_log_os_t* os);

}  // extern "C"
