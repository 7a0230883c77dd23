// The registry's notification thread.

#include "registry_notifier.h"

#include "endpoint_state.h"

#include <platform/ipc/service_registry.h>

#include <android/log.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform::ipc {

struct RegistryNotifier::Shared {
    struct Item {
        android::sp<Remote> to;
        Message message;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Item> queue;
    std::map<const Remote*, size_t> queued;  // per watcher
    bool started = false;
    bool stopping = false;
    Drop drop;

    void run();
    void forget(const android::sp<Remote>& to);  // with `mutex` held
};

void RegistryNotifier::Shared::forget(const android::sp<Remote>& to) {
    std::erase_if(queue, [&](const Item& i) { return i.to == to; });
    queued.erase(to.get());
}

void RegistryNotifier::Shared::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ready.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        Item item = std::move(queue.front());
        queue.pop_front();
        if (--queued[item.to.get()] == 0) queued.erase(item.to.get());
        lock.unlock();
        android::status_t status = transactOnewayWithin(item.to, kRegistryNotify, item.message, kDeliveryLimit);
        lock.lock();
        if (status == android::OK) continue;
        __android_log_print(ANDROID_LOG_WARN, "hwservicemanager",
                            "dropping a registration watcher that did not take a notification (%d)", status);
        forget(item.to);
        lock.unlock();
        drop(item.to);
        lock.lock();
    }
}

RegistryNotifier::RegistryNotifier(Drop drop) : shared_(std::make_shared<Shared>()) {
    shared_->drop = std::move(drop);
}

RegistryNotifier::~RegistryNotifier() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    shared_->ready.notify_all();
}

void RegistryNotifier::post(const android::sp<Remote>& to, Message message) {
    bool full;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        full = shared_->queued[to.get()] >= kMaxQueued;
        if (full) {
            shared_->forget(to);
        } else {
            ++shared_->queued[to.get()];
            shared_->queue.push_back({to, std::move(message)});
            shared_->ready.notify_one();
            if (!shared_->started) {
                shared_->started = true;
                // The thread keeps what it shares alive past the notifier.
                std::thread t([shared = shared_] { shared->run(); });
                ::pthread_setname_np(t.native_handle(), "ipc-notify");
                t.detach();
            }
        }
    }
    if (full) {
        __android_log_print(ANDROID_LOG_WARN, "hwservicemanager",
                            "dropping a registration watcher with %zu notifications waiting", kMaxQueued);
        shared_->drop(to);
    }
}

}  // namespace platform::ipc
