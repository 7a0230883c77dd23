// tee-host's request loop: it accepts clients and routes each session to the process of its
// application, starting that process on the application's first session.

#include "server.h"

#include "request.h"
#include "tee_wire.h"
#include "worker.h"

#include <muraven/runtime.h>

#include <android/log.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <deque>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace muraven::host {
namespace {

constexpr char kTag[] = "tee-host";
// Replies held for a client beyond what its socket buffer takes; one more and it is dropped.
constexpr size_t kMaxQueuedReplies = 16;
// How long the listener rests when descriptors run out.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

using UuidKey = std::array<uint8_t, 16>;

struct Session {
    UuidKey app;
    uint32_t app_session;  // the session's number in the application's process
    int client;            // the connection that opened it
};

class Router {
public:
    explicit Router(std::function<void(const UuidKey&, uint32_t)> setup) : setup_(std::move(setup)) {}
    ~Router() {
        for (auto& [key, worker] : workers_) stop_worker(worker);
    }

    wire::Reply handle(int client, wire::Request request, const std::vector<int>& fds) {
        if (request.op == wire::kOpenSession) return open(client, request, fds);
        auto it = sessions_.find(request.session);
        if (it == sessions_.end() || it->second.client != client) return failure(TEE_ERROR_BAD_PARAMETERS);
        Session session = it->second;
        uint32_t id = request.session;
        request.session = session.app_session;
        wire::Reply reply;
        if (!call(session.app, request, fds, &reply)) return failure(TEE_ERROR_TARGET_DEAD);
        reply.session = id;
        if (request.op == wire::kCloseSession) sessions_.erase(id);
        return reply;
    }

    // Closes the sessions of a client that went away.
    void drop_client(int client) {
        std::vector<Session> gone;
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (it->second.client == client) {
                gone.push_back(it->second);
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
        for (const Session& session : gone) {
            wire::Request close_request{};
            close_request.magic = wire::kMagic;
            close_request.op = wire::kCloseSession;
            close_request.session = session.app_session;
            wire::Reply ignored;
            call(session.app, close_request, {}, &ignored);
        }
    }

private:
    static wire::Reply failure(TEE_Result result) {
        return wire::Reply{wire::kMagic, result, TEE_ORIGIN_TEE, 0, {}};
    }

    wire::Reply open(int client, const wire::Request& request, const std::vector<int>& fds) {
        UuidKey app;
        std::memcpy(app.data(), request.uuid, app.size());
        if (workers_.count(app) == 0) {
            Worker worker;
            uint32_t earlier = starts_[app]++;
            if (!start_worker([this, app, earlier] { setup_(app, earlier); }, &worker))
                return failure(TEE_ERROR_OUT_OF_MEMORY);
            workers_[app] = worker;
        }
        wire::Reply reply;
        if (!call(app, request, fds, &reply)) return failure(TEE_ERROR_TARGET_DEAD);
        if (reply.result == TEE_SUCCESS) {
            uint32_t id = next_session_++;
            if (next_session_ == 0) next_session_ = 1;
            sessions_[id] = {app, reply.session, client};
            reply.session = id;
        } else if (!has_sessions(app)) {
            // Nothing runs there (an unknown application, or one that refused): end the process.
            stop_worker(workers_[app]);
            workers_.erase(app);
        }
        return reply;
    }

    bool has_sessions(const UuidKey& app) const {
        for (const auto& [id, session] : sessions_)
            if (session.app == app) return true;
        return false;
    }

    // Forwards to the application's process; a process that is gone takes its sessions along.
    bool call(const UuidKey& app, const wire::Request& request, const std::vector<int>& fds, wire::Reply* reply) {
        auto it = workers_.find(app);
        if (it == workers_.end()) return false;
        if (forward(it->second, request, fds, reply)) return true;
        __android_log_print(ANDROID_LOG_ERROR, kTag, "application %s died", uuid_text(uuid_from_bytes(app.data())).c_str());
        stop_worker(it->second);
        workers_.erase(it);
        for (auto s = sessions_.begin(); s != sessions_.end();) s = s->second.app == app ? sessions_.erase(s) : std::next(s);
        return false;
    }

    std::function<void(const UuidKey&, uint32_t)> setup_;
    std::map<UuidKey, Worker> workers_;
    std::map<UuidKey, uint32_t> starts_;  // processes started per application, for app_setup
    std::map<uint32_t, Session> sessions_;
    uint32_t next_session_ = 1;
};

// Whether a tee-host answers at `path`: a socket file nobody listens on is a stale one, left by
// a tee-host that ended without cleaning up.
bool someone_listens(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0) return false;
    // A full backlog (EAGAIN) is a live listener too.
    bool live = connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN;
    close(sock);
    return live;
}

// The socket is bound and listening under a temporary name and then renamed into place, so
// its path appears only once clients can connect: whoever waits for the path never races
// the listen() call. A live tee-host at the path is never replaced. On failure `why` names the
// step and its cause.
int listen_on(const std::string& path, std::string* why) {
    const std::string staging = path + ".new";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (staging.size() >= sizeof addr.sun_path) {
        *why = "path too long for a Unix socket";
        return -1;
    }
    if (someone_listens(path)) {
        *why = "another tee-host is serving there";
        return -1;
    }
    std::memcpy(addr.sun_path, staging.c_str(), staging.size() + 1);
    // A new device folder (or a runtime folder not made yet) has no parent for the socket: make it.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0) {
        *why = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    unlink(staging.c_str());
    const char* step = nullptr;
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) step = "bind";
    else if (listen(sock, 16) != 0) step = "listen";
    else if (rename(staging.c_str(), path.c_str()) != 0) step = "rename into place";
    if (step != nullptr) {
        *why = std::string(step) + ": " + std::strerror(errno);  // before close and unlink touch errno
        close(sock);
        unlink(staging.c_str());
        return -1;
    }
    return sock;
}

