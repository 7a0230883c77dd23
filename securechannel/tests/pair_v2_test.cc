// securechannel: second-generation pairings through the dispatcher: create and restore, the
// framed handshake with its commitment, the header, role and state rules of each step, the
// comparison code, the binding value and the sealed export.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <platform/log_capture.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/auth_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v2/pair_v2_export.h"
#include "protocols/pair_v2/pair_v2_list.h"
#include "tests/pair_v2_test.h"

namespace {

using tvktest::Bytes;
using tvktest::Cmd;
using namespace tvktest;

const std::string kServer = "watch-server";
const std::string kClient = "phone-client";

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes sha512(const Bytes& data) {
    Bytes out(64);
    SHA512(data.data(), data.size(), out.data());
    return out;
}
Bytes hmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
    Bytes out(EVP_MD_size(md));
    unsigned len = 0;
    HMAC(md, key.data(), 32, data.data(), data.size(), out.data(), &len);
    return out;
}

class TvkPairV2 : public ::testing::Test {
protected:
    void SetUp() override { muraven::device::reset(); }
    void TearDown() override {
        pair_v2_set_sealer_for_testing(nullptr);
        pair_v2_clear_for_testing();
        muraven::device::reset();
    }

    static int32_t create(bool server, const std::string& ids = kServer, const std::string& idc = kClient,
                          const Bytes& blob = {}) {
        Cmd c = pair_create(server, ids, idc, blob);
        EXPECT_GE(c.i32(360), 1);
        EXPECT_EQ(c.i32(364), 1);
        return c.i32(360);
    }
    static auth_ctx* ctx(int32_t id) { return pair_v2_lookup(id); }
    static uint32_t state(int32_t id) { return ctx(id) == nullptr ? 0 : ctx(id)->state; }
    static Bytes own_point(int32_t id) { return Bytes(ctx(id)->own_pub, ctx(id)->own_pub + 133); }
    static Bytes z(int32_t id) { return Bytes(ctx(id)->shared_secret, ctx(id)->shared_secret + 66); }
    static Bytes link_key(int32_t id) {
        uint8_t* lk = auth_link_key(ctx(id));
        return Bytes(lk, lk + 32);
    }
    // A server and a client through the handshake and both exports: state 4 on each side.
    void establish() {
        server_ = create(true);
        client_ = create(false);
        PairResults r = pair_handshake(server_, client_);
        ASSERT_EQ(r.server_finish, 1);
        ASSERT_EQ(r.client_finish, 1);
        server_blob_ = pair_export(server_).get(8, 96);
        client_blob_ = pair_export(client_).get(8, 96);
        ASSERT_EQ(state(server_), 4u);
        ASSERT_EQ(state(client_), 4u);
    }

    platform::log::Capture quiet_;
    int32_t server_ = 0, client_ = 0;
    Bytes server_blob_, client_blob_;
};

