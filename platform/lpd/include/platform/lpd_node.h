// The low-power display driver's device node, "/dev/morvik_lpd", on the host.
//
// On the device the service reaches the driver with open(2), ioctl(2), mmap(2), munmap(2) and
// close(2). Here the same calls go through these functions, which simulate the driver for that
// one node and pass every other path or descriptor to the system:
//   - the node is the file "$VENDOR_ROOT/dev/morvik_lpd", whose bytes are the driver memory
//     (kLpdMemorySize bytes), so a shared mapping of the node is a mapping of that file;
//   - every ioctl is appended to "$VENDOR_ROOT/dev/morvik_lpd.ioctl" with its request and record;
//   - command 205 (sensor read-back) answers the 64 bytes of "$VENDOR_ROOT/dev/morvik_lpd.readback"
//     when that file exists;
//   - "$VENDOR_ROOT/dev/morvik_lpd.fail" makes calls fail: one "<call> <value>" per line, where
//     <call> is "open", "mmap" or an ioctl number (101, 102, 202, 203, 204, 205) and <value> the
//     negative result (ioctl) or errno (open, mmap) to give.
// Several processes may share one simulated node; the files are the state.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LPD_NODE_PATH "/dev/morvik_lpd"
#define LPD_MEMORY_SIZE (32u * 1024u * 1024u)

int lpd_open(const char* path, int flags);
int lpd_ioctl(int fd, unsigned long request, void* arg);
void* lpd_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int lpd_munmap(void* addr, size_t length);
int lpd_close(int fd);

#ifdef __cplusplus
}
#endif
