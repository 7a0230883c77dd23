// NDK binder objects on the native runtime's binders: classes, local objects, references to
// other binders, strong and weak references, transactions and the dump and shell-command
// requests the runtime serves for every class.

#include <android/binder_libbinder.h>
#include <android/binder_stability.h>
#include <binder/Stability.h>

#include <limits>
#include <vector>

#include "ibinder_internal.h"

using ::android::IBinder;
using ::android::Parcel;
using ::android::sp;
using ::android::String16;

namespace binder_ndk {

// A native binder that is already an ABBinder comes back as the same object, so identity, class
// and user data survive a round trip. Any other one gets a fresh ABpBinder on each call, with no
// class yet; two wrappers of one native binder are therefore different AIBinder pointers.
sp<AIBinder> fromPlatform(const sp<IBinder>& binder) {
    if (binder == nullptr) return nullptr;
    if (::android::BBinder* local = binder->localBinder()) {
        if (auto* ours = dynamic_cast<ABBinder*>(local)) return sp<AIBinder>(ours);
    }
    return sp<AIBinder>(new ABpBinder(binder));
}

namespace {

// The strong reference a C caller owns.
AIBinder* handOut(const sp<AIBinder>& binder) {
    if (binder == nullptr) return nullptr;
    // The caller's sp drops its own reference later, so the raw pointer needs one of its own;
    // AIBinder_decStrong gives it back.
    binder->incStrong(nullptr);
    return binder.get();
}

// Arguments of a dump or shell-command request: each a UTF-8 text carried as UTF-16. The
// count is checked against what is left before anything is allocated.
bool readArgs(const Parcel& data, std::vector<std::string>* args) {
    int32_t count;
    // Each text starts with a 4-byte length, so 12 bytes left can hold at most 3 arguments and a
    // larger count is refused.
    if (data.readInt32(&count) != ::android::OK || count < 0 ||
        static_cast<size_t>(count) > data.dataAvail() / sizeof(int32_t))
        return false;
    args->resize(static_cast<size_t>(count));
    for (std::string& a : *args)
        if (data.readUtf8FromUtf16(&a) != ::android::OK) return false;
    return true;
}

std::vector<const char*> pointers(const std::vector<std::string>& args) {
    std::vector<const char*> out;
    for (const std::string& a : args) out.push_back(a.c_str());
    return out;
}

}  // namespace
}  // namespace binder_ndk

ABBinder::ABBinder(const AIBinder_Class* clazz, void* userData) : mUserData(userData) {
    // Pairs with the acquire load in getClass, so a thread that sees the class also sees its
    // fields.
    mClass.store(clazz, std::memory_order_release);
}

ABBinder::~ABBinder() {
    if (getClass()->onDestroy) getClass()->onDestroy(mUserData);
}

::android::status_t ABBinder::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    const AIBinder_Class* clazz = getClass();
    if (code >= FIRST_CALL_TRANSACTION && code <= LAST_CALL_TRANSACTION) {
        // The token names the interface the caller meant; another one is refused unread.
        if (!data.enforceInterface(clazz->descriptor16)) return ::android::BAD_TYPE;
        // Both wrappers borrow the transport's parcels for this call and delete nothing. The cast
        // is needed because AParcel stores a mutable pointer.
        const AParcel in(const_cast<Parcel*>(&data));
        AParcel out(reply);
        const binder_status_t status = clazz->onTransact(this, code, &in, &out);
        // A value missing from the request is the caller's fault: a null-pointer exception.
        // Departure: exception -4 as in the other binder stubs, where the NDK stubs return 0x80000008.
        if (status == STATUS_UNEXPECTED_NULL)
            return ::android::binder::Status::fromExceptionCode(EX_NULL_POINTER).writeOverParcel(reply);
        return status;
    }
    if (code == binder_ndk::kDumpTransaction) {
        int fd;
        std::vector<std::string> args;
        if (data.readFileDescriptor(&fd) != ::android::OK || !binder_ndk::readArgs(data, &args))
            return ::android::BAD_VALUE;
        // This object is local, so AIBinder_dump runs the class's hook directly instead of sending
        // another transaction. The temporary pointer array lasts until the call returns.
        return AIBinder_dump(this, fd, binder_ndk::pointers(args).data(), static_cast<uint32_t>(args.size()));
    }
    if (code == binder_ndk::kShellCommandTransaction) {
        int fds[3];
        std::vector<std::string> args;
        for (int& fd : fds)
            if (data.readFileDescriptor(&fd) != ::android::OK) return ::android::BAD_VALUE;
        if (!binder_ndk::readArgs(data, &args)) return ::android::BAD_VALUE;
        // Loaded once, so the null test and the call use the same hook even if another thread
        // replaces it.
        AIBinder_handleShellCommand hook = clazz->handleShellCommand.load();
        if (!hook) return STATUS_OK;
        return hook(this, fds[0], fds[1], fds[2], binder_ndk::pointers(args).data(),
                    static_cast<uint32_t>(args.size()));
    }
    return BBinder::onTransact(code, data, reply, flags);
}

