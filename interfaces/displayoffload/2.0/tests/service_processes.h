// The host service manager and a service as processes of their own, under a private
// $VENDOR_ROOT, for the cross-process tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace displayoffload_test {

class ServiceProcesses {
public:
    // Starts both; ok() once the service registered instance "default" of every descriptor.
    ServiceProcesses(const char* servicePath, const std::vector<std::string>& descriptors);
    ~ServiceProcesses();  // ends both and removes the folder
    bool ok() const { return ok_; }

private:
    std::string root_;
    pid_t manager_ = -1;
    pid_t service_ = -1;
    bool ok_ = false;
};

}  // namespace displayoffload_test
