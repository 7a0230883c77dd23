// NDK binder services in the host service registry, shared with native and HIDL services:
// "a.b.IFoo/instance" is descriptor "a.b.IFoo", instance "instance".
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// EX_NONE once registered; EX_ILLEGAL_ARGUMENT for a null binder or name, EX_ILLEGAL_STATE
// when the registry refused it.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
// The service now registered under `instance` (a strong reference the caller owns), or null.
AIBinder* AServiceManager_checkService(const char* instance);
// As checkService, waiting up to five seconds for the registration.
AIBinder* AServiceManager_waitForService(const char* instance);

#ifdef __cplusplus
}
#endif