// Binds once: the first class to succeed stays, and later calls only report whether they name that
// same class object. A second class with an equal descriptor is still refused.
bool ABpBinder::associate(const AIBinder_Class* clazz) {
    const AIBinder_Class* current = getClass();
    if (current) return current == clazz;
    // The object must implement the class's interface: its descriptor says so.
    if (mBinder->getInterfaceDescriptor() != clazz->descriptor16) return false;
    // When another thread wins the race, the failed exchange loads its class into current, so two
    // threads binding the same class both get true.
    return mClass.compare_exchange_strong(current, clazz) || current == clazz;
}

extern "C" {

AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor, AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy, AIBinder_Class_onTransact onTransact) {
    if (!interfaceDescriptor || !onTransact) return nullptr;
    auto* clazz = new AIBinder_Class;  // classes live as long as the process
    clazz->descriptor = interfaceDescriptor;
    // Converted once here, since token checks and token writes use the UTF-16 form on each call.
    clazz->descriptor16 = String16(std::string_view(clazz->descriptor));
    clazz->onCreate = onCreate;
    clazz->onDestroy = onDestroy;
    clazz->onTransact = onTransact;
    return clazz;
}

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
    if (clazz) clazz->onDump.store(onDump);
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz, AIBinder_handleShellCommand handleShellCommand) {
    if (clazz) clazz->handleShellCommand.store(handleShellCommand);
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    return clazz ? clazz->descriptor.c_str() : nullptr;
}

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    if (!clazz) return nullptr;
    // Without a creation callback, args itself becomes the user data.
    void* userData = clazz->onCreate ? clazz->onCreate(args) : args;
    return binder_ndk::handOut(sp<AIBinder>(new ABBinder(clazz, userData)));
}

bool AIBinder_isRemote(const AIBinder* binder) { return binder && binder->isRemote(); }

bool AIBinder_isAlive(const AIBinder* binder) {
    return binder && const_cast<AIBinder*>(binder)->platform()->isBinderAlive();
}

binder_status_t AIBinder_ping(AIBinder* binder) {
    return binder ? binder->platform()->pingBinder() : STATUS_UNEXPECTED_NULL;
}

bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    if (!binder || !clazz) return false;
    // Only a reference can be bound late; a local object has had its class since construction, so
    // it is just compared.
    if (auto* remote = dynamic_cast<ABpBinder*>(binder)) return remote->associate(clazz);
    return binder->getClass() == clazz;
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) { return binder ? binder->getClass() : nullptr; }

void* AIBinder_getUserData(AIBinder* binder) { return binder ? binder->userData() : nullptr; }

void AIBinder_incStrong(AIBinder* binder) {
    if (binder) binder->incStrong(nullptr);
}

void AIBinder_decStrong(AIBinder* binder) {
    if (binder) binder->decStrong(nullptr);
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder) { return binder ? binder->getStrongCount() : -1; }

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
    if (!binder) return nullptr;
    return new AIBinder_Weak{::android::wp<AIBinder>(binder)};
}

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) { delete weakBinder; }

AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    return weakBinder ? binder_ndk::handOut(weakBinder->binder.promote()) : nullptr;
}

// First half of a call: the caller adds its arguments to *in, then passes it to AIBinder_transact.
// On failure *in is untouched and there is nothing to release.
binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    if (!binder || !in) return STATUS_UNEXPECTED_NULL;
    const AIBinder_Class* clazz = binder->getClass();
    if (!clazz) return STATUS_INVALID_OPERATION;  // bind it to a class first
    AParcel* parcel = binder_ndk::newParcel();
    parcel->target = binder->platformBinder();
    // Done before the token, because the parcel's format depends on the target and has to be
    // settled before the first write.
    parcel->parcel->markForBinder(parcel->target);
    const binder_status_t status = parcel->parcel->writeInterfaceToken(clazz->descriptor16);
    if (status != STATUS_OK) {
        binder_ndk::deleteParcel(parcel);
        return status;
    }
    *in = parcel;
    return STATUS_OK;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in, AParcel** out,
                                  binder_flags_t flags) {
    if (!in || !out) return STATUS_UNEXPECTED_NULL;
    // From here the request is consumed whatever the outcome, and clearing *in keeps the caller
    // from deleting it again. With a null in or out, the return above leaves it with the caller.
    std::unique_ptr<AParcel, void (*)(AParcel*)> request(*in, binder_ndk::deleteParcel);
    *in = nullptr;
    *out = nullptr;
    if (!binder || !request) return STATUS_UNEXPECTED_NULL;
    // Native pointers are compared, so a request prepared through one ABpBinder is accepted by
    // another that wraps the same binder.
    IBinder* target = binder->platformBinder();
    // A request is made for one binder: its token names that binder's interface.
    if (request->target != target) return STATUS_BAD_VALUE;
    std::unique_ptr<AParcel, void (*)(AParcel*)> reply(binder_ndk::newParcel(), binder_ndk::deleteParcel);
    const binder_status_t status = target->transact(code, *request->parcel, reply->parcel, flags);
    // The reply passes to the caller only on success; otherwise it is released here and *out stays
    // null.
    if (status == STATUS_OK) *out = reply.release();
    return status;
}

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    if (!binder) return STATUS_UNEXPECTED_NULL;
    // A non-remote binder can still be an ABpBinder around a native local object; that one takes
    // the transaction path below, as a remote one does.
    if (!binder->isRemote() && dynamic_cast<ABBinder*>(binder)) {
        AIBinder_onDump hook = binder->getClass()->onDump.load();
        return hook ? hook(binder, fd, args, numArgs) : STATUS_OK;
    }
    if (numArgs > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return STATUS_BAD_VALUE;
    Parcel data, reply;
    binder_status_t status = data.writeFileDescriptor(fd);
    if (status == STATUS_OK) status = data.writeInt32(static_cast<int32_t>(numArgs));
    // Follows the layout onTransact reads: descriptor, count, texts. A null array or entry is sent
    // as an empty text, and the first failed write ends the loop.
    for (uint32_t i = 0; status == STATUS_OK && i < numArgs; ++i)
        status = data.writeUtf8AsUtf16(std::string(args && args[i] ? args[i] : ""));
    if (status != STATUS_OK) return status;
    return binder->platform()->transact(binder_ndk::kDumpTransaction, data, &reply, 0);
}

void AIBinder_markVintfStability(AIBinder* binder) {
    if (binder) ::android::internal::Stability::markVintf(binder->platform().get());
}

}  // extern "C"

AIBinder* AIBinder_fromPlatformBinder(const sp<IBinder>& binder) {
    // The caller owns one strong reference to the result. A wrapper made here has no class, so
    // AIBinder_associateClass must succeed before AIBinder_prepareTransaction accepts it.
    return binder_ndk::handOut(binder_ndk::fromPlatform(binder));
}

sp<IBinder> AIBinder_toPlatformBinder(AIBinder* binder) { return binder ? binder->platform() : nullptr; }
