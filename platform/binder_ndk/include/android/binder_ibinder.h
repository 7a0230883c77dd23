// Binder objects of the NDK runtime. A class (AIBinder_Class) names an interface and its
// callbacks; a local binder (AIBinder_new) is an object of a class in this process whose user
// data the creation callback made; any other binder is a reference to an object elsewhere,
// bound to a class with AIBinder_associateClass before it is called.
#pragma once

#include <stdint.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

enum {
    FIRST_CALL_TRANSACTION = 0x00000001,
    LAST_CALL_TRANSACTION = 0x00ffffff,
};
enum { FLAG_ONEWAY = 0x01 };

struct AIBinder_Class;
typedef struct AIBinder_Class AIBinder_Class;
struct AIBinder_Weak;
typedef struct AIBinder_Weak AIBinder_Weak;

typedef void* (*AIBinder_Class_onCreate)(void* args);
typedef void (*AIBinder_Class_onDestroy)(void* userData);
// Called for codes FIRST_CALL_TRANSACTION..LAST_CALL_TRANSACTION whose request carried the
// class's interface token; `in` stands after the token.
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                                     AParcel* out);
typedef binder_status_t (*AIBinder_onDump)(AIBinder* binder, int fd, const char** args, uint32_t numArgs);
typedef binder_status_t (*AIBinder_handleShellCommand)(AIBinder* binder, int in, int out, int err, const char** argv,
                                                       uint32_t argc);

// Classes live for the rest of the process. Null for a null descriptor or callback.
AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor, AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy, AIBinder_Class_onTransact onTransact);
void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump);
void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz, AIBinder_handleShellCommand handleShellCommand);
const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz);

// A local object of `clazz`; the caller owns one strong reference.
AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args);
bool AIBinder_isRemote(const AIBinder* binder);
bool AIBinder_isAlive(const AIBinder* binder);
binder_status_t AIBinder_ping(AIBinder* binder);
// True when `binder` is (now) bound to `clazz`: a local object of that class, or a reference
// to an object whose interface descriptor is the class's.
bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz);
const AIBinder_Class* AIBinder_getClass(AIBinder* binder);
// The user data of a local object; null for any other binder.
void* AIBinder_getUserData(AIBinder* binder);

void AIBinder_incStrong(AIBinder* binder);
void AIBinder_decStrong(AIBinder* binder);
int32_t AIBinder_debugGetRefCount(AIBinder* binder);

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
// A strong reference the caller owns, or null once the object is gone.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);

// A request parcel for `binder`, its interface token written.
binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in);
// Sends `*in` (always consumed) and makes `*out` the reply. `flags` reach the transport as given.
binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in, AParcel** out,
                                  binder_flags_t flags);

// Asks the object's dump hook to write to `fd`.
binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs);

#ifdef __cplusplus
}
#endif
