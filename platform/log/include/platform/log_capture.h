// Host-only controls of the platform log and trace: what tests use to see what code logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

struct Line {
    int priority;
    std::string tag;
    std::string message;
};

struct TraceEvent {
    bool begin;        // false for an end marker
    std::string name;  // empty for end markers
};

// While a Capture lives, every log line and trace event of the process is recorded in it
// (and still written to stderr unless `quiet`). Captures do not nest.
class Capture {
public:
    explicit Capture(bool quiet = true);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    std::vector<TraceEvent> traces() const;
    // True when some captured line's message equals `message` exactly.
    bool contains(std::string_view message) const;
    void clear();
};

// Which trace tags are enabled (all disabled at start).
void set_enabled_trace_tags(uint64_t tags);

// Console output of trusted applications: one line, written as-is. It reaches stderr in a
// batch with the lines around it, still in order with every other log line; an active Capture
// records it at once.
void console(std::string_view text);
// The same for text known to hold no zero byte, such as a C string measured up to its
// terminator: it is not searched for one a second time.
void console_nul_free(std::string_view text);
// Writes every console line still waiting for its batch. Exit, fork and fatal log lines do this
// themselves.
void flush_console();

}  // namespace platform::log