// A client connection: replies wait in a bounded queue while the client does not read them.
struct Client {
    int sock;
    std::deque<wire::Reply> out;
};

// Sends what the client's queue holds as far as its socket takes it; false when it is gone.
bool flush(Client& client) {
    while (!client.out.empty()) {
        ssize_t n = send(client.sock, &client.out.front(), sizeof(wire::Reply), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        client.out.pop_front();
    }
    return true;
}

}  // namespace

bool serve(const std::string& path, const AppSetup& app_setup,
           const volatile std::sig_atomic_t& stop) {
    std::string why;
    int listener = listen_on(path, &why);
    if (listener < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen on %s: %s", path.c_str(), why.c_str());
        return false;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "serving on %s", path.c_str());
    Router router([&app_setup](const UuidKey& app, uint32_t earlier) { app_setup(app.data(), earlier); });
    std::vector<Client> clients;
    auto drop = [&router](Client& client) {
        router.drop_client(client.sock);
        close(client.sock);
        client.sock = -1;
    };
    using Clock = std::chrono::steady_clock;
    Clock::time_point accept_resume{};
    bool exhausted = false;
    while (!stop) {
        const bool resting = Clock::now() < accept_resume;
        std::vector<pollfd> fds{{resting ? -1 : listener, POLLIN, 0}};
        for (const Client& c : clients)
            fds.push_back({c.sock, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        if (poll(fds.data(), fds.size(), 200) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            Client& client = clients[i - 1];
            const short ev = fds[i].revents;
            if (ev == 0) continue;
            bool keep = (ev & POLLOUT) == 0 || flush(client);
            if (keep && (ev & (POLLIN | POLLHUP | POLLERR))) {
                auto handler = [&router, &client](const wire::Request& request, std::vector<int>& attached) {
                    return router.handle(client.sock, request, attached);
                };
                wire::Reply reply;
                Received got = handle_one_request(client.sock, handler, &reply);
                if (got == Received::kGone) {
                    keep = false;
                } else if (got == Received::kReply) {
                    client.out.push_back(reply);
                    keep = flush(client);
                }
            }
            // A client that stops reading its replies is dropped, as a dead one is.
            if (keep && client.out.size() > kMaxQueuedReplies) {
                __android_log_print(ANDROID_LOG_WARN, kTag, "dropping a client that does not read its replies");
                keep = false;
            }
            if (!keep) drop(client);
        }
        std::erase_if(clients, [](const Client& c) { return c.sock < 0; });
        if (fds[0].revents & POLLIN) {
            int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (sock >= 0) {
                clients.push_back({sock, {}});
                exhausted = false;
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors the listener stays readable: rest rather than spin.
                if (!exhausted)
                    __android_log_print(ANDROID_LOG_WARN, kTag, "cannot accept clients: %s; retrying every %d ms",
                                        std::strerror(errno), static_cast<int>(kAcceptRest.count()));
                exhausted = true;
                accept_resume = Clock::now() + kAcceptRest;
            }
        }
    }
    for (Client& client : clients) drop(client);
    close(listener);
    unlink(path.c_str());
    return true;
}

}  // namespace muraven::host
