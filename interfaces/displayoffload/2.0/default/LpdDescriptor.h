// The driver node opened for one operation and closed when the holder goes, on every path out.
#pragma once

#include <fcntl.h>
#include <platform/lpd_node.h>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

class LpdDescriptor {
public:
    // Opens the driver node for reading and writing (unless `open` is false); get() is
    // negative when nothing is open.
    explicit LpdDescriptor(bool open = true) : fd_(open ? lpd_open(LPD_NODE_PATH, O_RDWR) : -1) {}
    ~LpdDescriptor() {
        if (fd_ >= 0) lpd_close(fd_);
    }
    LpdDescriptor(const LpdDescriptor&) = delete;
    LpdDescriptor& operator=(const LpdDescriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
