// A host service manager and the test service, each a process of its own, under a private
// $VENDOR_ROOT for one test.
#pragma once

#include <sys/types.h>

#include <string>

namespace hidltest {

class ServiceProcesses {
public:
    ServiceProcesses();   // starts both and waits until the service is registered
    ~ServiceProcesses();  // kills what still runs and removes the folder
    bool ok() const { return ok_; }
    void killService();

private:
    pid_t spawn(const char* path);
    std::string root_;
    pid_t manager_ = -1;
    pid_t service_ = -1;
    bool ok_ = false;
};

}  // namespace hidltest
