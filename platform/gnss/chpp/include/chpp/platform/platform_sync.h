// The synchronisation objects a CHPP platform supplies; CHPP embeds them in its records.
#pragma once

#include <pthread.h>
#include <stdint.h>

extern "C" {

struct ChppMutex {
    pthread_mutex_t lock;
};

struct ChppConditionVariable {
    pthread_cond_t cond;
};

// Fields in this order: the platform's notifier record.
struct ChppNotifier {
    pthread_cond_t cond;    // default attributes: timed waits run against the wall clock
    pthread_mutex_t mutex;  // default attributes
    uint32_t signal;        // pending bits
};

}  // extern "C"
