// Stability marking of NDK binders: a local object served across the vendor interface is
// marked VINTF-stable; the mark stays with the object and this runtime refuses nothing for it.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

void AIBinder_markVintfStability(AIBinder* binder);

#ifdef __cplusplus
}
#endif
