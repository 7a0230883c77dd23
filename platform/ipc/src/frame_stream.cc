// Non-blocking frame reading and writing for the serving loop.

#include "frame_stream.h"

#include "scm_rights.h"

#include <platform/ipc/wire.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::ipc {

bool FrameReader::parseHeader() {
    if (want_ != 0 || have_ < kHeaderBytes) return true;
    uint32_t header[2];
    std::memcpy(header, buffer_.data(), kHeaderBytes);
    if (header[0] > kMaxWireMessage || header[1] > kMaxWireFds) return false;
    want_ = kHeaderBytes + header[0];
    fd_count_ = header[1];
    return true;
}

bool FrameReader::hasFrame() {
    if (bad_) return false;
    if (!parseHeader()) {
        bad_ = true;
        return false;
    }
    if (want_ == 0 || have_ < want_) return false;
    // Descriptors ride on a frame's first byte, so its own have arrived once it is whole.
    if (fds_.size() < fd_count_) {
        bad_ = true;
        return false;
    }
    return true;
}

FrameReader::Result FrameReader::pump(int fd) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxWireFds)];
    for (;;) {
        if (hasFrame()) return Result::kFrame;
        if (bad_) return Result::kBad;
        // The buffer follows what has arrived: it at most doubles per read, whatever length
        // the header claims, so a claim alone never costs memory.
        size_t room = std::max(kFirstRead, have_ * 2);
        if (want_ != 0) room = std::min(room, std::max(want_, kFirstRead));
        if (buffer_.size() < room) buffer_.resize(room);
        iovec iov{buffer_.data() + have_, buffer_.size() - have_};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::kMore;
        if (n <= 0) return Result::kClosed;
        collectFds(&msg, &fds_);
        // Descriptors the kernel had to drop, or more than this frame and the next may carry,
        // make the stream unusable.
        if ((msg.msg_flags & MSG_CTRUNC) || fds_.size() > 2 * kMaxWireFds) return Result::kBad;
        if (have_ == 0) started_ = Clock::now();
        have_ += static_cast<size_t>(n);
    }
}

std::vector<Fd> FrameReader::takeFds() {
    std::vector<Fd> out;
    out.reserve(fd_count_);
    for (uint32_t i = 0; i < fd_count_; ++i) {
        out.push_back(std::move(fds_.front()));
        fds_.pop_front();
    }
    fd_count_ = 0;
    return out;
}

void FrameReader::consume() {
    fds_.erase(fds_.begin(), fds_.begin() + std::min<size_t>(fd_count_, fds_.size()));
    size_t rest = have_ - want_;
    if (buffer_.size() > kKeptBytes && rest <= kKeptBytes) {
        std::vector<uint8_t> small(kKeptBytes);
        std::memcpy(small.data(), buffer_.data() + want_, rest);
        buffer_.swap(small);
    } else if (rest != 0) {
        std::memmove(buffer_.data(), buffer_.data() + want_, rest);
    }
    have_ = rest;
    want_ = 0;
    fd_count_ = 0;
    if (rest != 0) started_ = Clock::now();
}

namespace {

// One non-blocking sendmsg of `iov`; descriptors only when `fds` is not empty.
ssize_t sendSome(int fd, iovec* iov, size_t iovcnt, const std::vector<int>& fds) {
    ScmControl control;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = iovcnt;
    attachFds(&msg, &control, fds);
    for (;;) {
        ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

FrameWriter::Result FrameWriter::send(int fd, const std::vector<uint8_t>& body, const std::vector<int>& fds) {
    if (fds.size() > kMaxWireFds) return Result::kClosed;
    uint32_t header[2] = {static_cast<uint32_t>(body.size()), static_cast<uint32_t>(fds.size())};
    iovec iov[2] = {{header, sizeof(header)}, {const_cast<uint8_t*>(body.data()), body.size()}};
    ssize_t n = sendSome(fd, iov, 2, fds);
    if (n < 0 && !wouldBlock()) return Result::kClosed;
    size_t done = n < 0 ? 0 : static_cast<size_t>(n);
    const size_t total = sizeof(header) + body.size();
    if (done == total) return Result::kDone;
    // The rest waits for the peer to read; the descriptors went with the first byte, unless
    // nothing went, and then copies of them wait too.
    bytes_.resize(total);
    std::memcpy(bytes_.data(), header, sizeof(header));
    if (!body.empty()) std::memcpy(bytes_.data() + sizeof(header), body.data(), body.size());
    sent_ = done;
    fds_.clear();
    if (done == 0) {
        for (int f : fds) {
            int copy = ::fcntl(f, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) return Result::kClosed;
            fds_.emplace_back(copy, true);
        }
    }
    started_ = Clock::now();
    return Result::kPending;
}

FrameWriter::Result FrameWriter::flush(int fd) {
    while (pending()) {
        iovec iov{bytes_.data() + sent_, bytes_.size() - sent_};
        std::vector<int> fds;
        if (sent_ == 0)
            for (const Fd& f : fds_) fds.push_back(f.get());
        ssize_t n = sendSome(fd, &iov, 1, fds);
        if (n < 0) return wouldBlock() ? Result::kPending : Result::kClosed;
        sent_ += static_cast<size_t>(n);
        fds_.clear();
    }
    // A large reply's copy is not kept for the next one.
    std::vector<uint8_t>().swap(bytes_);
    sent_ = 0;
    return Result::kDone;
}

}  // namespace platform::ipc
