// The crypto layer keeps no OpenSSL error queue: results travel as return codes. Every entry
// into OpenSSL sits inside one of these, which drops whatever OpenSSL recorded meanwhile, so
// the queue is neither read nor left filled for the next caller in the process.
#pragma once

#include <openssl/err.h>

struct OsslErrorMark {
    OsslErrorMark() { ERR_set_mark(); }
    ~OsslErrorMark() { ERR_pop_to_mark(); }
    OsslErrorMark(const OsslErrorMark&) = delete;
    OsslErrorMark& operator=(const OsslErrorMark&) = delete;
};