// Every message byte for byte against values computed here: the commitment, both points, the
// client tag over 16 zero bytes of salt, the server tag, then the link key and the binding.
TEST_F(TvkPairV2, HandshakeMessagesTagsLinkKeyAndBinding) {
    const int32_t s = create(true);
    const int32_t c = create(false);
    Cmd commit = pair_commit(c);
    ASSERT_EQ(commit.i32(80), 1);
    EXPECT_EQ(commit_msg(commit), cat({{2, 6, 67}, sha512(own_point(c))}));
    EXPECT_EQ(commit_msg(pair_commit(c)), commit_msg(commit)) << "repeatable in state 1";
    EXPECT_EQ(state(c), 1u);

    Cmd hello = pair_hello(s, commit_msg(commit));
    ASSERT_EQ(hello.i32(144), 1);
    EXPECT_EQ(hello_msg(hello), cat({{2, 0, 136}, own_point(s)}));
    EXPECT_EQ(state(s), 2u);

    Cmd respond = pair_respond(c, hello_msg(hello));
    ASSERT_EQ(respond.i32(344), 1);
    EXPECT_EQ(state(c), 2u);
    const Bytes zc = z(c);
    const Bytes ids = text(kServer), idc = text(kClient);
    const Bytes client_tag = hmac(EVP_sha512(), sha512(cat({zc, Bytes(16, 0), ids, idc})), cat({ids, idc}));
    EXPECT_EQ(respond_msg(respond), cat({{2, 1, 200}, own_point(c), client_tag}));

    Cmd finish = pair_server_finish(s, respond_msg(respond));
    ASSERT_EQ(finish.i32(276), 1);
    EXPECT_EQ(z(s), zc);
    const Bytes server_tag = hmac(EVP_sha512(), sha512(cat({zc, ids, idc})), cat({idc, ids}));
    EXPECT_EQ(server_finish_msg(finish), cat({{2, 2, 67}, server_tag}));
    ASSERT_EQ(pair_client_finish(c, server_finish_msg(finish)).i32(76), 1);
    EXPECT_EQ(state(s), 3u);
    EXPECT_EQ(state(c), 3u);

    // Equal codes once confirmed; no binding before the export establishes the pairing.
    Cmd code_s = Cmd(0x290, s).run();
    ASSERT_EQ(code_s.i32(16), 1);
    EXPECT_EQ(Cmd(0x290, c).run().get(8, 6), code_s.get(8, 6));
    for (uint8_t l : code_s.get(8, 6)) EXPECT_TRUE((l >= 'A' && l <= 'Z') || (l >= 'a' && l <= 'z')) << l;
    EXPECT_EQ(Cmd(0x291, s).run().i32(40), -260);

    ASSERT_EQ(pair_export(s).i32(104), 1);
    ASSERT_EQ(pair_export(c).i32(104), 1);
    const Bytes pc = own_point(c), ps = own_point(s);
    const Bytes lk = hmac(EVP_sha256(), zc, cat({zc, pc, ps, ids, idc}));
    EXPECT_EQ(link_key(s), lk);
    EXPECT_EQ(link_key(c), lk);
    const Bytes binding = hmac(EVP_sha256(), zc, cat({zc, ps, pc, idc, ids}));
    Cmd binding_s = Cmd(0x291, s).run();
    ASSERT_EQ(binding_s.i32(40), 1);
    EXPECT_EQ(binding_s.get(8, 32), binding);
    EXPECT_EQ(Cmd(0x291, c).run().get(8, 32), binding);
}

// Each export restores, established, under its own identity: 0x300 then finds no confirmed
// pairing, and neither code nor binding is shown without a key agreement of the record's own.
TEST_F(TvkPairV2, ExportRestoresOnItsOwnSide) {
    establish();
    for (bool server : {true, false}) {
        SCOPED_TRACE(server);
        const Bytes& blob = server ? server_blob_ : client_blob_;
        const int32_t restored = create(server, kServer, kClient, blob);
        EXPECT_EQ(state(restored), 4u);
        EXPECT_EQ(link_key(restored), link_key(server ? server_ : client_));
        EXPECT_EQ(ctx(restored)->own_pub, nullptr);
        EXPECT_EQ(pair_export(restored).i32(104), -500);
        EXPECT_EQ(Cmd(0x290, restored).run().i32(16), 0);
        EXPECT_EQ(Cmd(0x291, restored).run().i32(40), -260);
        // The blob under the other side's identity does not open: nothing is made.
        const int32_t count = g_pair_list_v2.count;
        Cmd wrong = pair_create(!server, kServer, kClient, blob);
        EXPECT_LT(wrong.i32(360), 0);
        EXPECT_EQ(wrong.i32(364), wrong.i32(360));
        EXPECT_EQ(g_pair_list_v2.count, count);
    }
    Bytes altered = server_blob_;
    altered[5] ^= 1;
    EXPECT_LT(pair_create(true, kServer, kClient, altered).i32(360), 0);
}

