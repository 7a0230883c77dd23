// Native handles.

#include <cutils/native_handle.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

extern "C" {

// Data holds numFds descriptors first, then numInts plain integers; calloc leaves them all zero,
// and 0 is itself a valid descriptor.
native_handle_t* native_handle_create(int numFds, int numInts) {
    if (numFds < 0 || numInts < 0 || numFds + numInts > NATIVE_HANDLE_MAX_ENTRIES) return nullptr;
    size_t size = sizeof(native_handle_t) + sizeof(int) * static_cast<size_t>(numFds + numInts);
    auto* h = static_cast<native_handle_t*>(std::calloc(1, size));
    if (!h) return nullptr;
    h->version = sizeof(native_handle_t);
    h->numFds = numFds;
    h->numInts = numInts;
    return h;
}

// The handle's memory stays allocated, so an owner closes first and then calls
// native_handle_delete.
int native_handle_close(const native_handle_t* h) {
    if (!h) return 0;
    for (int i = 0; i < h->numFds; ++i) ::close(h->data[i]);
    return 0;
}

int native_handle_delete(native_handle_t* h) {
    std::free(h);
    return 0;
}

native_handle_t* native_handle_clone(const native_handle_t* h) {
    if (!h) return nullptr;
    native_handle_t* c = native_handle_create(h->numFds, h->numInts);
    if (!c) return nullptr;
    for (int i = 0; i < h->numFds; ++i) {
        c->data[i] = ::fcntl(h->data[i], F_DUPFD_CLOEXEC, 0);
        if (c->data[i] < 0) {
            // Narrows the count to the descriptors duplicated so far, so that closing skips the
            // failed slot: a failure at index 2 closes slots 0 and 1 only.
            c->numFds = i;
            native_handle_close(c);
            native_handle_delete(c);
            return nullptr;
        }
    }
    // Integers follow the descriptors, so with two descriptors the first integer is data[2].
    for (int i = 0; i < h->numInts; ++i) c->data[h->numFds + i] = h->data[h->numFds + i];
    return c;
}

}  // extern "C"
