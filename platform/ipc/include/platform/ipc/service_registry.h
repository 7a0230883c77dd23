// The service registry: maps an interface descriptor and an instance name to a service's
// binder. Between processes it is node 0 of the host service manager, listening at the device
// path "/dev/hwbinder"; when no service manager runs, each process keeps a registry of its own.
#pragma once

#include <string>
#include <vector>

#include <platform/ipc/message.h>

namespace platform::ipc {

// Transaction codes of the registry node.
enum RegistryCode : uint32_t { kRegistryAdd = 1, kRegistryGet = 2, kRegistryWatch = 3 };
// Code of the one-way call a watcher receives: descriptor, instance, uint8 preexisting.
constexpr uint32_t kRegistryNotify = 1;

// The registry logic, served in-process or by the service manager executable.
android::sp<Node> makeServiceRegistry();
// Host path of the service manager's socket.
std::string serviceManagerPath();
// The registry this process uses.
android::sp<Remote> serviceRegistry();

// Registers `service` under every descriptor of its interface chain.
android::status_t registryAdd(const std::vector<std::string>& chain, const std::string& instance,
                              const BinderRef& service);
// NAME_NOT_FOUND when nothing is registered under the pair.
android::status_t registryGet(const std::string& descriptor, const std::string& instance,
                              BinderRef* service);
// `watcher` is told of each registration of the pair, those before the call included.
android::status_t registryWatch(const std::string& descriptor, const std::string& instance,
                                const android::sp<Node>& watcher);

}  // namespace platform::ipc
