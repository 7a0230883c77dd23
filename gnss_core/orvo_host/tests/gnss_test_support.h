// Test doubles and helpers for the GNSS host library tests: recorders for the router calls
// and the system-log/console outlets, a private $VENDOR_ROOT, and a forked child for the
// paths that end the process.
#pragma once

#include "util/log/lal_log.h"

#include <platform/temp_folder.h>

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace gnss_test {

struct SentMessage {
    bool to_users;  // lal_SendBETPToUsers rather than LAL_SendBETP
    unsigned proto;
    uint16_t msgid;
    std::vector<uint8_t> bytes;

    const lal_log_record_t& record() const { return *reinterpret_cast<const lal_log_record_t*>(bytes.data()); }
    std::string text() const { return record().text; }
};

// Installs itself as the router-call table while it lives.
class RouterRecorder {
public:
    RouterRecorder();
    ~RouterRecorder();
    RouterRecorder(const RouterRecorder&) = delete;
    RouterRecorder& operator=(const RouterRecorder&) = delete;

    std::vector<SentMessage> sent() const;
    // Texts of the OSP 253 log records handed to LAL_SendBETP, in order.
    std::vector<std::string> log_texts() const;
    std::vector<std::string> direct_texts() const;
    std::vector<std::string> device_errors() const;
    int flushes() const;
    void set_file_writer(bool connected);  // direct writes succeed while connected

    struct Timer {
        uint32_t delay_ms;
        void (*fn)(void*);
        void* arg;
    };
    std::vector<Timer> timers() const;  // one-shot LAL timers asked for, in order
    int icd_hash_requests() const;
    // Chip debug output and remote memory-dump switches, in order ("debug:1", "memdump:0").
    std::vector<std::string> switches() const;

private:
    friend struct RouterHooks;
    mutable std::mutex mutex_;
    std::vector<SentMessage> sent_;
    std::vector<std::string> direct_;
    std::vector<std::string> device_errors_;
    int flushes_ = 0;
    bool file_writer_ = false;
    std::vector<Timer> timers_;
    int icd_hash_ = 0;
    std::vector<std::string> switches_;
    const void* previous_;
};

struct SyslogLine {
    int priority;
    std::string text;
};

class OsRecorder {
public:
    OsRecorder();
    ~OsRecorder();
    OsRecorder(const OsRecorder&) = delete;
    OsRecorder& operator=(const OsRecorder&) = delete;

    std::vector<SyslogLine> syslog() const;
    std::vector<std::string> console() const;

private:
    friend struct OsHooks;
    mutable std::mutex mutex_;
    std::vector<SyslogLine> syslog_;
    std::vector<std::string> console_;
    const void* previous_;
};

// A private $VENDOR_ROOT for the test's lifetime; device paths resolve below it.
class VendorRoot {
public:
    VendorRoot() = default;
    VendorRoot(const VendorRoot&) = delete;
    VendorRoot& operator=(const VendorRoot&) = delete;

    const std::string& path() const { return root_.path(); }
    std::string host(const std::string& device_path) const { return root_.path() + device_path; }
    // Writes a file at a device path, making its folders.
    void write(const std::string& device_path, const std::string& content) const;
    void mkdirs(const std::string& device_path) const;

private:
    platform::TempVendorRoot root_{"gnss_host_test"};
};

struct ChildResult {
    bool exited = false;  // ended by exit rather than a signal or the timeout
    int status = -1;
    int64_t elapsed_ms = 0;
};

// Runs fn in a forked child; the child exits 0 when fn returns. Waits at most timeout_ms.
ChildResult run_in_child(const std::function<void()>& fn, int timeout_ms = 20000);

// Fresh logger, configuration database and carrier tables.
void reset_gnss_state();

}  // namespace gnss_test
