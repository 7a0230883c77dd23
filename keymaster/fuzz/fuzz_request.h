// The end of one fuzz input, as the dispatcher ends a request: the lines kept for it are
// released on every path out, so that millions of inputs keep no more than one.
#pragma once

#include "log/km_log.h"

struct fuzz_request_end {
    fuzz_request_end() = default;
    fuzz_request_end(const fuzz_request_end&) = delete;
    fuzz_request_end& operator=(const fuzz_request_end&) = delete;
    ~fuzz_request_end() { km_log_lines_free(); }
};
