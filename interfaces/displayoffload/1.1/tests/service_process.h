// A host service manager and the recording service, each a process of its own, under a private
// $VENDOR_ROOT for one test.
#pragma once

#include <sys/types.h>

#include <string>

namespace displayoffload_test {

class ServiceProcess {
public:
    ServiceProcess();   // starts both and waits until both objects are registered
    ~ServiceProcess();  // kills both and removes the folder
    bool ok() const { return ok_; }

private:
    std::string root_;
    pid_t manager_ = -1;
    pid_t service_ = -1;
    bool ok_ = false;
};

}  // namespace displayoffload_test
