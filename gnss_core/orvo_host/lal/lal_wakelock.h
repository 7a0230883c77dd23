// The process wake lock, held for numbered reasons (bits 0-31) through the kernel's
// "/sys/power/wake_lock" and "/sys/power/wake_unlock" files. No configured name: disabled.
#pragma once

#include <stdint.h>

extern "C" {

void lal_Wakelock_Open(void);
void LAL_Wakelock_Acquire(int reason);
void LAL_Wakelock_Release(int reason);
void lal_Wakelock_Close(void);
uint32_t lal_wakelock_reasons(void);  // the reason bits now held
bool lal_wakelock_held(void);

}  // extern "C"
