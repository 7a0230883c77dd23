// The GNSS library's device nodes on the host (modem IPC and data nodes, "/dev/modem_boot0",
// and later the chip's UART, SPI and GPIO nodes).
//
// The library opens, reads, writes, polls and controls its device nodes through these
// functions. A path that a simulator has claimed (gnss_devnode_sim.h) opens a simulated node:
// a real descriptor (one end of a socket pair whose other end the simulator serves), so poll,
// the abortable select and hang-up behave as on the device, while ioctls go to the simulator.
// Every other path resolves below $VENDOR_ROOT (platform/paths) and is passed to the system,
// and so is every descriptor the simulators do not know. Tests can make any call fail.
#pragma once

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

int gnss_dev_open(const char* path, int flags);
ssize_t gnss_dev_read(int fd, void* buffer, size_t size);
ssize_t gnss_dev_write(int fd, const void* data, size_t size);
int gnss_dev_poll(struct pollfd* fds, nfds_t count, int timeout_ms);
// The simulator's answer for a simulated node (negative with errno set on failure).
int gnss_dev_ioctl(int fd, unsigned long request, void* arg);
int gnss_dev_close(int fd);

#ifdef __cplusplus
}
#endif
