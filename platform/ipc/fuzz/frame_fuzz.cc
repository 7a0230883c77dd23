// The serving loop's input side: bytes as a client sends them, in pieces of any size, read by
// the incremental frame reader and each whole frame decoded as a transaction. The first byte
// of each piece says how long it is.

#include <platform/ipc/cursor.h>
#include <platform/ipc/wire.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../src/frame_stream.h"

using namespace platform::ipc;

namespace {

void decodeFrame(FrameReader& in) {
    ByteReader r(in.body(), in.bodySize());
    uint32_t kind, code, flags;
    uint64_t id;
    if (r.read(&kind) && r.read(&code) && r.read(&flags) && r.read(&id)) {
        Message request;
        decodeMessage(in.body() + r.position(), r.remaining(), in.takeFds(),
                      [](const WireRef&, BinderRef*) { return android::OK; }, &request);
    }
    in.consume();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    FrameReader in;
    bool open = true;
    for (size_t pos = 0; open && pos < size;) {
        const size_t want = static_cast<size_t>(data[pos++]) * 32 + 1;
        const size_t piece = std::min(want, size - pos);
        if (::send(sv[0], data + pos, piece, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
        pos += piece;
        for (;;) {
            FrameReader::Result got = in.pump(sv[1]);
            if (got == FrameReader::Result::kFrame) {
                decodeFrame(in);
                continue;
            }
            open = got == FrameReader::Result::kMore;
            break;
        }
    }
    ::close(sv[0]);
    ::close(sv[1]);
    return 0;
}
