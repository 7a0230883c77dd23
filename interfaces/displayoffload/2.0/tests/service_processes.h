// The host service manager and the recording service as processes of their own, under a
// private $VENDOR_ROOT, for the cross-process tests.
#pragma once

#include <sys/types.h>

#include <string>

namespace displayoffload_test {

class ServiceProcesses {
public:
    ServiceProcesses();   // starts both; ok() once both 2.0 interfaces are registered
    ~ServiceProcesses();  // ends both and removes the folder
    bool ok() const { return ok_; }

private:
    std::string root_;
    pid_t manager_ = -1;
    pid_t service_ = -1;
    bool ok_ = false;
};

}  // namespace displayoffload_test
