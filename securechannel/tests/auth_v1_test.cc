// securechannel: first-generation authentication contexts through the dispatcher: the handshake
// with short tags and salts, its tags and link key recomputed independently, creation rules,
// export and restore, resume and rekey.
#include "protocols/auth_v1/auth_v1.h"

#include <gtest/gtest.h>
#include <muraven/device.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

#include "core/base/auth_ctx.h"
#include "core/store/seal.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "tests/auth_v1_test.h"

namespace {

using tvktest::Bytes;
using tvktest::Cmd;
using tvktest::create_v1_cmd;
using tvktest::handshake_v1;
using tvktest::V1Params;

const std::string kServer = "watch-server";
const std::string kClient = "phone-client";

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes sha256(const Bytes& d) {
    Bytes out(32);
    SHA256(d.data(), d.size(), out.data());
    return out;
}
Bytes hmac256(const Bytes& key, const Bytes& d) {
    Bytes out(32);
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), key.size(), d.data(), d.size(), out.data(), &len);
    return out;
}

class TvkAuthV1 : public ::testing::Test {
protected:
    void SetUp() override { muraven::device::reset(); }
    void TearDown() override {
        auth_v1_clear_for_testing();
        muraven::device::reset();
    }
    static Cmd create(bool server, const std::string& ids = kServer, const std::string& idc = kClient) {
        return create_v1_cmd(server, ids, idc).run();
    }
    static int32_t make(bool server) {
        Cmd c = create(server);
        EXPECT_EQ(c.i32(372), 1);
        return c.i32(4);
    }
    void establish(const V1Params& p = V1Params()) {
        server_ = make(true);
        client_ = make(false);
        auto r = handshake_v1(server_, client_, p);
        ASSERT_EQ(r.server_finish, 1);
        ASSERT_EQ(r.client_finish, 1);
    }
    static auth_ctx* ctx(int32_t id) { return auth_v1_find_ctx(id); }
    static Bytes lk(int32_t id) { return Bytes(auth_link_key(ctx(id)), auth_link_key(ctx(id)) + 32); }
    static Bytes z(int32_t id) { return Bytes(ctx(id)->shared_secret, ctx(id)->shared_secret + 32); }
    static Cmd restore(bool server, const Bytes& blob) {
        return create_v1_cmd(server, kServer, kClient).put(272, blob).word(368, 1).run();
    }
    // One resume: `a` starts, `b` answers. Returns the four results.
    static std::array<int32_t, 4> resume(int32_t a, int32_t b) {
        Cmd start = Cmd(0x723, a).run();
        Cmd respond = Cmd(0x724, b).put(8, start.get(8, 16)).run();
        Cmd confirm = Cmd(0x725, a).put(8, respond.get(24, 16)).put(24, respond.get(40, 32)).run();
        Cmd finish = Cmd(0x726, b).put(8, confirm.get(56, 32)).run();
        return {start.i32(24), respond.i32(72), confirm.i32(88), finish.i32(40)};
    }
    static std::array<int32_t, 4> rekey(int32_t a, int32_t b) {
        Cmd start = Cmd(0x727, a).run();
        Cmd respond = Cmd(0x728, b).put(8, start.get(8, 65)).run();
        Cmd confirm = Cmd(0x729, a).put(8, respond.get(73, 65)).put(73, respond.get(138, 32)).run();
        Cmd finish = Cmd(0x72A, b).put(8, confirm.get(138, 32)).run();
        return {start.i32(76), respond.i32(172), confirm.i32(172), finish.i32(40)};
    }
    int32_t server_ = 0, client_ = 0;
};

