// Death notification across processes: one watch connection per watched endpoint, polled by a
// single watcher thread. The owning process never writes to it, so readiness means it closed.

#include "endpoint_state.h"
#include "socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>

namespace platform::ipc {
namespace {

constexpr int kWatchConnectWait = 200;  // ms

struct Watch {
    std::string address;
    int fd;
    std::vector<android::sp<DeathObserver>> observers;
};

struct Watcher {
    std::mutex mutex;
    std::vector<Watch> watches;
    int wake[2] = {-1, -1};
    bool started = false;

    void run();
    void notify() {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake[1], &c, 1);
    }
};

Watcher& watcher() {
    static Watcher* w = [] {
        auto* n = new Watcher;  // lives until exit, as its thread does
        if (::pipe2(n->wake, O_CLOEXEC | O_NONBLOCK) != 0) n->wake[0] = n->wake[1] = -1;
        return n;
    }();
    return *w;
}

void Watcher::run() {
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> lock(mutex);
            fds.push_back({wake[0], POLLIN, 0});
            for (const Watch& w : watches) fds.push_back({w.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) {
            char buf[64];
            while (::read(wake[0], buf, sizeof(buf)) > 0) {
            }
        }
        std::vector<android::sp<DeathObserver>> dead;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                auto it = std::find_if(watches.begin(), watches.end(),
                                       [&](const Watch& w) { return w.fd == fds[i].fd; });
                if (it == watches.end()) continue;
                dead.insert(dead.end(), it->observers.begin(), it->observers.end());
                ::close(it->fd);
                watches.erase(it);
            }
        }
        // Delivered between transactions on a serving thread, so a process served by one
        // thread never sees a notification race its calls; directly when nothing serves.
        if (dead.empty()) continue;
        auto deliver = [dead] {
            for (const auto& o : dead) o->onRemoteDied();
        };
        if (!Endpoint::self().runOnServingThread(deliver)) deliver();
    }
}

}  // namespace

android::status_t watchDeath(const std::string& address, const android::sp<DeathObserver>& observer) {
    Watcher& w = watcher();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = std::find_if(w.watches.begin(), w.watches.end(),
                           [&](const Watch& x) { return x.address == address; });
    if (it == w.watches.end()) {
        // Never blocks on a peer that does not accept: the service manager links to the
        // death of every registrant on its serving thread.
        int fd = connectTo(address, kWatchConnectWait);
        if (fd < 0) return android::DEAD_OBJECT;
        w.watches.push_back({address, fd, {}});
        it = w.watches.end() - 1;
    }
    it->observers.push_back(observer);
    if (!w.started) {
        w.started = true;
        std::thread t([] { watcher().run(); });
        ::pthread_setname_np(t.native_handle(), "ipc-deaths");
        t.detach();
    }
    w.notify();
    return android::OK;
}

android::status_t unwatchDeath(const std::string& address, const android::sp<DeathObserver>& observer) {
    Watcher& w = watcher();
    std::lock_guard<std::mutex> lock(w.mutex);
    for (Watch& x : w.watches) {
        if (x.address != address) continue;
        auto o = std::find(x.observers.begin(), x.observers.end(), observer);
        if (o == x.observers.end()) break;
        x.observers.erase(o);
        return android::OK;
    }
    return android::NAME_NOT_FOUND;
}

}  // namespace platform::ipc
