// The shared callbacks of interface classes: the user data of an interface binder is a shared
// reference to its interface object; the dump and shell-command hooks forward to that object.

#include <android/binder_interface_utils.h>
#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ndk {
namespace {

struct ICInterfaceData {
    std::shared_ptr<ICInterface> interface;
};

void* onCreate(void* args) {
    auto* object = static_cast<ICInterface*>(args);
    return new ICInterfaceData{object ? object->ref<ICInterface>() : nullptr};
}

void onDestroy(void* userData) { delete static_cast<ICInterfaceData*>(userData); }

// No binder, no user data or no object: the object is gone as far as the caller can tell.
binder_status_t onDump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    std::shared_ptr<ICInterface> object = ICInterface::asInterface(binder);
    return object ? object->dump(fd, args, numArgs) : STATUS_DEAD_OBJECT;
}

binder_status_t onShellCommand(AIBinder* binder, int in, int out, int err, const char** argv, uint32_t argc) {
    std::shared_ptr<ICInterface> object = ICInterface::asInterface(binder);
    return object ? object->handleShellCommand(in, out, err, argv, argc) : STATUS_DEAD_OBJECT;
}

}  // namespace

std::shared_ptr<ICInterface> ICInterface::asInterface(AIBinder* binder) {
    auto* data = binder ? static_cast<ICInterfaceData*>(AIBinder_getUserData(binder)) : nullptr;
    return data ? data->interface : nullptr;
}

AIBinder_Class* ICInterface::defineClass(const char* interfaceDescriptor, AIBinder_Class_onTransact onTransact) {
    AIBinder_Class* clazz = AIBinder_Class_define(interfaceDescriptor, onCreate, onDestroy, onTransact);
    if (clazz) {
        AIBinder_Class_setOnDump(clazz, onDump);
        AIBinder_Class_setHandleShellCommand(clazz, onShellCommand);
    }
    return clazz;
}

namespace internal {

void closeFileDescriptor(int fd) {
    if (::close(fd) != 0) {
        const int error = errno;
        __android_log_print(ANDROID_LOG_ERROR, "binder_ndk", "Could not close FD %d: %s", fd, std::strerror(error));
    }
}

}  // namespace internal

ScopedFileDescriptor ScopedFileDescriptor::dup() const {
    return ScopedFileDescriptor(mFd >= 0 ? ::fcntl(mFd, F_DUPFD_CLOEXEC, 0) : -1);
}

}  // namespace ndk