TEST_F(TvkPairV2, CreateComparesIdentitiesAsTextsOf128Bytes) {
    const std::string long_a = std::string(128, 'x') + "a";
    const std::string long_b = std::string(128, 'x') + "b";
    struct Case {
        std::string ids, idc;
        bool made;
    } cases[] = {
        {kServer, kServer, false},
        {"", kClient, true},
        {kServer, "", true},
        {long_a, long_b, false},                                   // equal in their first 128 bytes
        {std::string("abc\0x", 5), std::string("abc\0y", 5), false},  // equal up to the zero byte
        {std::string(128, 'x'), std::string(127, 'x'), true},
    };
    for (const Case& k : cases) {
        for (bool server : {true, false}) {
            SCOPED_TRACE(k.ids + " / " + k.idc);
            Cmd c = pair_create(server, k.ids, k.idc);
            if (k.made) {
                EXPECT_GE(c.i32(360), 1);
                EXPECT_EQ(c.i32(364), 1);
                EXPECT_EQ(state(c.i32(360)), 1u);
            } else {
                EXPECT_EQ(c.i32(360), 0);
                EXPECT_EQ(c.i32(364), 0);
            }
        }
    }
    // A 128-byte identity field without a terminator is kept as its 128 bytes.
    const int32_t id = pair_create(true, long_a, kClient).i32(360);
    EXPECT_EQ(std::string(ctx(id)->server_identity), std::string(128, 'x'));
    EXPECT_EQ(Cmd(0x230, id).run().i32(8), 1);
    EXPECT_EQ(Cmd(0x230, id).run().i32(8), -17);
}

