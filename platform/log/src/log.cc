// Host platform log: lines go to stderr as "<P>/<tag>: <message>", and to an active Capture.

#include "stderr_writer.h"

#include <android/log.h>
#include <cutils/trace.h>
#include <platform/log_capture.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::log {
namespace {

// Whether a Capture lives; set under the sink's mutex. Read without it by every line: most lines
// are made while nothing captures, and they need not wait for the lock, nor reach the sink,
// only to learn that.
std::atomic<bool> g_capturing{false};

struct Sink {
    std::mutex mutex;
    bool quiet = false;
    std::vector<Line> lines;
    std::vector<TraceEvent> traces;
};

Sink& sink() {
    static Sink* s = new Sink;  // never destroyed: logging may run during static teardown
    return *s;
}

std::atomic<uint64_t> g_enabled_tags{0};

char priority_letter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

// record() while a Capture may live.
[[gnu::noinline]] bool record_captured(int prio, std::string_view tag, std::string_view text) {
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    bool capturing = g_capturing.load(std::memory_order_relaxed);
    if (capturing) s.lines.push_back({prio, std::string(tag), std::string(text)});
    return !capturing || !s.quiet;
}

// Records the line in an active Capture; answers whether it also goes to stderr. The test for
// a Capture is inline in every line's path, the recording out of it.
inline bool record(int prio, std::string_view tag, std::string_view text) {
    if (!g_capturing.load(std::memory_order_acquire)) return true;
    return record_captured(prio, tag, text);
}

void emit(int prio, const char* tag, const char* text) {
    std::string_view tag_text = tag ? tag : "";
    if (record(prio, tag_text, text)) StderrWriter::instance().write_now(priority_letter(prio), tag_text, text);
}

}  // namespace

Capture::Capture(bool quiet) {
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    g_capturing = true;
    s.quiet = quiet;
    s.lines.clear();
    s.traces.clear();
}

Capture::~Capture() {
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    g_capturing = false;
    s.lines.clear();
    s.traces.clear();
}

std::vector<Line> Capture::lines() const {
    std::lock_guard<std::mutex> lock(sink().mutex);
    return sink().lines;
}

std::vector<TraceEvent> Capture::traces() const {
    std::lock_guard<std::mutex> lock(sink().mutex);
    return sink().traces;
}

bool Capture::contains(std::string_view message) const {
    std::lock_guard<std::mutex> lock(sink().mutex);
    for (const auto& l : sink().lines)
        if (l.message == message) return true;
    return false;
}

void Capture::clear() {
    std::lock_guard<std::mutex> lock(sink().mutex);
    sink().lines.clear();
    sink().traces.clear();
}

void set_enabled_trace_tags(uint64_t tags) { g_enabled_tags = tags; }

namespace {

std::string_view without_trailing_newlines(std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

[[gnu::always_inline]] inline void write_console_line(std::string_view text) {
    if (record(ANDROID_LOG_INFO, "tee", text))
        StderrWriter::instance().write_later(priority_letter(ANDROID_LOG_INFO), "tee", text);
}

}  // namespace

void console(std::string_view text) {
    text = without_trailing_newlines(text);
    // The line ends where a C string would.
    const void* nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
    if (nul) text = text.substr(0, static_cast<const char*>(nul) - text.data());
    write_console_line(text);
}

void console_nul_free(std::string_view text) { write_console_line(without_trailing_newlines(text)); }

void flush_console() { StderrWriter::instance().flush(); }

void record_trace(bool begin, const char* name) {
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (g_capturing) s.traces.push_back({begin, name ? name : ""});
}

}  // namespace platform::log

using platform::log::emit;

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    emit(prio, tag, text ? text : "");
    return 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, ap);
    emit(prio, tag, buf);
    return 1;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}

extern "C" void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
    char buf[4096];
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
    } else {
        snprintf(buf, sizeof buf, "Assertion failed: %s", cond ? cond : "");
    }
    emit(ANDROID_LOG_FATAL, tag, buf);
    std::fflush(stderr);
    std::abort();
}

extern "C" bool atrace_is_tag_enabled(uint64_t tag) {
    return (platform::log::g_enabled_tags.load() & tag) != 0;
}

extern "C" void atrace_begin(uint64_t tag, const char* name) {
    if (atrace_is_tag_enabled(tag)) platform::log::record_trace(true, name);
}

extern "C" void atrace_end(uint64_t tag) {
    if (atrace_is_tag_enabled(tag)) platform::log::record_trace(false, nullptr);
}
