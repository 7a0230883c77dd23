// A control line on a GPIO value file: one character, "0" or "1".
#include <fcntl.h>
#include <unistd.h>

#include <platform/gnss_devnode.h>

#include "util/ex_alloc.h"
#include "util/xport/xport_device_internal.h"

namespace {

// base must stay first for the cast in gpio_of. The path is the line's own copy, freed in destroy.
struct gpio_file_t {
    xport_connection_t base;
    char* path;
    int fd;
};

gpio_file_t* gpio_of(xport_connection_t* conn) { return reinterpret_cast<gpio_file_t*>(conn); }

int xport_gpio_read(xport_connection_t* conn, uint8_t* out, int length) {
    if (length < 1) return 0;
    gpio_file_t* g = gpio_of(conn);
    char ch = 0;
    // A value file is read from its start each time, as a sysfs attribute is.
    lseek(g->fd, 0, SEEK_SET);
    if (gnss_dev_read(g->fd, &ch, 1) != 1) {
        xport_device_error("xport_gpio_read");
        return 0;
    }
    // Turns the character into a number, so '0' gives 0 and '1' gives 1.
    out[0] = static_cast<uint8_t>(ch - '0');
    return 1;
}

int xport_gpio_write(xport_connection_t* conn, const uint8_t* data, int length) {
    if (length < 1) return 0;
    gpio_file_t* g = gpio_of(conn);
    // Only the first byte counts, and any non-zero value sets the line to 1. The full length is
    // still returned, so the caller sees the whole buffer as accepted.
    const char ch = data[0] ? '1' : '0';
    // Goes back to the start so that each write replaces the same character instead of adding
    // another.
    lseek(g->fd, 0, SEEK_SET);
    if (gnss_dev_write(g->fd, &ch, 1) != 1) {
        xport_device_error("xport_gpio_write");
        return 0;
    }
    return length;
}

int xport_gpio_get_handle(xport_connection_t* conn) { return gpio_of(conn)->fd; }

// Must run before destroy, which frees memory but does not close the descriptor. Setting fd to -1
// makes a second close do nothing.
void xport_gpio_close(xport_connection_t* conn) {
    gpio_file_t* g = gpio_of(conn);
    if (g->fd >= 0) gnss_dev_close(g->fd);
    g->fd = -1;
}

void xport_gpio_destroy(xport_connection_t* conn) {
    gpio_file_t* g = gpio_of(conn);
    ExFree(g->path);
    ExFree(g);
}

}  // namespace

extern "C" xport_connection_t* XPORT_CreateGPIO(const char* path, bool input) {
    const int fd = path ? gnss_dev_open(path, input ? O_RDONLY : O_WRONLY) : -1;
    if (fd < 0) {
        // No open was tried for a null path, so errno is set here to give the error report a
        // cause.
        if (!path) errno = EINVAL;
        xport_device_error("XPORT_CreateGPIO");
        return nullptr;
    }
    auto* g = static_cast<gpio_file_t*>(ExCalloc(sizeof(gpio_file_t)));
    const size_t n = strlen(path) + 1;
    g->path = static_cast<char*>(ExCalloc(n));
    memcpy(g->path, path, n);
    g->fd = fd;
    g->base.kind = XPORT_KIND_GPIO;
    // The direction is fixed here: an input line can only be read and offers its descriptor for
    // polling, while an output line can only be written.
    if (input) {
        g->base.ops.receive = xport_gpio_read;
        g->base.ops.get_handle = xport_gpio_get_handle;
    } else {
        g->base.ops.send = xport_gpio_write;
    }
    g->base.ops.close = xport_gpio_close;
    g->base.ops.destroy = xport_gpio_destroy;
    return &g->base;
}
