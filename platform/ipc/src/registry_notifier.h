// Delivery of the service registry's notifications to watchers in other processes, on a
// thread of its own: the serving thread only queues them, so a watcher that never answers
// cannot hold the registry. The thread delivers to many watchers at once (one notification per
// watcher at a time, in order), so a watcher that does not answer delays no other. Each delivery
// has a time limit and each watcher's queue a bound; a watcher that does not take its
// notifications is dropped.
#pragma once

#include <platform/ipc/message.h>

#include <chrono>
#include <functional>
#include <memory>

namespace platform::ipc {

class RegistryNotifier {
public:
    // `drop` is told (on the notifier's thread) of a watcher that failed a delivery.
    using Drop = std::function<void(const android::sp<Remote>&)>;
    explicit RegistryNotifier(Drop drop);
    ~RegistryNotifier();
    RegistryNotifier(const RegistryNotifier&) = delete;
    RegistryNotifier& operator=(const RegistryNotifier&) = delete;

    // Queues a one-way notification for `to`; a watcher with a full queue is dropped.
    void post(const android::sp<Remote>& to, Message message);

    static constexpr auto kDeliveryLimit = std::chrono::milliseconds(1000);
    static constexpr size_t kMaxQueued = 64;
    // Deliveries under way at once (each holds a connection); more wait their turn.
    static constexpr size_t kMaxInFlight = 128;

    struct Shared;  // what the thread and the notifier share

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform::ipc
