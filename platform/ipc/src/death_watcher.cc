// Death notification across processes: one watch connection per watched process, polled by a
// single watcher thread. The owning process never writes to it, so readiness means it closed.
// Watching never blocks the caller: a peer whose listener does not take the connection at once
// is tried again on the watcher's thread, and taken as dead when it has not by kWatchConnectWait.

#include "endpoint_state.h"
#include "socket_io.h"

#include <platform/ipc/cursor.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::ipc {
namespace {

constexpr auto kWatchConnectWait = std::chrono::milliseconds(1000);
constexpr auto kWatchRetry = std::chrono::milliseconds(10);

struct Link {
    std::string address;  // as linked, for unlinking
    android::sp<DeathObserver> observer;
};

// The watch of one process, reached at one or more addresses (a socket file and its links, or
// several sockets of the process): a single connection, whichever address made it. When that
// address closes, the links through the others are watched anew, so a process that closes one
// of its sockets and lives on is not taken as dead.
struct Watch {
    pid_t pid = 0;  // 0 while connecting, or when the kernel does not say
    int fd = -1;    // -1 while connecting
    std::string via;  // the address the connection went to
    std::vector<std::string> addresses;
    std::vector<Link> links;
    Clock::time_point give_up{};  // while connecting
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
    // A connection to `address` that says it is a watch; -1 with errno on failure.
    static int open(const std::string& address);
    // Files `fd` (connected to `address`) under its process, with `mutex` held: into the watch
    // of that process when there is one (and then `fd` is closed), else as watch `w`.
    void settle(size_t w, int fd);
    std::vector<android::sp<DeathObserver>> take(size_t w);  // with `mutex` held
    // The watch's connection closed: the observers of its address, with `mutex` held; the
    // links through other addresses are watched anew.
    std::vector<android::sp<DeathObserver>> closed(size_t w);
    // A connecting watch's first address is dead: its observers, with `mutex` held; the watch
    // goes on with its other addresses, or goes.
    std::vector<android::sp<DeathObserver>> unreachable(size_t w);
};

Watcher& watcher() {
    static Watcher* w = [] {
        auto* n = new Watcher;  // lives until exit, as its thread does
        if (::pipe2(n->wake, O_CLOEXEC | O_NONBLOCK) != 0) n->wake[0] = n->wake[1] = -1;
        return n;
    }();
    return *w;
}

int Watcher::open(const std::string& address) {
    int fd = connectTo(address, 0);
    if (fd < 0) return -1;
    std::vector<uint8_t> frame;
    // Reserved first: GCC 12 takes the growth of an empty vector here for an overflow.
    frame.reserve(sizeof(uint32_t));
    ByteWriter(&frame).write<uint32_t>(kFrameWatch);
    // A fresh connection's buffer always has room for these twelve bytes.
    if (sendFrame(fd, frame, {}, Clock::now()) != android::OK) {
        ::close(fd);
        errno = ECONNREFUSED;
        return -1;
    }
    return fd;
}

void Watcher::settle(size_t w, int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    const pid_t pid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
    auto same = std::find_if(watches.begin(), watches.end(),
                             [&](const Watch& x) { return pid != 0 && x.pid == pid && x.fd >= 0; });
    if (same == watches.end()) {
        watches[w].pid = pid;
        watches[w].fd = fd;
        watches[w].via = watches[w].addresses.front();
        return;
    }
    ::close(fd);
    Watch moved = std::move(watches[w]);
    watches.erase(watches.begin() + static_cast<std::ptrdiff_t>(w));
    same = std::find_if(watches.begin(), watches.end(), [&](const Watch& x) { return x.pid == pid && x.fd >= 0; });
    same->addresses.insert(same->addresses.end(), moved.addresses.begin(), moved.addresses.end());
    same->links.insert(same->links.end(), moved.links.begin(), moved.links.end());
}

std::vector<android::sp<DeathObserver>> Watcher::take(size_t w) {
    std::vector<android::sp<DeathObserver>> out;
    for (const Link& l : watches[w].links) out.push_back(l.observer);
    if (watches[w].fd >= 0) ::close(watches[w].fd);
    watches.erase(watches.begin() + static_cast<std::ptrdiff_t>(w));
    return out;
}

std::vector<android::sp<DeathObserver>> Watcher::closed(size_t w) {
    Watch& x = watches[w];
    std::vector<android::sp<DeathObserver>> out;
    std::vector<Link> others;
    for (Link& l : x.links) {
        if (l.address == x.via) out.push_back(l.observer);
        else others.push_back(std::move(l));
    }
    if (others.empty()) {
        take(w);
        return out;
    }
    ::close(x.fd);
    x.fd = -1;
    x.pid = 0;
    x.links = std::move(others);
    x.addresses.clear();
    for (const Link& l : x.links)
        if (std::find(x.addresses.begin(), x.addresses.end(), l.address) == x.addresses.end())
            x.addresses.push_back(l.address);
    x.via.clear();
    x.give_up = Clock::now() + kWatchConnectWait;
    return out;
}

std::vector<android::sp<DeathObserver>> Watcher::unreachable(size_t w) {
    Watch& x = watches[w];
    const std::string address = x.addresses.front();
    std::vector<android::sp<DeathObserver>> out;
    for (const Link& l : x.links)
        if (l.address == address) out.push_back(l.observer);
    std::erase_if(x.links, [&](const Link& l) { return l.address == address; });
    x.addresses.erase(x.addresses.begin());
    if (x.links.empty() || x.addresses.empty()) {
        auto rest = take(w);
        out.insert(out.end(), rest.begin(), rest.end());
    }
    return out;
}

void Watcher::run() {
    for (;;) {
        std::vector<pollfd> fds;
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            fds.push_back({wake[0], POLLIN, 0});
            for (const Watch& w : watches) {
                fds.push_back({w.fd, POLLIN, 0});
                if (w.fd < 0) timeout = static_cast<int>(kWatchRetry.count());
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (fds[0].revents) {
            char buf[64];
            while (::read(wake[0], buf, sizeof(buf)) > 0) {
            }
        }
        std::vector<android::sp<DeathObserver>> dead;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || !fds[i].revents) continue;
                auto it = std::find_if(watches.begin(), watches.end(),
                                       [&](const Watch& w) { return w.fd == fds[i].fd; });
                if (it == watches.end()) continue;
                auto gone = closed(static_cast<size_t>(it - watches.begin()));
                dead.insert(dead.end(), gone.begin(), gone.end());
            }
            // Connections not taken yet: tried again, until their peer is taken as dead.
            const Clock::time_point now = Clock::now();
            for (size_t w = 0; w < watches.size();) {
                if (watches[w].fd >= 0) {
                    ++w;
                    continue;
                }
                int fd = open(watches[w].addresses.front());
                if (fd >= 0) {
                    settle(w, fd);
                    w = 0;  // settling may have merged watches
                    continue;
                }
                if (errno == EAGAIN && now < watches[w].give_up) {
                    ++w;
                    continue;
                }
                // Its other addresses, if any, are tried next.
                auto gone = unreachable(w);
                dead.insert(dead.end(), gone.begin(), gone.end());
                w = 0;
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
    auto it = std::find_if(w.watches.begin(), w.watches.end(), [&](const Watch& x) {
        return std::find(x.addresses.begin(), x.addresses.end(), address) != x.addresses.end();
    });
    if (it == w.watches.end()) {
        // Never blocks on a peer that does not accept: the service manager links to the
        // death of every registrant on its serving thread.
        int fd = Watcher::open(address);
        if (fd < 0 && errno != EAGAIN) return android::DEAD_OBJECT;
        Watch fresh;
        fresh.addresses.push_back(address);
        fresh.links.push_back({address, observer});
        fresh.give_up = Clock::now() + kWatchConnectWait;
        w.watches.push_back(std::move(fresh));
        if (fd >= 0) w.settle(w.watches.size() - 1, fd);
    } else {
        it->links.push_back({address, observer});
    }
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
    for (size_t i = 0; i < w.watches.size(); ++i) {
        auto& links = w.watches[i].links;
        auto l = std::find_if(links.begin(), links.end(),
                              [&](const Link& x) { return x.address == address && x.observer == observer; });
        if (l == links.end()) continue;
        links.erase(l);
        auto& addresses = w.watches[i].addresses;
        if (std::none_of(links.begin(), links.end(), [&](const Link& x) { return x.address == address; }) &&
            addresses.size() > 1 && address != w.watches[i].via)
            std::erase(addresses, address);
        // A process nobody watches any more keeps no connection.
        if (links.empty()) {
            w.take(i);
            w.notify();
        }
        return android::OK;
    }
    return android::NAME_NOT_FOUND;
}

}  // namespace platform::ipc
