// securechannel: the channel registry and the channel handshake through the dispatcher: the
// registration rules, the key derivations of both kinds, challenges and target, and the
// handshake between two contexts that share a link key.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <platform/log_capture.h>

#include <cstring>
#include <string>

#include "core/store/opstore.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/channel/channel_registry.h"
#include "tests/auth_v1_test.h"
#include "tests/tvk_test_util.h"

namespace {

using tvktest::Bytes;
using tvktest::Cmd;

// Registers channels on established contexts, inspects the stored records directly, and recomputes
// keys and tags with the crypto library. The fixture sets up one server and client pair per
// generation, because registration needs state 4 and the two ends of a channel handshake need
// equal link keys. Channels come from explicit registration (0x710, 0x711) or from the handshake
// (0x720 start, 0x721 respond, 0x722 finish). Either way the command returns a handle, which later
// commands and the lookup in the store use in place of the context id.
const std::string kServer = "watch-server";
const std::string kClient = "phone-client";

// The output size follows the digest, 32 bytes for SHA-256 and 64 for SHA-512, so one helper
// serves both key derivation and tags.
Bytes hmac(const EVP_MD* md, const Bytes& key, const Bytes& d) {
    Bytes out(EVP_MD_size(md));
    unsigned int len = 0;
    HMAC(md, key.data(), key.size(), d.data(), d.size(), out.data(), &len);
    return out;
}

class TvkChannel : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        // Established contexts of both generations, each pair sharing its link key.
        v1_server_ = tvktest::create_v1_cmd(true, kServer, kClient).run().i32(4);
        v1_client_ = tvktest::create_v1_cmd(false, kServer, kClient).run().i32(4);
        ASSERT_EQ(tvktest::handshake_v1(v1_server_, v1_client_).client_finish, 1);
        v2_server_ = tvktest::create_cmd(true, kServer, kClient, 12, 12).run().i32(4);
        v2_client_ = tvktest::create_cmd(false, kServer, kClient, 12, 12).run().i32(4);
        ASSERT_EQ(tvktest::handshake(v2_server_, v2_client_).client_finish, 1);
    }
    // Channels are kept in the operation store, apart from the two context lists, so each of the
    // three has to be emptied between tests.
    void TearDown() override {
        opstore_clear_for_testing();
        auth_v1_clear_for_testing();
        auth_v2_clear_for_testing();
        muraven::device::reset();
    }
    static Cmd reg(uint32_t code, int32_t id, uint32_t usage, uint32_t count) {
        Cmd c(code, id);
        c.word(12, usage).word(528, count);
        // Fills the whole word field whatever the count says. It spans 16 to 527, so a word 129
        // would lie on the count itself at 528.
        for (uint32_t i = 0; i < 128; ++i) c.word(16 + 4 * i, 0x01020304u * (i + 1));
        return c.run();
    }
    // Returns null for a handle that is not in the store, which the tests use to see a removal.
    // The cast is unchecked, so the handle must belong to a channel.
    static chan_record* channel(int32_t handle) {
        uint8_t* record = nullptr;
        return opstore_find(handle, &record) == 1 ? reinterpret_cast<chan_record*>(record) : nullptr;
    }
    static Bytes lk(auth_ctx* ctx) { return Bytes(auth_link_key(ctx), auth_link_key(ctx) + 32); }
    int32_t v1_server_ = 0, v1_client_ = 0, v2_server_ = 0, v2_client_ = 0;
};

