// tee-host's request loop: it accepts clients and routes each session to the instance of its
// application, starting the instance's process and thread on the application's first session.
// The loop itself never waits for an application: it hands a request to its instance (sending it
// to the process at once when the instance is idle), the instance's thread waits for the answer
// and sends it to the client, and reports back through a queue the loop takes on every turn.

#include "server.h"

#include "app_instance.h"
#include "request.h"
#include "tee_wire.h"

#include <muraven/runtime.h>

#include <android/log.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace muraven::host {
namespace {

constexpr char kTag[] = "tee-host";
// Replies held for a client beyond what its socket buffer takes; one more and it is dropped.
constexpr size_t kMaxQueuedReplies = 16;
// How long the listener rests when descriptors run out.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// Connections one client process may hold at once; further ones are closed as they come.
constexpr size_t kMaxConnectionsPerClient = 64;
// Descriptors kept free of clients for applications, their requests' references and the loop.
constexpr rlim_t kReservedDescriptors = 128;
// Connections accepted per turn of the loop.
constexpr int kAcceptBurst = 64;

using Clock = std::chrono::steady_clock;
using UuidKey = std::array<uint8_t, 16>;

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

// A client connection. While one of its requests is with an application (`waiting`), the loop
// neither reads from it nor writes to it: the instance's thread may answer on the socket.
struct Client {
    uint64_t token = 0;       // never reused, unlike the descriptor
    int sock = -1;
    pid_t peer = 0;           // the connecting process
    std::deque<Message> out;  // whole replies
    bool waiting = false;
    bool watched = false;     // while waiting: the loop asked to be woken by its answer
    bool gone = false;        // dropped while waiting: closed once the answer is in
    uint32_t sessions = 0;
    Clock::time_point active; // the last request or answer
};

// Sends what the client's queue holds as far as its socket takes it; false when it is gone.
bool flush(Client& client) {
    while (!client.out.empty()) {
        const Message& reply = client.out.front();
        ssize_t n = send(client.sock, reply.bytes.get(), reply.size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        client.out.pop_front();
    }
    return true;
}

pid_t peer_of(int sock) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
}

wire::Reply failure(TEE_Result result) { return wire::Reply{wire::kMagic, result, TEE_ORIGIN_TEE, 0, {}}; }

// Connections beyond which a new one displaces the longest idle connection without sessions:
// what the descriptor limit leaves after kReservedDescriptors.
size_t client_capacity() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    return limit.rlim_cur > kReservedDescriptors + 16 ? static_cast<size_t>(limit.rlim_cur - kReservedDescriptors) : 16;
}

class Server {
public:
    Server(int listener, const AppSetup& setup, const ServeOptions& options)
        : listener_(listener), setup_(setup), options_(options), capacity_(client_capacity()) {
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Server() {
        // The instances' threads may still answer on clients' sockets: they finish first.
        for (auto& [instance, route] : routes_) route.instance->stop();
        routes_.clear();  // joins each instance's thread once its process is gone
        for (auto& [token, client] : clients_) close(client.sock);
        if (wake_ >= 0) close(wake_);
    }
    bool ok() const { return wake_ >= 0; }

    void run(const volatile std::sig_atomic_t& stop) {
        Clock::time_point accept_resume{};
        bool exhausted = false;
        std::vector<pollfd> fds;
        std::vector<uint64_t> polled;
        while (!stop) {
            const bool resting = Clock::now() < accept_resume;
            fds.assign({{resting ? -1 : listener_, POLLIN, 0}, {wake_, POLLIN, 0}});
            polled.clear();
            // A waiting client is read from as soon as it speaks: it has its answer then (the
            // answer's report is in), unless it sends ahead, when the loop asks its answer to
            // wake it instead.
            for (auto& [token, client] : clients_) {
                if (client.gone) continue;
                short events = static_cast<short>((client.watched ? 0 : POLLIN) | (client.out.empty() ? 0 : POLLOUT));
                if (events == 0) continue;
                fds.push_back({client.sock, events, 0});
                polled.push_back(token);
            }
            if (poll(fds.data(), fds.size(), reports_waiting() ? 0 : 200) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            take_reports(fds[1].revents & POLLIN);
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                auto it = clients_.find(polled[i - 2]);
                if (it == clients_.end() || it->second.gone) continue;
                Client& client = it->second;
                bool keep = (fds[i].revents & POLLOUT) == 0 || flush(client);
                if (keep && client.waiting && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) watch(client);
                else if (keep && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) keep = read_request(client);
                if (!keep) drop(client);
            }
            close_idle();
            if (fds[0].revents & POLLIN) {
                for (int n = 0; n < kAcceptBurst; ++n) {
                    int sock = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (sock >= 0) {
                        admit(sock);
                        exhausted = false;
                        continue;
                    }
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        // Out of descriptors the listener stays readable: rest rather than spin.
                        if (!exhausted)
                            __android_log_print(ANDROID_LOG_WARN, kTag, "cannot accept clients: %s; retrying every %d ms",
                                                std::strerror(errno), static_cast<int>(kAcceptRest.count()));
                        exhausted = true;
                        accept_resume = Clock::now() + kAcceptRest;
                    }
                    break;
                }
            }
        }
    }

private:
    struct Session {
        AppInstance* instance;  // null once the instance died: the session answers TARGET_DEAD
        uint32_t app_session;   // the session's number in the application's process
        uint64_t client;        // the connection that opened it
    };
    // The loop's bookkeeping of one instance.
    struct Route {
        std::unique_ptr<AppInstance> instance;
        UuidKey app{};
        uint32_t pending = 0;   // requests submitted and not yet answered
        uint32_t sessions = 0;
        bool ending = false;    // died or stopped: never given new sessions
    };

