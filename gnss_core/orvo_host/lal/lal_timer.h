// LAL one-shot timers: sixteen slots whose callbacks run on the state thread. The timer
// thread only measures and wakes the state thread when the nearest slot is due.
#pragma once

#include <stdint.h>

#define LAL_TIMER_SLOTS 16
#define LAL_TIMER_EXIT_STATUS 13  // the timer module could not start

extern "C" {

typedef void (*lal_timer_cb_t)(int argument);

void timer_init(void);
int LAL_Timer_Add(unsigned delay_ms, lal_timer_cb_t callback, int argument);  // slot id or -1
bool LAL_Timer_Reschedule(int id, unsigned delay_ms);
void LAL_Timer_Remove(int id);
void process_pending_timers(void);
void timer_shutdown(void);
// A timer whose callback takes a pointer (the transports' one-shot timers); slot id or -1.
int lal_timer_add_ptr(unsigned delay_ms, void (*callback)(void* argument), void* argument);

}  // extern "C"
