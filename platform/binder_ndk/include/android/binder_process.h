// The thread pool that serves this process's binders to other processes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
void ABinderProcess_startThreadPool(void);
// Serves on the calling thread until the process ends.
void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}
#endif
