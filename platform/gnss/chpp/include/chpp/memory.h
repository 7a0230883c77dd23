// Memory, synchronisation, time, checksum and log functions a CHPP platform supplies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chpp/platform/platform_sync.h"

// The CHPP code gets its heap blocks, locks, waits, clock, checksum and logging through these C
// functions. Blocks cross layers, for example a datagram allocated by a client and freed by the
// transport, so they must come from chppMalloc and go back through chppFree. Synchronisation
// objects need their init call before use.
#define CHPP_TIME_MAX UINT64_MAX  // a timeout of all ones: wait without limit

extern "C" {

void* chppMalloc(size_t size);
void chppFree(void* block);
void* chppRealloc(void* block, size_t newSize, size_t oldSize);
void chppClearTotalAllocBytes(void);
size_t chppGetTotalAllocBytes(void);

void chppMutexInit(ChppMutex* mutex);
void chppMutexDeinit(ChppMutex* mutex);
void chppMutexLock(ChppMutex* mutex);
void chppMutexUnlock(ChppMutex* mutex);

void chppNotifierInit(ChppNotifier* notifier);
void chppNotifierDeinit(ChppNotifier* notifier);
uint32_t chppNotifierGetSignal(ChppNotifier* notifier);
uint32_t chppNotifierWait(ChppNotifier* notifier);
uint32_t chppNotifierTimedWait(ChppNotifier* notifier, uint64_t timeoutNs);
void chppNotifierSignal(ChppNotifier* notifier, uint32_t signal);

void chppConditionVariableInit(ChppConditionVariable* cv);
void chppConditionVariableDeinit(ChppConditionVariable* cv);
bool chppConditionVariableWait(ChppConditionVariable* cv, ChppMutex* mutex);
// The timeout is a duration, not a point in time: callers pass the time left until their deadline.
// The caller holds the mutex and rechecks its condition afterwards.
bool chppConditionVariableTimedWait(ChppConditionVariable* cv, ChppMutex* mutex, uint64_t timeoutNs);
void chppConditionVariableSignal(ChppConditionVariable* cv);

uint64_t chppGetCurrentTimeNs(void);
uint32_t chppCrc32(uint32_t crc, const uint8_t* data, size_t len);

// CHPP's own log lines, by severity (the platform maps them to its log).
enum ChppLogLevel { CHPP_LOG_LEVEL_ERROR = 0, CHPP_LOG_LEVEL_WARN = 1, CHPP_LOG_LEVEL_INFO = 2, CHPP_LOG_LEVEL_DEBUG = 3 };
void chppPlatformLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

#define CHPP_LOGE(...) chppPlatformLog(CHPP_LOG_LEVEL_ERROR, __VA_ARGS__)
#define CHPP_LOGW(...) chppPlatformLog(CHPP_LOG_LEVEL_WARN, __VA_ARGS__)
#define CHPP_LOGI(...) chppPlatformLog(CHPP_LOG_LEVEL_INFO, __VA_ARGS__)
#define CHPP_LOGD(...) chppPlatformLog(CHPP_LOG_LEVEL_DEBUG, __VA_ARGS__)
// A macro rather than a function, so that file and line are those of the failed allocation.
#define CHPP_LOG_OOM() chppPlatformLog(CHPP_LOG_LEVEL_ERROR, "OOM at %s:%d", __FILE__, __LINE__)
