// Writing log lines to stderr, with console lines gathered into batches.

#include "stderr_writer.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace platform::log {
namespace {

// How much may gather, and for how long, before the gathered lines are written. A process
// that serves requests (tee-host's application processes) also flushes after each request.
constexpr size_t kGatherBytes = 16 * 1024;
constexpr auto kGatherTime = std::chrono::milliseconds(2);

void append_line(std::string& out, char priority, std::string_view tag, std::string_view message) {
    out.push_back(priority);
    out.push_back('/');
    out.append(tag);
    out.append(": ");
    out.append(message);
    out.push_back('\n');
}

}  // namespace

StderrWriter& StderrWriter::instance() {
    static StderrWriter* w = new StderrWriter;  // never destroyed: logging may run during exit
    return *w;
}

StderrWriter::StderrWriter() {
    // Gathered lines are written before the process ends, and before a fork so that the child
    // does not write them a second time.
    direct_ = std::atexit(at_exit) != 0;
    pthread_atfork(before_fork, after_fork, after_fork);
}

void StderrWriter::write_later(char priority, std::string_view tag, std::string_view message) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (pending_.empty()) oldest_ = now;
    append_line(pending_, priority, tag, message);
    if (direct_ || pending_.size() >= kGatherBytes || now - oldest_ >= kGatherTime) write_pending();
}

void StderrWriter::write_now(char priority, std::string_view tag, std::string_view message) {
    std::lock_guard<std::mutex> lock(mutex_);
    append_line(pending_, priority, tag, message);
    write_pending();
}

void StderrWriter::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    write_pending();
}

void StderrWriter::write_pending() {
    if (!pending_.empty()) std::fwrite(pending_.data(), 1, pending_.size(), stderr);
    pending_.clear();  // keeps its capacity: no allocation once warmed up
}

void StderrWriter::at_exit() {
    StderrWriter& w = instance();
    std::lock_guard<std::mutex> lock(w.mutex_);
    w.direct_ = true;
    w.write_pending();
}

void StderrWriter::before_fork() {
    StderrWriter& w = instance();
    w.mutex_.lock();
    w.write_pending();
}

void StderrWriter::after_fork() { instance().mutex_.unlock(); }

}  // namespace platform::log