TEST_F(TvkAuthV1, HandshakeTagsAndLinkKeyFollowTheirFormulas) {
    V1Params p;
    server_ = make(true);
    client_ = make(false);
    auto r = handshake_v1(server_, client_, p);
    ASSERT_EQ(r.hello, 1);
    ASSERT_EQ(r.respond, 1);
    ASSERT_EQ(r.server_finish, 1);
    ASSERT_EQ(r.client_finish, 1);
    EXPECT_EQ(ctx(server_)->state, 4u);
    EXPECT_EQ(ctx(client_)->state, 4u);
    const Bytes zz = z(server_);
    EXPECT_EQ(zz, z(client_));
    const Bytes ids = text(kServer), idc = text(kClient);
    EXPECT_EQ(r.client_tag, hmac256(sha256(cat({zz, p.ss, ids, idc})), cat({p.ts, p.tc, ids, idc})));
    EXPECT_EQ(r.server_tag, hmac256(sha256(cat({zz, p.sc, ids, idc})), cat({p.tc, p.ts, idc, ids})));
    Bytes expected(32);
    const Bytes salt = cat({p.tc, p.ts, idc, ids});
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(zz.data()), 32, salt.data(), salt.size(), 1000,
                      EVP_sha256(), 32, expected.data());
    EXPECT_EQ(lk(server_), expected);
    EXPECT_EQ(lk(client_), expected);
    EXPECT_NE(Bytes(ctx(server_)->key_block, ctx(server_)->key_block + 16),
              Bytes(ctx(client_)->key_block, ctx(client_)->key_block + 16));
}