    // Reads one request of an idle client and answers it or hands it to an application;
    // false when the client is gone or misbehaves.
    bool read_request(Client& client) {
        auto handler = [this, &client](const wire::Request& request, Message& message, std::vector<int>& attached,
                                       wire::Reply* reply) { return route(client, request, message, attached, reply); };
        wire::Reply reply;
        Received got = handle_one_request(client.sock, handler, &reply);
        if (got == Received::kGone) return false;
        if (got == Received::kNothing || got == Received::kTaken) return true;
        client.active = Clock::now();
        client.out.push_back(Message::of(reply));
        if (!flush(client)) return false;
        // A client that stops reading its replies is dropped, as a dead one is.
        if (client.out.size() > kMaxQueuedReplies) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "dropping a client that does not read its replies");
            return false;
        }
        return true;
    }

    // Answers at once (true, `reply`) or submits the request to its instance (false).
    bool route(Client& client, const wire::Request& request, Message& message, std::vector<int>& attached,
               wire::Reply* reply) {
        AppInstance::Job job;
        job.client = client.token;
        job.op = request.op;
        AppInstance* instance = nullptr;
        if (request.op == wire::kOpenSession) {
            UuidKey app;
            std::memcpy(app.data(), request.uuid, app.size());
            instance = instance_for(app);
            if (instance == nullptr) {
                *reply = failure(TEE_ERROR_OUT_OF_MEMORY);
                return true;
            }
        } else {
            auto it = sessions_.find(request.session);
            if (it == sessions_.end() || it->second.client != client.token) {
                *reply = failure(TEE_ERROR_BAD_PARAMETERS);
                return true;
            }
            job.session = request.session;
            message.set_session<wire::Request>(it->second.app_session);
            instance = it->second.instance;
            if (request.op == wire::kCloseSession) {
                // Closed for the client whatever the application does with it.
                if (instance != nullptr) --routes_[instance].sessions;
                --client.sessions;
                sessions_.erase(it);
            }
            if (instance == nullptr) {
                *reply = failure(request.op == wire::kCloseSession ? TEE_SUCCESS : TEE_ERROR_TARGET_DEAD);
                reply->session = request.session;
                return true;
            }
            // Answers go straight from the instance's thread unless earlier ones still queue.
            if (client.out.empty()) job.answer_to = client.sock;
        }
        job.request = std::move(message);
        job.fds.swap(attached);
        ++routes_[instance].pending;
        client.waiting = true;
        instance->submit(std::move(job));
        return false;
    }

    AppInstance* instance_for(const UuidKey& app) {
        auto it = current_.find(app);
        if (it != current_.end()) return it->second;
        uint32_t earlier = starts_[app]++;
        const AppSetup& setup = setup_;
        auto instance = AppInstance::start([&setup, app, earlier] { setup(app.data(), earlier); },
                                           uuid_text(uuid_from_bytes(app.data())), options_.app_deadline,
                                           [this](AppInstance::Done done, const AppInstance::Deliver& deliver) {
                                               report(std::move(done), deliver);
                                           });
        if (!instance) return nullptr;
        AppInstance* raw = instance.get();
        routes_[raw].instance = std::move(instance);
        routes_[raw].app = app;
        current_[app] = raw;
        return raw;
    }

    // Called on the instances' threads. An answer that reached its client wakes the loop only
    // when the loop asked for it: the client's next request does that otherwise.
    void report(AppInstance::Done done, const AppInstance::Deliver& deliver) {
        bool wake = true;
        {
            std::lock_guard<std::mutex> lock(reports_mutex_);
            if (deliver) deliver(done);
            wake = done.kind != AppInstance::Done::kAnswered || done.op == wire::kOpenSession ||
                   wake_for_.count(done.client) != 0;
            reports_.push_back(std::move(done));
        }
        if (wake) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
        }
    }

    bool reports_waiting() {
        std::lock_guard<std::mutex> lock(reports_mutex_);
        return !reports_.empty();
    }

    void take_reports(bool woken) {
        if (woken) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
        }
        std::deque<AppInstance::Done> reports;
        {
            std::lock_guard<std::mutex> lock(reports_mutex_);
            reports.swap(reports_);
        }
        for (AppInstance::Done& done : reports) take(done);
    }

    // A waiting client that spoke: its answer, when it is in, is taken now; otherwise the loop
    // stops reading it and asks the answer to wake it.
    void watch(Client& client) {
        {
            std::lock_guard<std::mutex> lock(reports_mutex_);
            if (reports_.empty()) {
                wake_for_.insert(client.token);
                client.watched = true;
                return;
            }
        }
        take_reports(false);
    }

    void unwatch(Client& client) {
        if (!client.watched) return;
        std::lock_guard<std::mutex> lock(reports_mutex_);
        wake_for_.erase(client.token);
        client.watched = false;
    }

    void take(AppInstance::Done& done) {
        auto rit = routes_.find(done.instance);
        if (rit == routes_.end()) return;
        Route& r = rit->second;
        if (done.kind == AppInstance::Done::kEnded) {
            routes_.erase(rit);  // joins the thread, which has finished
            return;
        }
        if (done.kind == AppInstance::Done::kDied) {
            end(r);
            for (auto& [id, session] : sessions_)
                if (session.instance == done.instance) session.instance = nullptr;
            r.sessions = 0;
            return;
        }
        --r.pending;
        auto cit = clients_.find(done.client);
        Client* client = cit == clients_.end() ? nullptr : &cit->second;
        if (done.op == wire::kOpenSession) {
            opened(r, client, done.reply);
        }
        if (client == nullptr) return;
        client->waiting = false;
        unwatch(*client);
        client->active = Clock::now();
        if (client->gone) {
            close(client->sock);
            clients_.erase(cit);
            return;
        }
        bool keep = true;
        if (done.kind == AppInstance::Done::kUnsent) {
            client->out.push_back(std::move(done.reply));
            keep = flush(*client);
        }
        // The client's next request is often there already.
        if (keep) keep = read_request(*client);
        if (!keep) drop(*client);
    }

    // The answer to an open: a session for the client, or an instance that serves nobody ended.
    void opened(Route& r, Client* client, Message& answer) {
        AppInstance* instance = r.instance.get();
        wire::Reply reply;
        std::memcpy(&reply, answer.bytes.get(), sizeof reply);  // the thread checked the size
        if (reply.result == TEE_SUCCESS && !r.ending) {
            if (client == nullptr || client->gone) {
                close_in(r, reply.session);
                return;
            }
            uint32_t id = next_session_++;
            if (next_session_ == 0) next_session_ = 1;
            sessions_[id] = {instance, reply.session, client->token};
            ++r.sessions;
            ++client->sessions;
            answer.set_session<wire::Reply>(id);
        } else if (reply.result == TEE_SUCCESS) {
            answer = Message::of(failure(TEE_ERROR_TARGET_DEAD));
        } else if (r.sessions == 0 && r.pending == 0) {
            // Nothing runs there (an unknown application, or one that refused): end the process.
            end(r);
        }
    }

    // Closes a session in the application's process; nobody waits for the answer.
    void close_in(Route& r, uint32_t app_session) {
        wire::Request close_request{};
        close_request.magic = wire::kMagic;
        close_request.op = wire::kCloseSession;
        close_request.session = app_session;
        AppInstance::Job job;
        job.op = wire::kCloseSession;
        job.request = Message::of(close_request);
        ++r.pending;
        r.instance->submit(std::move(job));
    }

    // The instance takes no new sessions; its process ends once its queue is answered.
    void end(Route& r) {
        if (r.ending) return;
        r.ending = true;
        auto it = current_.find(r.app);
        if (it != current_.end() && it->second == r.instance.get()) current_.erase(it);
        r.instance->stop();
    }

    void admit(int sock) {
        Client client;
        client.token = next_token_++;
        client.sock = sock;
        client.peer = peer_of(sock);
        client.active = Clock::now();
        size_t same = 0;
        for (const auto& [token, other] : clients_) same += !other.gone && other.peer == client.peer ? 1 : 0;
        if (same >= kMaxConnectionsPerClient) {
            if (!refusing_) __android_log_print(ANDROID_LOG_WARN, kTag, "refusing connections of process %d beyond %zu",
                                                static_cast<int>(client.peer), kMaxConnectionsPerClient);
            refusing_ = true;
            close(sock);
            return;
        }
        refusing_ = false;
        if (clients_.size() >= capacity_ && !displace_idle()) {
            __android_log_print(ANDROID_LOG_WARN, kTag, "refusing a connection: %zu clients hold sessions", clients_.size());
            close(sock);
            return;
        }
        clients_.emplace(client.token, std::move(client));
    }

    // Drops the connection that has been idle longest among those without sessions.
    bool displace_idle() {
        Client* oldest = nullptr;
        for (auto& [token, client] : clients_)
            if (!client.gone && !client.waiting && client.sessions == 0 && (!oldest || client.active < oldest->active))
                oldest = &client;
        if (oldest == nullptr) return false;
        drop(*oldest);
        return true;
    }

    // Connections that hold no session and have been silent for the idle time-out are closed.
    void close_idle() {
        auto now = Clock::now();
        if (now - last_idle_check_ < std::chrono::milliseconds(100)) return;
        last_idle_check_ = now;
        std::vector<uint64_t> idle;
        for (auto& [token, client] : clients_)
            if (!client.gone && !client.waiting && client.sessions == 0 && client.out.empty() &&
                now - client.active >= options_.idle_timeout)
                idle.push_back(token);
        for (uint64_t token : idle) drop(clients_.at(token));
    }

    // Closes a client's sessions and its connection (once no application answers to it).
    void drop(Client& client) {
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (it->second.client != client.token) {
                ++it;
                continue;
            }
            if (AppInstance* instance = it->second.instance) {
                Route& r = routes_[instance];
                --r.sessions;
                close_in(r, it->second.app_session);
            }
            it = sessions_.erase(it);
        }
        client.sessions = 0;
        if (client.waiting) {
            client.gone = true;  // closed when its answer is in, which wakes the loop
            std::lock_guard<std::mutex> lock(reports_mutex_);
            wake_for_.insert(client.token);
            client.watched = true;
            return;
        }
        close(client.sock);
        clients_.erase(client.token);
    }

    const int listener_;
    const AppSetup& setup_;
    const ServeOptions options_;
    const size_t capacity_;
    int wake_ = -1;

    std::map<uint64_t, Client> clients_;
    uint64_t next_token_ = 1;
    bool refusing_ = false;
    Clock::time_point last_idle_check_{};

    std::map<AppInstance*, Route> routes_;
    std::map<UuidKey, AppInstance*> current_;  // the instance that takes new sessions
    std::map<UuidKey, uint32_t> starts_;       // processes started per application, for app_setup
    std::map<uint32_t, Session> sessions_;
    uint32_t next_session_ = 1;

    std::mutex reports_mutex_;
    std::deque<AppInstance::Done> reports_;  // guarded by reports_mutex_
    std::set<uint64_t> wake_for_;            // guarded by reports_mutex_: clients whose answer wakes the loop
};

}  // namespace

bool serve(const std::string& path, const AppSetup& app_setup, const ServeOptions& options,
           const volatile std::sig_atomic_t& stop) {
    std::string why;
    int listener = listen_on(path, &why);
    if (listener < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen on %s: %s", path.c_str(), why.c_str());
        return false;
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "serving on %s", path.c_str());
    bool ok = false;
    {
        Server server(listener, app_setup, options);
        if (server.ok()) {
            server.run(stop);
            ok = true;
        } else {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot make the loop's wake-up: %s", std::strerror(errno));
        }
    }
    close(listener);
    unlink(path.c_str());
    return ok;
}

}  // namespace muraven::host
