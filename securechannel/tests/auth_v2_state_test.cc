// securechannel: the state message of second-generation contexts: export (0x733) and the open
// commands (0x731 server, 0x732 client) that read it back.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <cstring>
#include <string>

#include "core/base/auth_ctx.h"
#include "protocols/auth_v2/auth_v2.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "tests/auth_v2_test.h"

namespace {

using tvktest::Bytes;
using tvktest::Cmd;
using tvktest::handshake;

// Drives the export and open commands through whole command records and checks the message they
// exchange. The fixture opens a server and a client context with empty messages and joins them by
// a handshake, because export needs state 4. The tests then export one of these contexts, feed the
// bytes or an altered copy back through open, and look the returned id up in the context list. A
// result of 1 means the state was restored, -266 that a context still needs a handshake, and 0
// that the open was refused outright.
const std::string kServer = "watch-server";
const std::string kClient = "phone-client";
const Bytes kPrefix = {'P', 'R', 'E'};

// 0x731/0x732: the client identity first, the server identity second.
Cmd open_cmd(bool server, const std::string& idc, const std::string& ids, const Bytes& message, uint32_t prefix) {
    // The id 777 is a filler that the command has to overwrite, so a 0 read back at offset 4 was
    // written by the command. The message field runs from 280 to 535, 256 bytes, with the result
    // right after it at 536.
    Cmd c(server ? 0x731 : 0x732, 777);
    c.put(8, idc).word(136, idc.size()).put(140, ids).word(268, ids.size());
    c.word(272, message.size()).word(276, prefix).put(280, message);
    return c;
}

// Offset 452 carries the prefix length in and, after a successful export, the length of the whole
// message out.
Cmd export_cmd(int32_t id, const Bytes& prefix, uint32_t capacity) {
    return Cmd(0x733, id).put(8, prefix).word(448, capacity).word(452, prefix.size());
}

class TvkAuthV2State : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        // Two contexts opened without a message (new, -266), established by a handshake.
        Cmd s = open_cmd(true, kClient, kServer, {}, 0).run();
        // The identities stay in the same client, server order for both roles; only the command
        // code selects the role.
        Cmd c = open_cmd(false, kClient, kServer, {}, 0).run();
        ASSERT_EQ(s.i32(536), -266);
        ASSERT_EQ(c.i32(536), -266);
        server_ = s.i32(4);
        client_ = c.i32(4);
        ASSERT_NE(server_, 0);
        ASSERT_EQ(handshake(server_, client_).client_finish, 1);
    }
    void TearDown() override {
        auth_v2_clear_for_testing();
        muraven::device::reset();
    }
    // 437 is the largest capacity that export accepts. The check is an EXPECT because a gtest
    // ASSERT cannot be used in a function that returns a value.
    Bytes message(int32_t id) {
        Cmd e = export_cmd(id, kPrefix, 437).run();
        EXPECT_EQ(e.i32(456), 1);
        return e.get(8, e.i32(452));
    }
    // Copies the key out so that two contexts are compared by content. The id must exist, as the
    // lookup is not checked for null.
    static Bytes link_key(int32_t id) {
        uint8_t* lk = auth_link_key(auth_v2_find_ctx(id));
        return Bytes(lk, lk + AUTH_LINK_KEY_SIZE);
    }

    platform::log::Capture quiet_;
    int32_t server_ = 0, client_ = 0;
};

TEST_F(TvkAuthV2State, RoundTripInBothRoles) {
    for (bool server : {true, false}) {
        const int32_t id = server ? server_ : client_;
        Bytes m = message(id);
        const std::string& own = server ? kServer : kClient;
        const std::string& peer = server ? kClient : kServer;
        // Both names have 12 bytes, so this is 3 + 12 + 12 + 164 = 191.
        ASSERT_EQ(m.size(), kPrefix.size() + own.size() + peer.size() + 164);
        // The layout: prefix, L1, own, L2, peer, version 3.
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 3), kPrefix);
        EXPECT_EQ(m[3], own.size());
        EXPECT_EQ(std::string(m.begin() + 4, m.begin() + 4 + own.size()), own);
        EXPECT_EQ(m[4 + own.size()], peer.size());
        // With 12-byte names the length bytes sit at 3 and 16 and the version at 5 + 12 + 12 = 29.
        EXPECT_EQ(m[5 + own.size() + peer.size()], 3);

        // The exported context is still in the list, so the restored one must get an id of its
        // own. It reaches state 4 with the same link key and no second handshake.
        Cmd o = open_cmd(server, kClient, kServer, m, kPrefix.size()).run();
        ASSERT_EQ(o.i32(536), 1);
        EXPECT_NE(o.i32(4), id);
        auth_ctx* ctx = auth_v2_find_ctx(o.i32(4));
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->state, 4u);
        EXPECT_EQ(link_key(o.i32(4)), link_key(id));
    }
}