// The header, role and state rules of each handshake step, in the order the steps check them;
// a refused step leaves the state as it was.
TEST_F(TvkPairV2, StepsRefuseWrongHeaderRoleStateAndId) {
    const int32_t s1 = create(true), c1 = create(false);
    const int32_t s2 = create(true), c2 = create(false);
    pair_respond(c2, hello_msg(pair_hello(s2, commit_msg(pair_commit(c2)))));
    ASSERT_EQ(state(s2), 2u);
    ASSERT_EQ(state(c2), 2u);
    const int32_t none = 0x7FFFFFF0;

    auto msg = [](uint8_t v, uint8_t t, uint8_t l) {
        Bytes m(200, 0);
        m[0] = v, m[1] = t, m[2] = l;
        return m;
    };
    struct Row {
        const char* what;
        uint32_t code;
        int32_t id;
        Bytes in;  // at +8
        int32_t result;
        uint32_t result_at;
    } rows[] = {
        {"commit: server", 0x240, s1, {}, 0, 80},
        {"commit: state 2", 0x240, c2, {}, 0, 80},
        {"commit: no pairing", 0x240, none, {}, -17, 80},
        {"hello: no pairing before header", 0x250, none, msg(9, 9, 9), -17, 144},
        {"hello: client", 0x250, c1, msg(2, 6, 67), 0, 144},
        {"hello: state 2", 0x250, s2, msg(2, 6, 67), 0, 144},
        {"hello: version", 0x250, s1, msg(1, 6, 67), 0, 144},
        {"hello: type", 0x250, s1, msg(2, 0, 67), 0, 144},
        {"hello: length", 0x250, s1, msg(2, 6, 66), 0, 144},
        {"respond: header before pairing", 0x260, none, msg(2, 0, 135), 0, 344},
        {"respond: no pairing", 0x260, none, msg(2, 0, 136), -17, 344},
        {"respond: server", 0x260, s1, msg(2, 0, 136), 0, 344},
        {"respond: state 2", 0x260, c2, msg(2, 0, 136), 0, 344},
        {"respond: type", 0x260, c1, msg(2, 1, 136), 0, 344},
        {"server finish: header before pairing", 0x270, none, msg(2, 1, 199), 0, 276},
        {"server finish: no pairing", 0x270, none, msg(2, 1, 200), -17, 276},
        {"server finish: client", 0x270, c2, msg(2, 1, 200), 0, 276},
        {"server finish: state 1", 0x270, s1, msg(2, 1, 200), 0, 276},
        {"server finish: version", 0x270, s2, msg(0, 1, 200), 0, 276},
        {"client finish: header before pairing", 0x280, none, msg(2, 2, 68), 0, 76},
        {"client finish: no pairing", 0x280, none, msg(2, 2, 67), -17, 76},
        {"client finish: server", 0x280, s2, msg(2, 2, 67), 0, 76},
        {"client finish: state 1", 0x280, c1, msg(2, 2, 67), 0, 76},
        {"client finish: type", 0x280, c2, msg(2, 5, 67), 0, 76},
        {"code: no pairing", 0x290, none, {}, -17, 16},
        {"code: no key agreement yet", 0x290, s2, {}, 0, 16},
        {"binding: state 2", 0x291, c2, {}, -260, 40},
        {"binding: no pairing", 0x291, none, {}, -260, 40},
        {"export: state 2", 0x300, s2, {}, -500, 104},
        {"export: no pairing", 0x300, none, {}, -500, 104},
        {"destroy: no pairing", 0x230, none, {}, -17, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uint32_t before = state(row.id);
        EXPECT_EQ(Cmd(row.code, row.id).put(8, row.in).run().i32(row.result_at), row.result);
        EXPECT_EQ(state(row.id), before);
    }
    EXPECT_EQ(Cmd(0x290, c2).run().i32(16), 1) << "the client has agreed by state 2";
}

// A client point that misses the commitment, then a wrong client tag, leave the server in state
// 2; the genuine message still passes. The same for a wrong server tag at the client.
TEST_F(TvkPairV2, CommitmentAndTagMismatchesKeepState2) {
    const int32_t s = create(true), c = create(false), other = create(false);
    Cmd hello = pair_hello(s, commit_msg(pair_commit(c)));
    Cmd respond = pair_respond(c, hello_msg(hello));
    Cmd stranger = pair_respond(other, hello_msg(hello));
    ASSERT_EQ(stranger.i32(344), 1);
    EXPECT_EQ(pair_server_finish(s, respond_msg(stranger)).i32(276), -22);
    EXPECT_EQ(state(s), 2u);
    Bytes bad_tag = respond_msg(respond);
    bad_tag[199] ^= 0x80;
    EXPECT_EQ(pair_server_finish(s, bad_tag).i32(276), -6);
    EXPECT_EQ(state(s), 2u);
    Bytes altered_point = respond_msg(respond);
    altered_point[60] ^= 1;  // the commitment is checked before the point is decoded
    EXPECT_EQ(pair_server_finish(s, altered_point).i32(276), -22);
    Cmd finish = pair_server_finish(s, respond_msg(respond));
    ASSERT_EQ(finish.i32(276), 1);

    Bytes bad_server_tag = server_finish_msg(finish);
    bad_server_tag[3] ^= 1;
    EXPECT_EQ(pair_client_finish(c, bad_server_tag).i32(76), -6);
    EXPECT_EQ(state(c), 2u);
    EXPECT_EQ(pair_client_finish(c, server_finish_msg(finish)).i32(76), 1);
    // A server point off the curve is refused by the client's agreement.
    const int32_t c2 = create(false);
    Bytes bad_point = hello_msg(hello);
    bad_point[100] ^= 1;
    EXPECT_EQ(pair_respond(c2, bad_point).i32(344), -4);
    EXPECT_EQ(state(c2), 1u);
}

int failing_sealer(const uint8_t*, uint32_t, uint8_t*, uint32_t*, const uint8_t*, uint32_t) { return -11; }

// A failed sealing leaves the pairing confirmed, so the export can be asked again.
TEST_F(TvkPairV2, FailedSealingLeavesState3ForARetry) {
    const int32_t s = create(true), c = create(false);
    ASSERT_EQ(pair_handshake(s, c).client_finish, 1);
    pair_v2_set_sealer_for_testing(failing_sealer);
    Cmd failed = pair_export(s);
    EXPECT_EQ(failed.i32(104), -500);
    EXPECT_EQ(failed.get(8, 96), Bytes(96, 0));
    EXPECT_EQ(state(s), 3u);
    pair_v2_set_sealer_for_testing(nullptr);
    Cmd retry = pair_export(s);
    ASSERT_EQ(retry.i32(104), 1);
    EXPECT_EQ(state(s), 4u);
    EXPECT_EQ(pair_export(s).i32(104), -500);
    const int32_t restored = create(true, kServer, kClient, retry.get(8, 96));
    EXPECT_EQ(link_key(restored), link_key(s));
}

}  // namespace
