// libvorthen: maximum-heart-rate estimate from a user profile and two activity values.
//
// Plain exported functions over one process-wide state: one user per process, one caller at a
// time. `initHrMax` hands in the profile and the previous estimate; `computeHrMax` answers an
// estimate in beats per minute, or 0.0 when it does not compute.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// NUL-terminated version text of the estimator.
extern const char HRmaxAlgoVer[18];

void initHrMax(int32_t age, int32_t sex, float height, float weight, float lastHRmax,
               int32_t lastTime, int32_t nowTime);
void init_lastHRmax(float lastHRmax, int32_t lastTime, int32_t nowTime);
float computeHrMax(int32_t v, int32_t hm, int32_t unused3, int32_t unused4, int32_t unused5,
                   int32_t sm, int32_t unused7, int32_t f, int32_t arm, int32_t flags);
void hrmax_model_clear(void);

#ifdef __cplusplus
}
#endif
