// Assertions and failure reports of the GNSS host library.
//
// A fatal assertion (lal_util_assert) reports the failure to the LAL users as a COMMON fault
// message, asks them to flush their logs and returns at once; a separate thread ends the
// process with exit status 12 one second later, which gives the LAL time to deliver both.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define LAL_ASSERT_EXIT_STATUS 12
#define LAL_COMMON_PROTO 0
#define LAL_COMMON_FAULT_MSGID 0x0108  // COMMON MID 8, SID 1
#define LAL_FAULT_TYPE_HOST_ASSERT 101

extern "C" {

// Decoded COMMON 8/1 fault report.
struct lal_common_fault_t {
    uint32_t address;     // 0 for a host assertion
    uint16_t fault_type;  // 101 for a host assertion
    char text[1024];      // "message,file base name,line,D", zero-terminated
    uint16_t zero;
};

void lal_util_assert(const char* message, const char* file, int line);
// Reports to the device-error path ("Assert l:%d f:%s"); used by the message codec.
void UTIL_AssertFailed(const char* file, int line);
void Proc_ReportSWAssert(const char* format, ...) __attribute__((format(printf, 1, 2)));
void UTIL_WarnFailed(const char* file, int line);

}  // extern "C"

static_assert(sizeof(lal_common_fault_t) == 1032, "COMMON 8/1 structure size");
static_assert(offsetof(lal_common_fault_t, text) == 6, "COMMON 8/1 layout");
static_assert(offsetof(lal_common_fault_t, zero) == 1030, "COMMON 8/1 layout");
