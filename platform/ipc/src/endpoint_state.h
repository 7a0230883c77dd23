// Inner state of the process endpoint, shared by the serving loop, the remotes and the death
// watcher.
#pragma once

#include <platform/ipc/endpoint.h>
#include <platform/ipc/wire.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::ipc {

class SocketRemote;

struct Endpoint::State {
    std::mutex mutex;
    int listener = -1;
    std::string address;
    int wake[2] = {-1, -1};  // wakes pollers when the set of served connections changes

    uint64_t next_id = 1;  // 0 is the context object
    std::map<uint64_t, android::sp<Node>> nodes;
    std::map<const Node*, uint64_t> ids;
    std::map<std::pair<std::string, uint64_t>, android::wp<SocketRemote>> remotes;

    struct Served {
        int fd;
        bool busy;
    };
    std::vector<Served> served;
    bool pool_started = false;

    // Client connections kept open for reuse, by address.
    std::mutex pool_mutex;
    std::multimap<std::string, int> idle;

    android::status_t ensureListening();  // with `mutex` held
    NameRef naming();
    ResolveRef resolving();
};

// Sends one transaction to node `id` at `address` and receives its reply.
android::status_t socketTransact(Endpoint::State& s, const std::string& address, uint64_t id,
                                 uint32_t code, const Message& request, Message* reply,
                                 uint32_t flags);

// Watching of other processes for death: a connection per watched endpoint that the watcher
// polls; when it closes, every observer linked to that endpoint is told.
android::status_t watchDeath(const std::string& address, const android::sp<DeathObserver>& observer);
android::status_t unwatchDeath(const std::string& address, const android::sp<DeathObserver>& observer);

}  // namespace platform::ipc
