// securechannel: second-generation authentication contexts through the dispatcher: the
// handshake between a server and a client context, resume, rekey, export and restore, the
// comparison code, the binding value and the state message.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <openssl/hmac.h>
#include <platform/log_capture.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/auth_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/auth_v2/auth_v2_state.h"
#include "protocols/common/code_letters.h"
#include "tests/auth_v2_test.h"

namespace {

using tvktest::Bytes;
using tvktest::Cmd;
using tvktest::create_cmd;
using tvktest::handshake;

const std::string kServer = "watch-server";
const std::string kClient = "phone-client";

class TvkAuthV2 : public ::testing::Test {
protected:
    void SetUp() override { muraven::device::reset(); }
    void TearDown() override {
        auth_v2_clear_for_testing();
        muraven::device::reset();
    }

    static int32_t create(bool server, const std::string& ids = kServer, const std::string& idc = kClient) {
        Cmd c = create_cmd(server, ids, idc, ids.size(), idc.size()).run();
        EXPECT_EQ(c.i32(372), 1);
        return c.i32(4);
    }
    // A server and a client context, established by a full handshake.
    void establish(uint8_t flag = 0) {
        server_ = create(true);
        client_ = create(false);
        auto r = handshake(server_, client_, flag, flag);
        ASSERT_EQ(r.server_finish, 1);
        ASSERT_EQ(r.client_finish, 1);
    }
    static auth_ctx* ctx(int32_t id) { return auth_v2_find_ctx(id); }
    static Bytes link_key(int32_t id) {
        uint8_t* lk = auth_link_key(ctx(id));
        return Bytes(lk, lk + AUTH_LINK_KEY_SIZE);
    }
    static Bytes code(int32_t id) {
        Cmd c = Cmd(0x515, id).run();
        EXPECT_EQ(c.i32(76), 1);
        EXPECT_EQ(c.i32(72), 6);
        return c.get(8, 6);
    }
    static Bytes binding(int32_t id) {
        Cmd c = Cmd(0x50B, id).run();
        EXPECT_EQ(c.i32(76), 1);
        return c.get(8, 32);
    }
    // A full resume; the results of the server confirm and the client finish.
    static std::pair<int32_t, int32_t> resume(int32_t server, int32_t client) {
        Cmd start = Cmd(0x516, server).run();
        Cmd respond = Cmd(0x50D, client).put(8, start.get(8, 32)).run();
        Cmd confirm = Cmd(0x50E, server).put(72, respond.get(40, 32)).put(104, respond.get(72, 64)).run();
        return {confirm.i32(168), Cmd(0x50F, client).put(8, confirm.get(8, 64)).run().i32(72)};
    }
    static void rekey(int32_t server, int32_t client) {
        Cmd start = Cmd(0x510, server).run();
        ASSERT_EQ(start.i32(144), 1);
        Cmd respond = Cmd(0x511, client).put(8, start.get(8, 133)).run();
        ASSERT_EQ(respond.i32(340), 1);
        Cmd confirm = Cmd(0x512, server).put(8, respond.get(141, 133)).put(141, respond.get(274, 64)).run();
        ASSERT_EQ(confirm.i32(272), 1);
        ASSERT_EQ(Cmd(0x513, client).put(8, confirm.get(205, 64)).run().i32(72), 1);
    }

