/*
 * Stands in for the library's router calls and log outlets, recording what the library hands over
 * so that a test can inspect it, and adds a scratch vendor tree and a forked child with a time
 * limit. A recorder's constructor publishes itself in a global pointer, then installs a table of
 * static hooks; the library calls the hooks, which append to the recorder, and the accessors
 * return copies. Hooks take the global hooks lock first and the recorder's own mutex second. A
 * destructor puts back the table it replaced before it clears the pointer.
 */
#include "tests/gnss_test_support.h"

#include "util/cfgfile.h"
#include "util/config_mgr.h"
#include "util/log/lal_log_os.h"
#include "util/log/lal_router_calls.h"

#include <platform/log_capture.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

// Allocation failures must reach the library's own handling (exit status 11) instead of the
// sanitizer's report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
// The sanitizer runtime looks this function up by its C name, hence the C linkage. With this
// option an allocation that is too large returns null instead of ending the process.
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace gnss_test {

namespace {

// The installed recorders. A library thread may still log or report after a test has
// removed its recorder (a server thread that ends later): every hook reads the pointer and
// records under this lock, which the destructors take to clear it, so a late call finds
// nothing instead of a freed recorder. Never destroyed: threads may log while the process ends.
std::mutex& hooks_lock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Both pointers are read and written under hooks_lock(); null means that no recorder is installed.
RouterRecorder* g_router = nullptr;
OsRecorder* g_os = nullptr;

// The monotonic clock keeps a change of the wall clock from distorting a timeout. For example, 2 s
// and 345678901 ns give 2345.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// Stays outside the unnamed namespace because the header's friend declaration names
// gnss_test::RouterHooks; that friendship opens the recorder's private fields.
struct RouterHooks {
    // Runs `f` on the installed recorder's state under its lock; false when none is installed.
    template <class F>
    static bool with(F f) {
        std::lock_guard<std::mutex> hooks(hooks_lock());
        if (!g_router) return false;
        // Second lock in the fixed order, after the hooks lock. Neither mutex is recursive, so `f`
        // must not call a hook or an accessor of the recorder.
        std::lock_guard<std::mutex> lock(g_router->mutex_);
        f(*g_router);
        return true;
    }
    static void record(bool to_users, const void* data, int length, unsigned proto, uint16_t msgid) {
        const auto* p = static_cast<const uint8_t*>(data);
        with([&](RouterRecorder& r) { r.sent_.push_back({to_users, proto, msgid, std::vector<uint8_t>(p, p + length)}); });
    }
    static int send(const void* data, int length, unsigned proto, uint16_t msgid) {
        record(false, data, length, proto, msgid);
        // The caller is told the send succeeded even when no recorder was there to keep the
        // message.
        return 1;
    }
    static int send_users(const void* data, int length, unsigned proto, uint16_t msgid) {
        record(true, data, length, proto, msgid);
        return 1;
    }
    // Succeeds only with a recorder whose file writer is connected. Since file_writer_ starts
    // false, direct writes return 0 and leave no text until a test calls set_file_writer(true).
    static int direct(const lal_log_record_t* record) {
        bool written = false;
        with([&](RouterRecorder& r) {
            if (!r.file_writer_) return;
            r.direct_.emplace_back(record->text);
            written = true;
        });
        return written ? 1 : 0;
    }
    static void flush() {
        with([](RouterRecorder& r) { r.flushes_++; });
    }
    static void device_error(const char* text) {
        with([&](RouterRecorder& r) { r.device_errors_.emplace_back(text); });
    }
    // Only notes the request: the callback is not run here, so a test that wants the timer to fire
    // calls fn(arg) from timers() itself. Returns 0 when no recorder is installed.
    static int start_timer(uint32_t delay_ms, void (*fn)(void*), void* arg) {
        return with([&](RouterRecorder& r) { r.timers_.push_back({delay_ms, fn, arg}); }) ? 1 : 0;
    }
    static void icd_hash() {
        with([](RouterRecorder& r) { r.icd_hash_++; });
    }
    static void switched(const char* what, int on) {
        with([&](RouterRecorder& r) { r.switches_.push_back(std::string(what) + ":" + std::to_string(on)); });
    }
    static void debug(int on) { switched("debug", on); }
    static void memdump(int on) { switched("memdump", on); }
};

namespace {
// The initializers are matched to the table's fields by position. send and send_users share a
// signature, as do debug and memdump, so swapping either pair would still compile but record under
// the wrong label.
constexpr lal_router_calls_t kRecordingCalls = {RouterHooks::send, RouterHooks::send_users, RouterHooks::direct,
                                                RouterHooks::flush, RouterHooks::device_error,
                                                RouterHooks::start_timer, RouterHooks::icd_hash,
                                                RouterHooks::debug, RouterHooks::memdump};
}  // namespace

RouterRecorder::RouterRecorder() {
    {
        std::lock_guard<std::mutex> hooks(hooks_lock());
        g_router = this;
    }
    // Installed after the pointer is set, so that the first call through the new table finds its
    // recorder. The block above has already released the lock, so the library is not entered while
    // it is held.
    previous_ = lal_router_calls_set(&kRecordingCalls);
}

RouterRecorder::~RouterRecorder() {
    // New calls go to the former table from here on. A hook already running holds the hooks lock,
    // so taking it below waits for that hook before the members are freed.
    lal_router_calls_set(static_cast<const lal_router_calls_t*>(previous_));
    std::lock_guard<std::mutex> hooks(hooks_lock());
    if (g_router == this) g_router = nullptr;
}

std::vector<SentMessage> RouterRecorder::sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

std::vector<std::string> RouterRecorder::log_texts() const {
    std::vector<std::string> out;
    // Works on the copy from sent(), so the mutex is not held in the loop. Protocol and message id
    // are tested before text(), which reinterprets the bytes as a log record.
    for (const auto& m : sent())
        if (!m.to_users && m.proto == LAL_LOG_PROTO_OSP && m.msgid == LAL_LOG_MSGID) out.push_back(m.text());
    return out;
}

std::vector<std::string> RouterRecorder::direct_texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return direct_;
}

std::vector<std::string> RouterRecorder::device_errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_errors_;
}

