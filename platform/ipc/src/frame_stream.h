// Frames on a server's connection, read and written without ever blocking: each connection
// keeps what has arrived of its next frame and what is left to send of its last reply, so a
// slow or silent client costs only its own connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include <platform/ipc/message.h>

namespace platform::ipc {

using Clock = std::chrono::steady_clock;

// The incoming side: bytes and descriptors as they arrive, one frame at a time.
class FrameReader {
public:
    enum class Result { kFrame, kMore, kClosed, kBad };

    // Reads what the socket holds without blocking, until a whole frame is buffered. kFrame
    // when one is (body() and takeFds() give it, consume() drops it); kMore when the socket
    // has nothing more yet; kClosed when the peer has gone; kBad for a frame over the limits.
    Result pump(int fd);
    // Whether a whole frame is buffered (checked without reading); kBad folds into false with
    // bad() set.
    bool hasFrame();
    bool bad() const { return bad_; }
    const uint8_t* body() const { return buffer_.data() + kHeaderBytes; }
    size_t bodySize() const { return want_ - kHeaderBytes; }
    std::vector<Fd> takeFds();
    // Drops the frame; a larger buffer than an ordinary frame needs is given back.
    void consume();

    // Whether part of a frame has arrived, and since when.
    bool partial() const { return have_ > 0; }
    Clock::time_point startedAt() const { return started_; }
    size_t capacity() const { return buffer_.capacity(); }

    static constexpr size_t kHeaderBytes = 8;
    // Room kept between frames, and what a connection starts with.
    static constexpr size_t kKeptBytes = 64 * 1024;
    static constexpr size_t kFirstRead = 4 * 1024;

private:
    bool parseHeader();

    std::vector<uint8_t> buffer_;  // size() is the room; have_ bytes of it are valid
    size_t have_ = 0;
    size_t want_ = 0;   // the whole frame (header included) once the header is known
    uint32_t fd_count_ = 0;
    std::deque<Fd> fds_;  // arrived with the bytes, in order; a frame takes its count from the front
    Clock::time_point started_{};
    bool bad_ = false;
};

// The outgoing side: a reply sent as far as the socket takes it, the rest kept until the peer
// reads.
class FrameWriter {
public:
    enum class Result { kDone, kPending, kClosed };

    // Sends the frame `body` with `fds` (which stay the caller's: they are duplicated only when
    // the socket takes none of the frame at once).
    Result send(int fd, const std::vector<uint8_t>& body, const std::vector<int>& fds);
    // Sends more of a pending frame.
    Result flush(int fd);
    bool pending() const { return sent_ < bytes_.size(); }
    Clock::time_point startedAt() const { return started_; }

private:
    std::vector<uint8_t> bytes_;  // header and body of the pending frame
    size_t sent_ = 0;
    std::vector<Fd> fds_;  // go with the first byte
    Clock::time_point started_{};
};

}  // namespace platform::ipc
