// The registry's notification thread.

#include "registry_notifier.h"

#include "endpoint_state.h"

#include <platform/ipc/service_registry.h>

#include <android/log.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform::ipc {

// Carries queued notifications to remote watchers on one detached thread, started by the first
// post(). post() adds to the shared queue and writes a byte to a pipe; run() wakes, starts at most
// one delivery per watcher and polls the open ones until they finish or fall due. The mutex guards
// the queue, its counts and both flags. A failed delivery or a full queue removes the watcher's
// waiting items, then calls drop with the mutex released.
struct RegistryNotifier::Shared {
    struct Item {
        android::sp<Remote> to;
        Message message;
    };
    std::mutex mutex;
    int wake[2] = {-1, -1};  // tells the thread of new items and of stopping
    std::deque<Item> queue;
    std::map<const Remote*, size_t> queued;  // per watcher
    bool started = false;
    bool stopping = false;
    Drop drop;

    ~Shared() {
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }
    void run();
    void forget(const android::sp<Remote>& to);  // with `mutex` held
    void failed(const Item& item, android::status_t status);
    // The write end does not block. When the pipe is full the byte is lost, but the bytes already
    // there wake the thread, so the result does not matter.
    void poke() {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake[1], &c, 1);
    }
};

void RegistryNotifier::Shared::forget(const android::sp<Remote>& to) {
    std::erase_if(queue, [&](const Item& i) { return i.to == to; });
    queued.erase(to.get());
}

void RegistryNotifier::Shared::failed(const Item& item, android::status_t status) {
    __android_log_print(ANDROID_LOG_WARN, "hwservicemanager",
                        "dropping a registration watcher that did not take a notification (%d)", status);
    {
        std::lock_guard<std::mutex> lock(mutex);
        forget(item.to);
    }
    // The mutex must be free here: drop may release the last reference to the notifier's owner,
    // and the notifier's destructor then locks it on this thread.
    drop(item.to);
}

void RegistryNotifier::Shared::run() {
    struct InFlight {
        Item item;
        OnewayDelivery delivery;
    };
    // Owned by this thread alone.
    std::map<const Remote*, std::unique_ptr<InFlight>> flying;
    for (;;) {
        std::vector<std::unique_ptr<InFlight>> starting;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
            // Items of a busy watcher are passed over, so others behind them can start while each
            // watcher's own stay in order. With 120 deliveries flying, at most 8 more start in
            // this pass.
            for (auto it = queue.begin(); it != queue.end() && flying.size() + starting.size() < kMaxInFlight;) {
                const Remote* to = it->to.get();
                bool busy = flying.count(to) != 0;
                for (const auto& f : starting) busy = busy || f->item.to.get() == to;
                if (busy) {
                    ++it;
                    continue;
                }
                // An item stops counting once taken, so a watcher can have 64 waiting besides the
                // one in flight.
                if (--queued[to] == 0) queued.erase(to);
                auto f = std::make_unique<InFlight>();
                f->item = std::move(*it);
                it = queue.erase(it);
                starting.push_back(std::move(f));
            }
        }
        for (auto& f : starting) {
            const auto deadline = Clock::now() + kDeliveryLimit;
            if (f->delivery.start(f->item.to, kRegistryNotify, f->item.message, deadline))
                flying.emplace(f->item.to.get(), std::move(f));
            else if (f->delivery.status() != android::OK)
                failed(f->item, f->delivery.status());
        }

        std::vector<pollfd> fds{{wake[0], POLLIN, 0}};
        Clock::time_point due = Clock::time_point::max();
        for (const auto& [to, f] : flying) {
            fds.push_back(f->delivery.pollFor());
            due = std::min(due, f->delivery.due());
        }
        int timeout = -1;
        // Rounding up avoids waking just before the deadline and spinning: 0.4 ms left waits 1 ms.
        // A deadline already past gives 0, since a negative timeout would wait without end.
        if (due != Clock::time_point::max())
            timeout = static_cast<int>(
                std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count()));
        if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (fds[0].revents) {
            char buf[64];
            while (::read(wake[0], buf, sizeof(buf)) > 0) {
            }
        }
        const Clock::time_point now = Clock::now();
        size_t i = 1;
        // The entries of fds follow this map's order from index 1, so i must step for erased and
        // kept deliveries alike, and flying must not change between the two loops.
        for (auto it = flying.begin(); it != flying.end(); ++i) {
            InFlight& f = *it->second;
            if ((fds[i].revents == 0 && now < f.delivery.due()) || f.delivery.advance()) {
                ++it;
                continue;
            }
            if (f.delivery.status() != android::OK) failed(f.item, f.delivery.status());
            it = flying.erase(it);
        }
    }
}

RegistryNotifier::RegistryNotifier(Drop drop) : shared_(std::make_shared<Shared>()) {
    shared_->drop = std::move(drop);
    if (::pipe2(shared_->wake, O_CLOEXEC | O_NONBLOCK) != 0) shared_->wake[0] = shared_->wake[1] = -1;
}

RegistryNotifier::~RegistryNotifier() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // There is no join: the thread sees the flag on its next pass and returns, abandoning queued
    // and in-flight items.
    shared_->stopping = true;
    shared_->poke();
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
            shared_->poke();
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
        // This drop runs on the posting thread, so callers must not hold a lock that drop takes.
        shared_->drop(to);
    }
}

}  // namespace platform::ipc
