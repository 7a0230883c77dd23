// The host service manager and one service, each a process of its own, under a private
// $VENDOR_ROOT for one test or benchmark.
#pragma once

#include <platform/temp_folder.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::hidl::testing {

// A registration the service makes: interface descriptor and instance name.
struct Instance {
    std::string descriptor;
    std::string name = "default";
};

class ServiceProcesses {
public:
    // Starts both; ok() once the service at `servicePath` (started with `args`) registered
    // every one of `instances` (waiting up to five seconds for each step).
    ServiceProcesses(const std::string& servicePath, const std::vector<Instance>& instances,
                     const std::vector<std::string>& args = {});
    ~ServiceProcesses();  // kills what still runs and removes the folder
    ServiceProcesses(const ServiceProcesses&) = delete;
    ServiceProcesses& operator=(const ServiceProcesses&) = delete;

    bool ok() const { return ok_; }
    // Kills the service process (the service manager stays), as a crash would.
    void killService();
    pid_t servicePid() const { return service_; }

private:
    platform::TempVendorRoot root_{"hidlservice"};
    pid_t manager_ = -1;
    pid_t service_ = -1;
    bool ok_ = false;
};

}  // namespace platform::hidl::testing