// Each side must hold the same short tags and salts; a difference, or a bad tag, fails the
// server finish with -6 and leaves it in state 2.
TEST_F(TvkAuthV1, DisagreementGivesTagMismatchAndKeepsState) {
    struct Case {
        const char* name;
        uint32_t client_offset;  // byte of the client's 0x605 input to change (0: none)
        uint32_t server_offset;  // byte of the server's 0x604 input to change (0: none)
    } cases[] = {
        {"client given another server salt", 192, 0},
        {"client given another server short tag", 73, 0},
        {"server given another client short tag", 0, 73},
        {"client tag altered", 0, 75 + 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        V1Params p;
        server_ = make(true);
        client_ = make(false);
        Cmd hello = Cmd(0x603, server_).put(75, p.ts).put(77, p.ss).run();
        ASSERT_EQ(hello.i32(96), 1);
        Cmd respond =
            Cmd(0x605, client_).put(8, hello.get(8, 67)).put(174, p.tc).put(176, p.sc).put(192, p.ss);
        if (c.client_offset != 0) respond.rec[c.client_offset] ^= 1;
        ASSERT_EQ(respond.run().i32(208), 1);
        Cmd finish = Cmd(0x604, server_).put(8, respond.get(75, 99)).put(139, p.sc);
        if (c.server_offset != 0) finish.rec[c.server_offset] ^= 1;
        EXPECT_EQ(finish.run().i32(156), -6);
        EXPECT_EQ(ctx(server_)->state, 2u);
        auth_v1_clear_for_testing();
    }
    // The client salt enters only the server's tag: a server given another one finishes, and
    // the client refuses its tag.
    V1Params p;
    server_ = make(true);
    client_ = make(false);
    Cmd hello = Cmd(0x603, server_).put(75, p.ts).put(77, p.ss).run();
    Cmd respond =
        Cmd(0x605, client_).put(8, hello.get(8, 67)).put(174, p.tc).put(176, p.sc).put(192, p.ss).run();
    Cmd finish = Cmd(0x604, server_).put(8, respond.get(75, 99)).put(139, Bytes(16, 0x01)).run();
    ASSERT_EQ(finish.i32(156), 1);
    EXPECT_EQ(Cmd(0x606, client_).put(8, finish.get(107, 32)).run().i32(40), -6);
    EXPECT_EQ(ctx(client_)->state, 2u);
}

TEST_F(TvkAuthV1, CreationRules) {
    const std::string max(128, 'm');
    struct Case {
        std::string ids, idc;
        uint32_t ids_len, idc_len;
        int32_t result;
    } cases[] = {
        {kServer, kClient, 12, 12, 1}, {"", kClient, 0, 12, 1},    {max, kClient, 128, 12, 1},
        {max, kClient, 129, 12, 0},    {kServer, max, 12, 129, 0}, {kServer, kServer, 12, 12, -42},
        {"", "", 0, 0, -42},           {"abc", "abd", 3, 3, 1},    {"abc", "abc", 3, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids + "/" + c.idc);
        Cmd cmd = Cmd(0x600).put(8, c.ids).word(136, c.ids_len).put(140, c.idc).word(268, c.idc_len).run();
        EXPECT_EQ(cmd.i32(372), c.result);
        if (c.result != 1) {
            EXPECT_EQ(cmd.i32(4), 0);
        }
    }
    EXPECT_EQ(g_ctx_list_auth_v1.count, 5);
    // Ids are distinct while the contexts exist; destroy of an unknown id is -17.
    std::set<int32_t> ids;
    for (int i = 0; i < 20; ++i) ids.insert(make(i % 2 == 0));
    EXPECT_EQ(ids.size(), 20u);
    const int32_t gone = *ids.begin();
    EXPECT_EQ(Cmd(0x602, gone).run().i32(8), 1);
    EXPECT_EQ(Cmd(0x602, gone).run().i32(8), -17);
}

TEST_F(TvkAuthV1, ServerHelloNeedsAFreshServer) {
    establish();
    const Bytes blob = Cmd(0x630, server_).word(88, 80).run().get(8, 80);
    const int32_t restored = restore(true, blob).i32(4);
    const int32_t fresh_server = make(true);
    ASSERT_EQ(Cmd(0x603, fresh_server).run().i32(96), 1);
    for (int32_t id : {make(false), fresh_server /* now state 2 */, restored, 999}) {
        EXPECT_EQ(Cmd(0x603, id).run().i32(96), 0);
    }
}

TEST_F(TvkAuthV1, ExportAndRestore) {
    establish();
    Cmd exported = Cmd(0x630, server_).word(88, 80).run();
    ASSERT_EQ(exported.i32(92), 1);
    EXPECT_EQ(exported.i32(88), 80);
    EXPECT_EQ(Cmd(0x630, server_).word(88, 79).run().i32(92), -21);
    // Restoring, in either role, from the context's own blob establishes the same link key.
    const int32_t srv = restore(true, exported.get(8, 80)).i32(4);
    ASSERT_NE(srv, 0);
    EXPECT_EQ(ctx(srv)->state, 4u);
    EXPECT_EQ(lk(srv), lk(server_));
    EXPECT_EQ(ctx(srv)->own_pub_len, 0u);
    Cmd client_blob = Cmd(0x630, client_).word(88, 200).run();
    const int32_t cli = restore(false, client_blob.get(8, 80)).i32(4);
    ASSERT_NE(cli, 0);
    EXPECT_EQ(lk(cli), lk(client_));
    // A blob sealed under the other identity does not open.
    Cmd wrong = restore(false, exported.get(8, 80));
    EXPECT_EQ(wrong.i32(4), 0);
    EXPECT_NE(wrong.i32(372), 1);
    // Exporting again seals afresh.
    EXPECT_NE(Cmd(0x630, server_).word(88, 80).run().get(8, 80), exported.get(8, 80));
    // A 96-byte blob of a 64-byte key block under the same own identity.
    uint8_t block[64] = {};
    for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i < 48 ? i + 1 : 0);
    uint8_t sealed[96];
    uint32_t len = 0;
    ASSERT_EQ(
        seal_blob(block, 64, sealed, &len, reinterpret_cast<const uint8_t*>(kServer.data()), kServer.size()),
        1);
    const int32_t from96 = restore(true, Bytes(sealed, sealed + 96)).i32(4);
    ASSERT_NE(from96, 0);
    EXPECT_EQ(lk(from96), Bytes(block + 16, block + 48));
    // Not established: -117.
    ctx(server_)->state = 3;
    EXPECT_EQ(Cmd(0x630, server_).word(88, 80).run().i32(92), -117);
}