int RouterRecorder::flushes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flushes_;
}

void RouterRecorder::set_file_writer(bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    file_writer_ = connected;
}

std::vector<RouterRecorder::Timer> RouterRecorder::timers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_;
}

int RouterRecorder::icd_hash_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return icd_hash_;
}

std::vector<std::string> RouterRecorder::switches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return switches_;
}

struct OsHooks {
    static void syslog_write(int priority, const char* text) {
        std::lock_guard<std::mutex> hooks(hooks_lock());
        if (!g_os) return;
        std::lock_guard<std::mutex> lock(g_os->mutex_);
        g_os->syslog_.push_back({priority, text});
    }
    static void console_write(const char* text) {
        std::lock_guard<std::mutex> hooks(hooks_lock());
        if (!g_os) return;
        std::lock_guard<std::mutex> lock(g_os->mutex_);
        g_os->console_.emplace_back(text);
    }
};

namespace {
constexpr lal_log_os_t kRecordingOs = {OsHooks::syslog_write, OsHooks::console_write};
}  // namespace

OsRecorder::OsRecorder() {
    {
        std::lock_guard<std::mutex> hooks(hooks_lock());
        g_os = this;
    }
    previous_ = lal_log_set_os(&kRecordingOs);
}

OsRecorder::~OsRecorder() {
    lal_log_set_os(static_cast<const lal_log_os_t*>(previous_));
    std::lock_guard<std::mutex> hooks(hooks_lock());
    if (g_os == this) g_os = nullptr;
}

std::vector<SyslogLine> OsRecorder::syslog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return syslog_;
}

std::vector<std::string> OsRecorder::console() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return console_;
}

void VendorRoot::mkdirs(const std::string& device_path) const {
    std::filesystem::create_directories(host(device_path));
}

void VendorRoot::write(const std::string& device_path, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(host(device_path)).parent_path());
    // The temporary stream closes at the end of this statement, so the library can read the whole
    // content once write() returns. Binary mode keeps line endings as given.
    std::ofstream(host(device_path), std::ios::binary) << content;
}

ChildResult run_in_child(const std::function<void()>& fn, int timeout_ms) {
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    platform::log::flush_console();
    fflush(nullptr);
    const int64_t start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the test process,
        // which is why the streams are flushed by hand just before.
        _exit(0);
    }
    ChildResult result;
    int status = 0;
    while (true) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (now_ms() - start > timeout_ms) {
            // The second waitpid blocks until the killed child is reaped, leaving no zombie. The
            // result keeps exited false and status -1, the same as for a child ended by a signal,
            // so elapsed_ms is what tells a timeout apart.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.elapsed_ms = now_ms() - start;
            return result;
        }
        usleep(2000);
    }
    result.elapsed_ms = now_ms() - start;
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

void reset_gnss_state() {
    lal_logger_reset();
    config_init();
    carrier_cfgfile_reset();
}

}  // namespace gnss_test