    platform::log::Capture quiet_;
    int32_t server_ = 0, client_ = 0;
};

// Both salt flags: equal link keys, codes and bindings on both sides; the link key is
// HMAC-SHA256(Z[:32], Z || Pc || Ps || IDs || IDc) computed here with the crypto library.
TEST_F(TvkAuthV2, HandshakeEstablishesOneLinkKey) {
    for (uint8_t flag : {0, 1}) {
        SCOPED_TRACE(flag);
        establish(flag);
        auth_ctx* s = ctx(server_);
        auth_ctx* c = ctx(client_);
        EXPECT_EQ(s->state, 4u);
        EXPECT_EQ(c->state, 4u);
        EXPECT_EQ(0, std::memcmp(s->shared_secret, c->shared_secret, AUTH_SECRET_SIZE));
        Bytes in(s->shared_secret, s->shared_secret + 66);
        in.insert(in.end(), s->peer_pub, s->peer_pub + 133);          // Pc
        in.insert(in.end(), s->own_pub_copy, s->own_pub_copy + 133);  // Ps
        in.insert(in.end(), kServer.begin(), kServer.end());
        in.insert(in.end(), kClient.begin(), kClient.end());
        Bytes expected(32);
        unsigned len = 0;
        HMAC(EVP_sha256(), s->shared_secret, 32, in.data(), in.size(), expected.data(), &len);
        EXPECT_EQ(link_key(server_), expected);
        EXPECT_EQ(link_key(client_), expected);
        // kb_salt is drawn on each side, not agreed.
        EXPECT_NE(0, std::memcmp(s->key_block, c->key_block, 16));
        Bytes letters = code(server_);
        EXPECT_EQ(letters, code(client_));
        for (uint8_t l : letters) EXPECT_TRUE((l >= 'A' && l <= 'Z') || (l >= 'a' && l <= 'z')) << l;
        EXPECT_EQ(binding(server_), binding(client_));
        auth_v2_clear_for_testing();
    }
}

// Resume proves the link key both ways; after a rekey both sides hold a new equal key and a
// new equal code, and a resume tag made under the old key is refused.
TEST_F(TvkAuthV2, ResumeAndRekey) {
    establish();
    EXPECT_EQ(resume(server_, client_), std::make_pair(1, 1));
    const Bytes old_key = link_key(server_);
    const Bytes old_code = code(server_);
    // A stale client tag: computed before the rekey.
    Cmd start = Cmd(0x516, server_).run();
    Cmd stale = Cmd(0x50D, client_).put(8, start.get(8, 32)).run();

    rekey(server_, client_);
    EXPECT_EQ(link_key(server_), link_key(client_));
    EXPECT_NE(link_key(server_), old_key);
    EXPECT_EQ(code(server_), code(client_));
    EXPECT_NE(code(server_), old_code);
    EXPECT_EQ(resume(server_, client_), std::make_pair(1, 1));

    Cmd confirm = Cmd(0x50E, server_).put(72, stale.get(40, 32)).put(104, stale.get(72, 64));
    std::memset(confirm.rec.data() + 8, 0xA5, 64);
    confirm.run();
    EXPECT_EQ(confirm.i32(168), -60);
    EXPECT_EQ(confirm.get(8, 64), Bytes(64, 0xA5));  // +8 left as it was
    // A wrong server resume tag on the client.
    EXPECT_EQ(Cmd(0x50F, client_).put(8, Bytes(64, 1)).run().i32(72), -60);
    // A wrong rekey tag on either side.
    Cmd s = Cmd(0x510, server_).run();
    Cmd r = Cmd(0x511, client_).put(8, s.get(8, 133)).run();
    Bytes bad = r.get(274, 64);
    bad[0] ^= 1;
    EXPECT_EQ(Cmd(0x512, server_).put(8, r.get(141, 133)).put(141, bad).run().i32(272), -6);
    EXPECT_EQ(Cmd(0x513, client_).put(8, Bytes(64, 0)).run().i32(72), -6);
}

// The handshake's edge cases: identities, commitment, tags, salt flags, states and roles.
TEST_F(TvkAuthV2, HandshakeEdgeCases) {
    // Identity lengths: 0 and 128 work, 129 on either field is refused with 0 and id 0; equal
    // identities are accepted; a drawn id of 0 refuses the creation with -2.
    struct IdCase {
        std::string ids, idc;
        uint32_t ids_len, idc_len;
        int32_t expected;
        bool zero_draw = false;
    };
    const std::string max(128, 'm');
    const IdCase ids[] = {
        {"", "", 0, 0, 1}, {max, max, 128, 128, 1}, {"same", "same", 4, 4, 1},
        {max, "c", 129, 1, 0}, {"s", max, 1, 129, 0}, {"s", "c", 1, 1, -2, true},
    };
    for (const auto& c : ids) {
        SCOPED_TRACE(c.ids_len * 1000 + c.idc_len);
        muraven::device::set_random_stuck_at_zero(c.zero_draw);
        Cmd s = create_cmd(true, c.ids, c.idc, c.ids_len, c.idc_len).run();
        Cmd k = create_cmd(false, c.ids, c.idc, c.ids_len, c.idc_len).run();
        muraven::device::set_random_stuck_at_zero(false);
        EXPECT_EQ(s.i32(372), c.expected);
        EXPECT_EQ(k.i32(372), c.expected);
        if (c.expected != 1) {
            EXPECT_EQ(s.i32(4), 0);
            continue;
        }
        EXPECT_NE(s.i32(4), k.i32(4));
        auto r = handshake(s.i32(4), k.i32(4));
        EXPECT_EQ(r.client_finish, 1);
        EXPECT_EQ(link_key(s.i32(4)), link_key(k.i32(4)));
    }

    // Commitment that does not match (-22, state stays 2), wrong client tag (-6), salt flag
    // mismatch (-6), wrong server tag (-6).
    struct TagCase {
        const char* name;
        bool other_point, flip_client_tag, flip_server_tag;
        uint8_t server_flag, client_flag;
        int32_t server_finish, client_finish;
    };
    const TagCase tags[] = {
        {"commitment", true, false, false, 0, 0, -22, 0},
        {"client tag", false, true, false, 0, 0, -6, 0},
        {"salt flag 1 against 0", false, false, false, 1, 0, -6, 0},
        {"salt flag 0 against 1", false, false, false, 0, 1, -6, 0},
        {"salt flag 2 counts as 0", false, false, false, 2, 0, 1, 1},
        {"server tag", false, false, true, 0, 0, 1, -6},
    };
    for (const auto& t : tags) {
        SCOPED_TRACE(t.name);
        int32_t s = create(true), c = create(false), other = create(false);
        Cmd commit = Cmd(0x60A, c).run();
        Cmd hello = Cmd(0x60D, s).put(8, commit.get(11, 64)).run();
        // The other client's point does not hash to the commitment.
        Cmd respond = Cmd(0x60B, t.other_point ? other : c).put(8, hello.get(72, 133)).byte(338, t.client_flag).run();
        ASSERT_EQ(respond.i32(340), 1);
        Bytes tag = respond.get(274, 64);
        if (t.flip_client_tag) tag[63] ^= 0x80;
        Cmd finish = Cmd(0x60E, s).put(8, respond.get(141, 133)).put(141, tag).byte(269, t.server_flag).run();
        EXPECT_EQ(finish.i32(272), t.server_finish);
        if (t.server_finish != 1) {
            EXPECT_EQ(ctx(s)->state, 2u);
        }
        Bytes server_tag = finish.get(205, 64);
        if (t.flip_server_tag) server_tag[0] ^= 1;
        if (t.client_finish != 0) {
            EXPECT_EQ(Cmd(0x60C, c).put(8, server_tag).run().i32(72), t.client_finish);
        }
    }

    // States and roles: finish before the keys are exchanged, commands of the other role, an
    // unknown id; server hello on an established context returns it to state 2.
    establish();
    const int32_t fresh_client = create(false), fresh_server = create(true);
    EXPECT_EQ(Cmd(0x60C, fresh_client).run().i32(72), 0);
    EXPECT_EQ(Cmd(0x60E, fresh_server).run().i32(272), 0);
    EXPECT_EQ(Cmd(0x60A, server_).run().i32(76), 0);
    EXPECT_EQ(Cmd(0x60D, client_).run().i32(208), 0);
    EXPECT_EQ(Cmd(0x60B, server_).run().i32(340), 0);
    EXPECT_EQ(Cmd(0x60A, 12345).run().i32(76), 0);
    EXPECT_EQ(Cmd(0x609, 12345).run().i32(8), -17);
    EXPECT_EQ(Cmd(0x60D, server_).run().i32(208), 1);
    EXPECT_EQ(ctx(server_)->state, 2u);
    EXPECT_EQ(Cmd(0x609, server_).run().i32(8), 1);
    EXPECT_EQ(ctx(server_), nullptr);
}

// Resume and rekey need an established context: before that the link key is all zero.
TEST_F(TvkAuthV2, ResumeAndRekeyRefusedBeforeEstablished) {
    const int32_t s = create(true), c = create(false);
    const struct {
        uint32_t code;
        int32_t id;
        uint32_t result;
    } rows[] = {{0x516, s, 40},  {0x50D, c, 136}, {0x50E, s, 168}, {0x50F, c, 72},
                {0x510, s, 144}, {0x511, c, 340}, {0x512, s, 272}, {0x513, c, 72}};
    for (const auto& r : rows) EXPECT_EQ(Cmd(r.code, r.id).run().i32(r.result), 0) << std::hex << r.code;
    EXPECT_EQ(Cmd(0x515, s).run().i32(76), 0);
    EXPECT_EQ(Cmd(0x50B, s).run().i32(76), 0);
    EXPECT_EQ(Cmd(0x514, s).word(104, 96).run().i32(108), -117);
}

// 0x514 then 0x607/0x608: the same key block on the same device, established at once but with
// no live secret (no code, no binding, no key for a client response); refused on another device.
TEST_F(TvkAuthV2, ExportAndRestore) {
    establish();
    EXPECT_EQ(Cmd(0x514, server_).word(104, 63).run().i32(108), 0);
    Cmd es = Cmd(0x514, server_).word(104, 64).run();
    ASSERT_EQ(es.i32(108), 1);
    EXPECT_EQ(es.i32(104), 96);
    Cmd ec = Cmd(0x514, client_).word(104, 96).run();
    ASSERT_EQ(ec.i32(108), 1);

    Cmd rs = create_cmd(true, kServer, kClient, kServer.size(), kClient.size()).put(272, es.get(8, 96)).word(368, 1).run();
    Cmd rc = create_cmd(false, kServer, kClient, kServer.size(), kClient.size()).put(272, ec.get(8, 96)).word(368, 1).run();
    ASSERT_EQ(rs.i32(372), 1);
    ASSERT_EQ(rc.i32(372), 1);
    EXPECT_EQ(ctx(rs.i32(4))->state, 4u);
    EXPECT_EQ(0, std::memcmp(ctx(rs.i32(4))->key_block, ctx(server_)->key_block, 64));
    EXPECT_EQ(link_key(rc.i32(4)), link_key(client_));
    EXPECT_EQ(resume(rs.i32(4), rc.i32(4)), std::make_pair(1, 1));
    EXPECT_EQ(Cmd(0x515, rs.i32(4)).run().i32(76), 0);
    EXPECT_EQ(Cmd(0x50B, rs.i32(4)).run().i32(76), -260);
    EXPECT_EQ(Cmd(0x60B, rc.i32(4)).put(8, Bytes(133, 4)).run().i32(340), -4);
    // A restored context has no own key: it neither commits (0x60A) nor says hello (0x60D), and
    // stays established.
    EXPECT_EQ(Cmd(0x60A, rc.i32(4)).run().i32(76), 0);
    EXPECT_EQ(Cmd(0x60D, rs.i32(4)).put(8, Bytes(64, 1)).run().i32(208), 0);
    EXPECT_EQ(ctx(rs.i32(4))->state, 4u);
    EXPECT_EQ(ctx(rc.i32(4))->state, 4u);
    // A rekey gives the restored pair a live secret again.
    rekey(rs.i32(4), rc.i32(4));
    EXPECT_EQ(code(rs.i32(4)), code(rc.i32(4)));

    // The client's blob is sealed under the client identity: not a server's.
    Cmd wrong = create_cmd(true, kServer, kClient, kServer.size(), kClient.size()).put(272, ec.get(8, 96)).word(368, 1).run();
    EXPECT_NE(wrong.i32(372), 1);
    EXPECT_EQ(wrong.i32(4), 0);
    // Another device.
    muraven::device::set_root_key(Bytes(32, 0x42));
    Cmd other = create_cmd(true, kServer, kClient, kServer.size(), kClient.size()).put(272, es.get(8, 96)).word(368, 1).run();
    EXPECT_EQ(other.i32(372), -203);
    EXPECT_EQ(other.i32(4), 0);
}

// The comparison letters for known reductions (modulus 99999999977): 52 letters per step, the
// adjusted value taken off, so 27 ("b", 33) leaves 2^64 - 6 behind.
TEST(TvkCodeLetters, FromDigest) {
    struct Row {
        uint64_t n;
        const char* letters;
    };
    const Row rows[] = {{1, "BAAAAA"}, {27, "bIdbAq"}, {52, "ABAAAA"}};
    for (const auto& r : rows) {
        uint8_t digest[64] = {};
        for (int i = 0; i < 8; ++i) digest[31 - i] = static_cast<uint8_t>(r.n >> (8 * i));
        char letters[6];
        ASSERT_EQ(code_from_digest(digest, letters), 1);
        EXPECT_EQ(std::string(letters, 6), r.letters) << r.n;
    }
    uint8_t zero[64] = {};
    char letters[6];
    EXPECT_EQ(code_from_digest(zero, letters), -14);
}

}  // namespace
