// Clocks and timed waits. "System time" is the boot-time clock (it counts suspend); "active
// time" the monotonic clock (it stops in suspend). 64-bit results are exact.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

extern "C" {

struct syn_utc_time_t {
    int64_t seconds;       // wall clock, seconds since the epoch
    int32_t milliseconds;  // 0..999
};

void getSystemTimeSpec(timespec* ts);        // boot time
void getSystemActiveTimeSpec(timespec* ts);  // monotonic
void getCPUTimeSpec(timespec* ts);           // process CPU time
int64_t getSystemTimeMS(void);
int64_t getSystemActiveTimeMS(void);
int64_t getCPUTimeMS(void);
uint32_t getSystemTimeUS(void);  // boot time in microseconds, low 32 bits

// Boot time in microseconds: returns the low 32 bits, stores the high 32 bits.
uint32_t SynTimeGet(uint32_t* high);
void SynTimeUtcGet(syn_utc_time_t* utc, uint32_t* low, uint32_t* high);
void SystemTimeMS2TS(int64_t ms, timespec* ts);
int64_t timeDiffSigned(int64_t a, int64_t b);
int64_t timeDiff(int64_t a, int64_t b);
void ThreadSleep(uint32_t ms);
// Starts fn(arg) on a detached thread; 0 or the error number.
int ThreadCreateDetached(pthread_t* thread, void* (*fn)(void*), void* arg);

int timedCondInit(pthread_cond_t* cond);  // 0 or the error number
// Waits on cond (mutex held) until the monotonic clock reaches now + ms.
int cond_timedwait_relative(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms);

}  // extern "C"
