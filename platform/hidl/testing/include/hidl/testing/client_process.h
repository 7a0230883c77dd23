// A client of the test services as a process of its own: forked before the test first calls
// out (so it shares nothing of the test's endpoint) and let go once the services run, with the
// $VENDOR_ROOT they run under.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace platform::hidl::testing {

class ClientProcess {
public:
    // Forks at once; the child waits for start() and then ends with what `body` returns.
    explicit ClientProcess(const std::function<int()>& body) {
        if (::pipe(go_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(go_[1]);
            char root[4096] = {};
            if (::read(go_[0], root, sizeof(root) - 1) <= 0) ::_exit(100);
            ::setenv("VENDOR_ROOT", root, 1);
            ::_exit(body());
        }
        ::close(go_[0]);
        go_[0] = -1;
    }
    ~ClientProcess() {
        for (int fd : go_)
            if (fd >= 0) ::close(fd);
        if (pid_ > 0 && status_ == kRunning) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Lets the child run, under this process's $VENDOR_ROOT.
    bool start() {
        const char* root = std::getenv("VENDOR_ROOT");
        const std::string value = root ? root : "";
        return pid_ > 0 && !value.empty() &&
               ::write(go_[1], value.data(), value.size()) == static_cast<ssize_t>(value.size());
    }
    // Makes `call` (told how many came before) until the child ends, for at most `limit`: the
    // number of calls made.
    int whileRunning(const std::function<void(int)>& call, std::chrono::seconds limit = std::chrono::seconds(120)) {
        int made = 0;
        for (auto end = std::chrono::steady_clock::now() + limit; !ended() && std::chrono::steady_clock::now() < end;)
            call(made++);
        return made;
    }
    // The child's exit status once it ended (-1 when it did not exit normally, or runs on).
    int status() const { return status_ == kRunning ? -1 : status_; }

private:
    static constexpr int kRunning = -2;
    bool ended() {
        int raw = 0;
        if (status_ != kRunning) return true;
        if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return true;
    }
    pid_t pid_ = -1;
    int go_[2] = {-1, -1};
    int status_ = kRunning;
};

}  // namespace platform::hidl::testing
