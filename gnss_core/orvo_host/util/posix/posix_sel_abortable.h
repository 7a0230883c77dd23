// A poll over up to 16 descriptors that any thread can wake (event) or end for good (abort).
// Entries 0 and 1 are always the read ends of the abort pipe and of the event pipe. One
// thread waits at a time; once aborted, every later wait returns SELECT_ABORTABLE_ABORTED.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <stdint.h>

#define SELECT_ABORTABLE_MAX_ENTRIES 16

// Results of select_abortable_wait.
#define SELECT_ABORTABLE_TIMEOUT (-1)
#define SELECT_ABORTABLE_ABORTED (-2)  // at once the first time, after a 5 ms sleep from then on
#define SELECT_ABORTABLE_ERROR (-3)
#define SELECT_ABORTABLE_READY 0
#define SELECT_ABORTABLE_EVENT 1
#define SELECT_ABORTABLE_HANGUP 2

// Flags of select_abortable_add_handle.
#define SELECT_ABORTABLE_READ 0x1    // readable and urgent data (bit 2 asks the same)
#define SELECT_ABORTABLE_WRITE 0x2
#define SELECT_ABORTABLE_READ2 0x4
#define SELECT_ABORTABLE_HUP 0x8

extern "C" {

struct select_abortable_t {
    pollfd entries[SELECT_ABORTABLE_MAX_ENTRIES];
    int abort_pipe[2];  // read end, write end; both non-blocking
    int event_pipe[2];
    int32_t count;
    pthread_mutex_t wait_mutex;  // held for a whole wait
    pthread_mutex_t signal_mutex;
    pthread_cond_t signal_cond;  // signalled each time a wait ends
    uint8_t waiting;             // under signal_mutex: a wait is between its poll and its end
    uint8_t abort_reported;      // under wait_mutex: a wait has returned SELECT_ABORTABLE_ABORTED
};

select_abortable_t* select_abortable_create(void);
int select_abortable_add_handle(select_abortable_t* sel, int fd, int flags);  // 1, or 0 when full
int select_abortable_add_socket(select_abortable_t* sel, int fd, int flags);
void select_abortable_clear_handles(select_abortable_t* sel);
int select_abortable_wait(select_abortable_t* sel, int timeout_ms);  // 0: no limit
void select_abortable_event_fire(select_abortable_t* sel);
void select_abortable_event_clear(select_abortable_t* sel);
void select_abortable_abort(select_abortable_t* sel);
void select_abortable_destroy(select_abortable_t* sel);

}  // extern "C"