// An identity with a zero byte inside enters the tags, the link key and the export label only up
// to that byte; a restore labels with the same text, so the context restores from its own blob.
TEST_F(TvkAuthV1, IdentityEndsAtItsFirstZeroByte) {
    const std::string ids("watch-server\0x", 14);
    server_ = create(true, ids, kClient).i32(4);
    client_ = make(false);
    ASSERT_NE(server_, 0);
    ASSERT_EQ(handshake_v1(server_, client_).client_finish, 1);
    EXPECT_EQ(lk(server_), lk(client_));
    const Bytes blob = Cmd(0x630, server_).word(88, 80).run().get(8, 80);
    Cmd restored = create_v1_cmd(true, ids, kClient).put(272, blob).word(368, 1).run();
    ASSERT_EQ(restored.i32(372), 1);
    EXPECT_EQ(lk(restored.i32(4)), lk(server_));
}

TEST_F(TvkAuthV1, ResumeRekeyThenResumeUnderTheNewKey) {
    establish();
    const Bytes ids = text(kServer), idc = text(kClient);
    Cmd start = Cmd(0x723, client_).run();
    Cmd respond = Cmd(0x724, server_).put(8, start.get(8, 16)).run();
    ASSERT_EQ(respond.i32(72), 1);
    const Bytes na = start.get(8, 16), nb = respond.get(24, 16), key = lk(server_);
    EXPECT_EQ(respond.get(40, 32), hmac256(key, cat({na, nb, ids, idc})));
    Cmd confirm = Cmd(0x725, client_).put(8, nb).put(24, respond.get(40, 32)).run();
    ASSERT_EQ(confirm.i32(88), 1);
    EXPECT_EQ(confirm.get(56, 32), hmac256(key, cat({nb, na, idc, ids})));
    EXPECT_EQ(Cmd(0x726, server_).put(8, confirm.get(56, 32)).run().i32(40), 1);

    const Bytes old_key = lk(server_);
    EXPECT_EQ(rekey(server_, client_), (std::array<int32_t, 4>{1, 1, 1, 1}));
    EXPECT_NE(lk(server_), old_key);
    EXPECT_EQ(lk(server_), lk(client_));
    EXPECT_EQ(resume(server_, client_), (std::array<int32_t, 4>{1, 1, 1, 1}));
}

TEST_F(TvkAuthV1, StaleLinkKeyAndUnestablishedContextsAreRefused) {
    establish();
    const int32_t stale = restore(true, Cmd(0x630, server_).word(88, 80).run().get(8, 80)).i32(4);
    ASSERT_EQ(rekey(client_, server_), (std::array<int32_t, 4>{1, 1, 1, 1}));
    // client_ starts, stale (old key) answers: the client refuses the old key's tag.
    Cmd start = Cmd(0x723, client_).run();
    Cmd respond = Cmd(0x724, stale).put(8, start.get(8, 16)).run();
    EXPECT_EQ(Cmd(0x725, client_).put(8, respond.get(24, 16)).put(24, respond.get(40, 32)).run().i32(88), -6);
    // Rekey confirm on a restored context that never ran rekey start: no own key, 0.
    Cmd peer = Cmd(0x728, client_).put(8, Cmd(0x727, server_).run().get(8, 65)).run();
    EXPECT_EQ(Cmd(0x729, stale).put(8, peer.get(73, 65)).put(73, peer.get(138, 32)).run().i32(172), 0);
    // Resume and rekey need state 4: fresh contexts would otherwise prove an all-zero key.
    const int32_t a = make(true), b = make(false);
    EXPECT_EQ(resume(a, b), (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(rekey(a, b), (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(ctx(a)->state, 1u);
}

}  // namespace