TEST_F(TvkChannel, RegistrationRules) {
    const int32_t unestablished = tvktest::create_cmd(true, kServer, kClient, 12, 12).run().i32(4);
    // Sets the state by hand, one short of the established state 4, to test the check at its edge.
    auth_v2_find_ctx(unestablished)->state = 3;
    struct Case {
        const char* name;
        uint32_t code;
        int32_t id;
        uint32_t usage, count;
        // The -17 rows show that each command searches just the list of its own generation. Too
        // few words and too many are told apart: 0 gives -42 and 129 gives -19.
        int32_t result;
    } cases[] = {
        {"second generation in state 3", 0x711, unestablished, 7, 1, -42},
        {"first-generation id on the second-generation list", 0x711, v1_server_, 7, 1, -17},
        {"second-generation id on the first-generation list", 0x710, v2_server_, 7, 1, -17},
        {"count 0", 0x710, v1_server_, 7, 0, -42},
        {"usage 0", 0x711, v2_server_, 0, 3, -42},
        {"count 129", 0x710, v1_server_, 7, 129, -19},
        {"count 128", 0x710, v1_server_, 7, 128, 1},
        {"count 128, second generation", 0x711, v2_server_, 7, 128, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cmd r = reg(c.code, c.id, c.usage, c.count);
        EXPECT_EQ(r.i32(532), c.result);
        if (c.result != 1)
            EXPECT_EQ(r.i32(8), 0);
        else
            EXPECT_GT(r.i32(8), 0);
    }
}

// Kind 1: SHA-256(LK || usage || words), 16 bytes, version 1.0.0; kind 2: HMAC-SHA256 keyed with
// LK over the same, 32 bytes, version 2.0.0. Two registrations: two handles, same key.
TEST_F(TvkChannel, KeysOfBothKinds) {
    struct Case {
        uint32_t code;
        int32_t id;
        auth_ctx* (*find)(int32_t);
        uint16_t major;
        // The lookup function is part of the row because the two generations keep separate lists.
        // Each row also has its own context, as the loop body deletes it.
        uint32_t key_len;
    } cases[] = {{0x710, v1_client_, auth_v1_find_ctx, 1, 16}, {0x711, v2_client_, auth_v2_find_ctx, 2, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Same context, usage and words twice, so that anything differing between the two records
        // does not come from the inputs.
        const int32_t h1 = reg(c.code, c.id, 0xA5A5, 3).i32(8), h2 = reg(c.code, c.id, 0xA5A5, 3).i32(8);
        ASSERT_GT(h1, 0);
        ASSERT_GT(h2, 0);
        EXPECT_NE(h1, h2);
        const Bytes key = lk(c.find(c.id));
        Bytes input = key;
        // The usage and the three counted words go in as little-endian bytes: 0xA5A5 becomes A5 A5
        // 00 00 and 0x01020304 becomes 04 03 02 01. With the 32-byte link key in front, the input
        // is 48 bytes.
        for (uint32_t w : {0xA5A5u, 0x01020304u, 0x02040608u, 0x0306090Cu}) {
            for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
        Bytes expected(32);
        if (c.key_len == 16)
            SHA256(input.data(), input.size(), expected.data());
        else
            expected = hmac(EVP_sha256(), key, input);
        for (int32_t h : {h1, h2}) {
            chan_record* ch = channel(h);
            ASSERT_NE(ch, nullptr);
            EXPECT_EQ(ch->version[0], c.major);
            EXPECT_EQ(ch->version[1], 0);
            // The handle and the owning context id are each held twice, in the channel record and
            // in its embedded operation, and the copies have to agree.
            EXPECT_EQ(ch->handle, h);
            EXPECT_EQ(ch->op.handle, h);
            EXPECT_EQ(ch->ctx_id, c.id);
            EXPECT_EQ(ch->op.owner_id, c.id);
            EXPECT_EQ(Bytes(ch->op.key, ch->op.key + c.key_len),
                      Bytes(expected.begin(), expected.begin() + c.key_len));
            // The first kind keeps the first 16 bytes of the digest; the rest of the 32-byte key
            // field must stay zero.
            if (c.key_len == 16) {
                EXPECT_EQ(Bytes(ch->op.key + 16, ch->op.key + 32), Bytes(16, 0));
            }
        }
        // The keys are equal, but each registration draws its own random value.
        EXPECT_NE(Bytes(channel(h1)->op.random, channel(h1)->op.random + 16),
                  Bytes(channel(h2)->op.random, channel(h2)->op.random + 16));
        // A channel does not depend on its context once made; 0x712 removes it.
        EXPECT_EQ(Cmd(c.code == 0x710 ? 0x602 : 0x609, c.id).run().i32(8), 1);
        ASSERT_NE(channel(h2), nullptr);
        EXPECT_EQ(Bytes(channel(h2)->op.key, channel(h2)->op.key + c.key_len),
                  Bytes(expected.begin(), expected.begin() + c.key_len));
        EXPECT_EQ(Cmd(0x712, h1).run().i32(8), 1);
        EXPECT_EQ(channel(h1), nullptr);
    }
}

TEST_F(TvkChannel, ChallengesAndTarget) {
    const int32_t h = reg(0x710, v1_server_, 1, 1).i32(8);
    ASSERT_GT(h, 0);
    // Own challenge: only 64 bytes.
    EXPECT_EQ(Cmd(0x714).word(8, h).word(76, 32).run().i32(80), 0);
    EXPECT_EQ(channel(h)->op.own_challenge_len, 0u);
    Cmd own = Cmd(0x714).word(8, h).word(76, 64).run();
    EXPECT_EQ(own.i32(80), 1);
    EXPECT_EQ(own.get(12, 64), Bytes(channel(h)->op.own_challenge, channel(h)->op.own_challenge + 64));
    // Only one channel is registered in this test, so h + 1 names none.
    EXPECT_EQ(Cmd(0x714).word(8, h + 1).word(76, 64).run().i32(80), -81);
    // Peer challenge.
    EXPECT_EQ(Cmd(0x713).word(8, h).put(12, Bytes(64, 0x3C)).word(76, 63).run().i32(80), 0);
    EXPECT_EQ(Cmd(0x713).word(8, h).put(12, Bytes(64, 0x3C)).word(76, 64).run().i32(80), 1);
    EXPECT_EQ(Bytes(channel(h)->op.peer_challenge, channel(h)->op.peer_challenge + 64), Bytes(64, 0x3C));
    EXPECT_EQ(channel(h)->op.peer_challenge_len, 64u);
    // Target: 1 to 63 bytes; a shorter one replaces the length only.
    for (uint32_t bad : {0u, 64u})
        EXPECT_EQ(Cmd(0x715, h).put(8, std::string(64, 'x')).word(72, bad).run().i32(76), -42);
    EXPECT_EQ(Cmd(0x715, h).put(8, std::string("abcdef")).word(72, 6).run().i32(76), 1);
    EXPECT_EQ(Cmd(0x715, h).put(8, std::string("xyz")).word(72, 3).run().i32(76), 1);
    EXPECT_EQ(channel(h)->op.target_len, 3u);
    // Compares no more than target_len bytes; what lies beyond them is not part of the target.
    EXPECT_EQ(std::string(channel(h)->op.target, 3), "xyz");
    EXPECT_EQ(Cmd(0x715, h + 1).put(8, std::string("xyz")).word(72, 3).run().i32(76), -81);
    // Unregister reports 1 whether or not the handle exists.
    EXPECT_EQ(Cmd(0x712, h).run().i32(8), 1);
    EXPECT_EQ(Cmd(0x712, h).run().i32(8), 1);
}

TEST_F(TvkChannel, HandshakeBetweenContextsSharingALinkKey) {
    Cmd start = Cmd(0x720, v2_server_).run();
    ASSERT_EQ(start.i32(144), 1);
    // The 130-byte message at 12 is a 2-byte type, a 64-byte nonce at 14 and a 64-byte tag at 78.
    // The response at 142 has the same layout.
    EXPECT_EQ(start.get(12, 2), (Bytes{1, 0}));
    const Bytes key = lk(auth_v2_find_ctx(v2_server_)), nonce = start.get(14, 64);
    // The request tag is keyed with the link key itself, since no channel key exists on the other
    // side yet.
    EXPECT_EQ(start.get(78, 64), hmac(EVP_sha512(), key, nonce));
    Cmd respond = Cmd(0x721, v2_client_).put(12, start.get(12, 130)).run();
    ASSERT_EQ(respond.i32(272), 1);
    EXPECT_EQ(respond.get(142, 2), (Bytes{2, 0}));
    Bytes input = key;
    input.insert(input.end(), nonce.begin(), nonce.end());
    // The new key is an HMAC under the link key over that key followed by the initiator's nonce,
    // 96 bytes in all. Both ends can compute it from the request alone.
    const Bytes channel_key = hmac(EVP_sha256(), key, input);
    // The response tag covers the responder's own nonce and is keyed with the new channel key, so
    // it shows that the responder derived the same key.
    EXPECT_EQ(respond.get(208, 64), hmac(EVP_sha512(), channel_key, respond.get(144, 64)));
    const int32_t initiator = start.i32(8), responder = respond.i32(8);
    for (int32_t h : {initiator, responder}) {
        chan_record* ch = channel(h);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(Bytes(ch->op.key, ch->op.key + 32), channel_key);
        // Version 3.2.3 marks a channel made by the handshake, as against 1.0.0 and 2.0.0 for
        // registered ones.
        EXPECT_EQ(ch->version[0], 3);
        EXPECT_EQ(ch->version[1], 2);
        EXPECT_EQ(ch->version[2], 3);
    }
    Cmd finish = Cmd(0x722).word(8, initiator).put(12, respond.get(142, 130)).run();
    EXPECT_EQ(finish.i32(144), 1);
    // An altered response fails, and the channel stays until it is unregistered.
    Bytes forged = respond.get(142, 130);
    // Byte 70 is in the tag, which starts at 2 + 64 = 66.
    forged[70] ^= 1;
    EXPECT_EQ(Cmd(0x722).word(8, initiator).put(12, forged).run().i32(144), -6);
    EXPECT_NE(channel(initiator), nullptr);
    Cmd(0x712, initiator).run();
    EXPECT_EQ(channel(initiator), nullptr);
    // This is the genuine response that was accepted before, so the refusal comes from the missing
    // channel.
    EXPECT_EQ(Cmd(0x722).word(8, initiator).put(12, respond.get(142, 130)).run().i32(144), -18);
}

TEST_F(TvkChannel, HandshakeRefusals) {
    // A request tagged under another link key: -6, type 3, no channel.
    Cmd start = Cmd(0x720, v2_server_).run();
    Bytes request = start.get(12, 130);
    // Offset 100 is byte 34 of the tag; the type and nonce stay intact, so the tag check has to
    // catch it.
    request[100] ^= 1;
    const int32_t before = 0;
    Cmd respond = Cmd(0x721, v2_client_).put(12, request).run();
    EXPECT_EQ(respond.i32(272), -6);
    EXPECT_EQ(respond.get(142, 2), (Bytes{3, 0}));
    EXPECT_EQ(respond.i32(8), before);
    // A context that is not established registers nothing.
    const int32_t fresh = tvktest::create_cmd(true, kServer, kClient, 12, 12).run().i32(4);
    Cmd refused = Cmd(0x720, fresh).run();
    EXPECT_EQ(refused.i32(144), -42);
    // A refusal still fills in a message, with type 3 in place of 1 or 2, and leaves the handle at
    // 0.
    EXPECT_EQ(refused.get(12, 2), (Bytes{3, 0}));
    EXPECT_EQ(refused.i32(8), 0);
    {
        // Without its context the tag fails (-17 lookup, -20 tag), and the start logs -8.
        platform::log::Capture capture;
        // The caller gets -20 from the tag step; the failed lookup, -17, appears only in the log.
        EXPECT_EQ(Cmd(0x720, 4242).run().i32(144), -20);
        // The codes are compared in the order logged. The capture is opened in this block so that
        // the refusals above do not add to it.
        EXPECT_EQ(tvktest::logged_codes(capture), "-17 -20 -8 ");
    }
    // Channels of versions 1.0.0 and 2.0.0 take no part in the handshake.
    for (Cmd r : {reg(0x711, v2_server_, 1, 1), reg(0x710, v1_server_, 1, 1)}) {
        EXPECT_EQ(Cmd(0x722).word(8, r.i32(8)).put(12, request).run().i32(144), -903);
    }
}

}  // namespace
