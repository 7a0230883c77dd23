// Lines that recording implementations and callers write as calls arrive ("port qevStartStream",
// "provider qevStartSession port codec ok"); a test compares them with what it sent. A service
// process mirrors its lines into a file under $VENDOR_ROOT, where the test process reads them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace bt_audio_test {

class CallLog {
public:
    void add(const std::string& line);
    std::vector<std::string> lines() const;
    // Waits until at least `count` lines arrived (five seconds at most).
    bool waitFor(size_t count) const;
    void clear();
    // Appends every later line to `path` as well, flushed at once.
    void mirrorTo(const std::string& path) { mirror_ = path; }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<std::string> lines_;
    std::string mirror_;
};

// The file a service process mirrors into, under the $VENDOR_ROOT both processes share.
std::string serviceLogPath();
std::vector<std::string> readLines(const std::string& path);

inline const char* verdict(bool ok) { return ok ? " ok" : " bad"; }

}  // namespace bt_audio_test
