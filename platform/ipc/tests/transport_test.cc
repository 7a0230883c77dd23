// The transport below the runtimes: the byte form of messages, refused when malformed, the
// socket carrier, which drops a connection that sends a bad frame and goes on serving, and its
// death watches.

#include <gtest/gtest.h>
#include <platform/ipc/cursor.h>
#include <platform/ipc/endpoint.h>
#include <platform/ipc/wire.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../src/socket_io.h"

namespace platform::ipc {
namespace {

// Answers every transaction with its code and data reversed.
class Echo : public Node {
public:
    android::status_t onMessage(uint32_t code, Message&& request, Message* reply, uint32_t) override {
        ByteWriter(&reply->data).write(code);
        reply->data.insert(reply->data.end(), request.data.rbegin(), request.data.rend());
        return android::OK;
    }
};

std::vector<uint8_t> encode(const Message& m) {
    std::vector<uint8_t> out;
    std::vector<int> fds;
    EXPECT_EQ(encodeMessage(m, [](const BinderRef&) { return WireRef{}; }, &out, &fds), android::OK);
    return out;
}

android::status_t decode(const std::vector<uint8_t>& bytes, Message* out) {
    return decodeMessage(bytes.data(), bytes.size(), {}, [](const WireRef&, BinderRef*) { return android::OK; }, out);
}

TEST(Wire, MessageRoundTripsWithBuffersAndParents) {
    uint8_t image[16] = {1, 2, 3};
    const char text[] = "abc";
    Message m;
    m.data = {9, 8, 7};
    m.buffers.push_back({image, sizeof(image), false, 0, 0, nullptr});
    m.buffers.push_back({reinterpret_cast<const uint8_t*>(text), 4, true, 0, 8, nullptr});
    m.buffers.push_back({nullptr, 0, true, 0, 0, nullptr});
    Message back;
    ASSERT_EQ(decode(encode(m), &back), android::OK);
    EXPECT_EQ(back.data, m.data);
    ASSERT_EQ(back.buffers.size(), 3u);
    EXPECT_EQ(back.buffers[1].parent_offset, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.buffers[1].data)), "abc");
    EXPECT_EQ(back.buffers[2].data, nullptr);
}

TEST(Wire, MalformedMessagesAreRefused) {
    uint8_t image[16] = {};
    Message good;
    good.buffers.push_back({image, sizeof(image), false, 0, 0, nullptr});
    good.buffers.push_back({image, 4, true, 0, 8, nullptr});
    const std::vector<uint8_t> bytes = encode(good);
    // Offsets in the byte form: data length (4), buffer count (4), then per buffer flags (1),
    // parent (4), parent offset (8), size (8) and the bytes.
    const size_t second = 4 + 4 + 21 + 16;
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"child names itself as parent", second + 1, 1},
        {"slot beyond the parent", second + 5, 9},
        {"unknown buffer flag", second, 0x80},
        {"size beyond the message", second + 13, 0xFF},
        {"data length beyond the message", 0, 0xFF},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = bytes;
        bad[c.at] = c.value;
        Message out;
        EXPECT_EQ(decode(bad, &out), android::BAD_VALUE) << c.name;
        EXPECT_TRUE(out.buffers.empty()) << c.name;
    }
    std::vector<uint8_t> trailing = bytes;
    trailing.push_back(0);
    Message out;
    EXPECT_EQ(decode(trailing, &out), android::BAD_VALUE);
    std::vector<Fd> unexpected;
    unexpected.emplace_back(::dup(0), true);
    EXPECT_EQ(decodeMessage(bytes.data(), bytes.size(), std::move(unexpected),
                            [](const WireRef&, BinderRef*) { return android::OK; }, &out),
              android::BAD_VALUE);
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(decode(cut, &out), android::BAD_VALUE) << n;
    }
}

TEST(SocketCarrier, BadFrameDropsOnlyItsConnection) {
    Endpoint& e = Endpoint::self();
    uint64_t id = e.publish(android::sp<Node>(new Echo));
    e.startThreadPool();
    std::string address = e.address();
    ASSERT_FALSE(address.empty());
    // A second remote object on the same address, so the call goes through the socket rather
    // than being resolved to the local node.
    android::sp<Remote> remote = e.remote(address, id);
    Message request, reply;
    request.data = {1, 2, 3};
    ASSERT_EQ(remote->transact(5, request, &reply, 0), android::OK);
    EXPECT_EQ(reply.data, (std::vector<uint8_t>{5, 0, 0, 0, 3, 2, 1}));

    int fd = connectTo(address);
    ASSERT_GE(fd, 0);
    uint32_t header[2] = {0xFFFFFFFF, 0};  // longer than any frame may be
    ASSERT_EQ(::send(fd, header, sizeof(header), MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(header)));
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // the endpoint closed it
    ::close(fd);

    ASSERT_EQ(remote->transact(6, request, &reply, 0), android::OK);
    EXPECT_EQ(reply.data[0], 6);
    EXPECT_EQ(e.remote(address, 999)->transact(1, request, &reply, 0), android::DEAD_OBJECT);
}

// A process is watched through one connection, whichever of its sockets it reached; when that
// socket closes and the process lives on, only the links through that socket are told.
TEST(DeathWatch, ProcessThatClosesOneOfItsSocketsIsNotTakenAsDead) {
    class Flag : public DeathObserver {
    public:
        void onRemoteDied() override { died = true; }
        std::atomic<bool> died{false};
    };
    Endpoint& e = Endpoint::self();
    const std::string second = "@ipctransport.second." + std::to_string(::getpid());
    int listener = listenAt(second);
    ASSERT_GE(listener, 0);
    android::sp<Flag> throughSecond(new Flag), throughEndpoint(new Flag);
    ASSERT_EQ(e.remote(second, 1)->linkToDeath(throughSecond), android::OK);
    ASSERT_EQ(e.remote(e.address(), 1)->linkToDeath(throughEndpoint), android::OK);
    ::close(listener);
    bool told = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !(told = throughSecond->died) && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(told);
    // Told in the same round as the second socket's links, had the watcher taken the process
    // as dead.
    EXPECT_FALSE(throughEndpoint->died);
}

}  // namespace
}  // namespace platform::ipc