// Every refused message gives -266 and a usable new context in state 1.
TEST_F(TvkAuthV2State, RefusedMessagesGiveFreshContext) {
    const Bytes m = message(server_);
    // The tag is the last 64 bytes, here from offset 191 - 64 = 127.
    const size_t tag_at = m.size() - 64;
    struct Case {
        const char* name;
        Bytes message;
        uint32_t prefix;
        bool swap;
    };
    // Works on a copy, so each case differs from the good message in one bit.
    auto flip = [&](size_t at) {
        Bytes b = m;
        b[at] ^= 1;
        return b;
    };
    // The swapped names are equally long, so no length gives the swap away. In the row near 2^32,
    // 0xFFFFFFF0 + 191 would wrap to 175 in 32 bits and seem to fit, so the prefix has to be
    // checked without such a sum.
    const Case cases[] = {
        {"prefix byte", flip(1), 3, false},
        {"tag byte", flip(tag_at + 5), 3, false},
        {"sealed blob byte", flip(tag_at - 10), 3, false},
        {"version", flip(3 + 2 + kServer.size() + kClient.size()), 3, false},
        {"identities swapped", m, 3, true},
        {"other prefix length", m, 2, false},
        {"prefix equal to length", m, static_cast<uint32_t>(m.size()), false},
        {"prefix above length", m, 255, false},
        {"prefix near 2^32", m, 0xFFFFFFF0u, false},
        {"truncated", Bytes(m.begin(), m.end() - 1), 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cmd o = c.swap ? open_cmd(true, kServer, kClient, c.message, c.prefix)
                       : open_cmd(true, kClient, kServer, c.message, c.prefix);
        o.run();
        EXPECT_EQ(o.i32(536), -266);
        ASSERT_NE(o.i32(4), 0);
        EXPECT_EQ(auth_v2_find_ctx(o.i32(4))->state, 1u);
    }
    // A message longer than the field: nothing made, id 0 (not the one the client sent).
    Cmd big = open_cmd(true, kClient, kServer, m, 3).word(272, 257).run();
    EXPECT_EQ(big.i32(536), -266);
    EXPECT_EQ(big.i32(4), 0);
    // Prefix length 0, an empty identity, an identity over 128: 0 and no context.
    const size_t before = g_ctx_list_auth_v2.count;
    // Prefix length 0 is refused here because a message comes with it; with an empty message, as
    // in SetUp, it is accepted.
    for (Cmd o : {open_cmd(true, kClient, kServer, m, 0), open_cmd(true, "", kServer, {}, 0),
                  open_cmd(false, kClient, "", {}, 0), open_cmd(true, kClient, kServer, {}, 0).word(136, 129)}) {
        o.run();
        EXPECT_EQ(o.i32(536), 0);
        EXPECT_EQ(o.i32(4), 0);
    }
    EXPECT_EQ(static_cast<size_t>(g_ctx_list_auth_v2.count), before);
}

TEST_F(TvkAuthV2State, ExportRefusals) {
    // 3 + 12 + 12 + 226 = 253, which is 62 bytes more than the finished message of 191, so a
    // buffer of exactly the message length is refused.
    const uint32_t need = kPrefix.size() + kServer.size() + kClient.size() + 226;
    // A context made by 0x607 and established: no counted identities, so no label.
    Cmd s = tvktest::create_cmd(true, kServer, kClient, kServer.size(), kClient.size()).run();
    Cmd c = tvktest::create_cmd(false, kServer, kClient, kServer.size(), kClient.size()).run();
    ASSERT_EQ(handshake(s.i32(4), c.i32(4)).client_finish, 1);
    // A context in state 2.
    Cmd o1 = open_cmd(true, kClient, kServer, {}, 0).run();
    Cmd o2 = open_cmd(false, kClient, kServer, {}, 0).run();
    Cmd commit = Cmd(0x60A, o2.i32(4)).run();
    // The server hello moves the server context to state 2, and stopping the handshake here keeps
    // it there. The client context serves just to supply the commitment.
    ASSERT_EQ(Cmd(0x60D, o1.i32(4)).put(8, commit.get(11, 64)).run().i32(208), 1);

    struct Case {
        const char* name;
        int32_t id;
        Bytes prefix;
        uint32_t capacity;
        int32_t result;
        bool zeroed;
    };
    const Case cases[] = {
        {"capacity 437", server_, kPrefix, 437, 1, false},
        {"capacity exactly enough", server_, kPrefix, need, 1, false},
        {"capacity one short", server_, kPrefix, need - 1, 0, false},
        {"capacity 438", server_, kPrefix, 438, -503, false},
        {"prefix 0", server_, {}, 437, 0, false},
        {"unknown id", 4242, kPrefix, 437, 0, false},
        {"state 2", o1.i32(4), kPrefix, 437, -117, false},
        {"context from 0x607", s.i32(4), kPrefix, 437, -19, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Cmd e = export_cmd(k.id, k.prefix, k.capacity);
        // A new record is all zero, so without this fill the zeroed check below would hold even if
        // export wrote nothing.
        std::memset(e.rec.data() + 8 + k.prefix.size(), 0xCC, 100);
        e.run();
        EXPECT_EQ(e.i32(456), k.result);
        if (k.zeroed) {
            // The range starts at offset 8, so the caller's prefix has to be wiped as well.
            EXPECT_EQ(e.get(8, k.capacity), Bytes(k.capacity, 0));
        }
    }
    // A prefix length near 2^32 is refused with 0, not wrapped into a small sum.
    EXPECT_EQ(Cmd(0x733, server_).word(448, 437).word(452, 0xFFFFFF00u).run().i32(456), 0);
}

}  // namespace
