/*
 * Collects call lines under one mutex, so that one thread can wait for, copy or clear what others
 * append, and reads a mirrored file back line by line.
 */
#include "call_log.h"

#include <cstdlib>
#include <fstream>

namespace bt_audio_test {

void CallLog::add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    // Written while the lock is held, so the file keeps the order of lines_.
    if (!mirror_.empty()) std::ofstream(mirror_, std::ios::app) << line << "\n" << std::flush;
    added_.notify_all();
}

std::vector<std::string> CallLog::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool CallLog::waitFor(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once when enough lines are already there; false means the time ran out.
    return added_.wait_for(lock, std::chrono::seconds(5), [&] { return lines_.size() >= count; });
}

void CallLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::string serviceLogPath() {
    const char* root = std::getenv("VENDOR_ROOT");
    return std::string(root ? root : "/tmp") + "/bt-audio-calls.log";
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace bt_audio_test
