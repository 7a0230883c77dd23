// securechannel: re-authentication of second-generation pairings through the dispatcher: the
// nonce form back to state 4, the re-key form to state 3 and the export of the new link key,
// the header, role and state rules, wrong tags, and pairings restored from sealed blobs.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <platform/log_capture.h>

#include <cstring>
#include <string>

#include "core/base/auth_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v2/pair_v2_list.h"
#include "tests/pair_v2_test.h"

namespace {

using namespace tvktest;

const std::string kServer = "watch-server";
const std::string kClient = "phone-client";

class TvkPairV2Reauth : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        server_ = pair_create(true, kServer, kClient).i32(360);
        client_ = pair_create(false, kServer, kClient).i32(360);
        ASSERT_EQ(pair_handshake(server_, client_).client_finish, 1);
        server_blob_ = pair_export(server_).get(8, 96);
        client_blob_ = pair_export(client_).get(8, 96);
        ASSERT_EQ(state(server_), 4u);
        ASSERT_EQ(state(client_), 4u);
    }
    void TearDown() override {
        pair_v2_clear_for_testing();
        muraven::device::reset();
    }

    static auth_ctx* ctx(int32_t id) { return pair_v2_lookup(id); }
    static uint32_t state(int32_t id) { return ctx(id) == nullptr ? 0 : ctx(id)->state; }
    static Bytes z(int32_t id) { return Bytes(ctx(id)->shared_secret, ctx(id)->shared_secret + 66); }
    static Bytes link_key(int32_t id) {
        uint8_t* lk = auth_link_key(ctx(id));
        return Bytes(lk, lk + 32);
    }

    platform::log::Capture quiet_;
    int32_t server_ = 0, client_ = 0;
    Bytes server_blob_, client_blob_;
};

// The nonce form: messages {2,3,35}, {2,4,99}, {2,5,67}; the client tag is
// HMAC-SHA512(LK, Na || Nb || IDs || IDc); both sides are back in state 4, keys unchanged.
TEST_F(TvkPairV2Reauth, NonceFormReturnsToEstablished) {
    const Bytes lk = link_key(server_);
    Cmd start = reauth_start(server_, 0);
    ASSERT_EQ(start.i32(148), 1);
    const Bytes na = start.get(15, 32);
    EXPECT_EQ(start.get(12, 3), (Bytes{2, 3, 35}));
    EXPECT_EQ(state(server_), 5u);
    Cmd respond = reauth_respond(client_, start_msg(start));
    ASSERT_EQ(respond.i32(348), 1);
    EXPECT_EQ(respond.i32(144), 0);
    EXPECT_EQ(state(client_), 5u);
    const Bytes reply = reply_msg(respond);
    ASSERT_EQ(reply.size(), 99u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), (Bytes{2, 4, 99}));
    Bytes data = na;
    data.insert(data.end(), reply.begin() + 3, reply.begin() + 35);
    data.insert(data.end(), kServer.begin(), kServer.end());
    data.insert(data.end(), kClient.begin(), kClient.end());
    Bytes tag(64);
    unsigned len = 0;
    HMAC(EVP_sha512(), lk.data(), 32, data.data(), data.size(), tag.data(), &len);
    EXPECT_EQ(Bytes(reply.begin() + 35, reply.end()), tag);
    Cmd confirm = reauth_confirm(server_, reply);
    ASSERT_EQ(confirm.i32(276), 1);
    EXPECT_EQ(confirm.get(208, 3), (Bytes{2, 5, 67}));
    EXPECT_EQ(state(server_), 4u);
    ASSERT_EQ(reauth_finish(client_, confirm_msg(confirm)).i32(76), 1);
    EXPECT_EQ(state(client_), 4u);
    EXPECT_EQ(link_key(client_), lk);
}

// The re-key form (any non-zero form value): new points, the same new Z on both sides, state 3;
// the exports then derive one new link key, which the nonce form proves.
TEST_F(TvkPairV2Reauth, RekeyFormLeavesConfirmedForANewLinkKey) {
    const Bytes old_z = z(server_), old_lk = link_key(server_);
    ReauthResults r = reauth(server_, client_, 7);
    EXPECT_EQ(r.start, 1);
    EXPECT_EQ(r.respond, 1);
    EXPECT_EQ(r.flag, 1u);
    EXPECT_EQ(r.confirm, 1);
    EXPECT_EQ(r.finish, 1);
    EXPECT_EQ(state(server_), 3u);
    EXPECT_EQ(state(client_), 3u);
    EXPECT_EQ(z(server_), z(client_));
    EXPECT_NE(z(server_), old_z);
    EXPECT_EQ(link_key(server_), old_lk) << "the export derives the new key";
    ASSERT_EQ(pair_export(server_).i32(104), 1);
    ASSERT_EQ(pair_export(client_).i32(104), 1);
    EXPECT_EQ(link_key(server_), link_key(client_));
    EXPECT_NE(link_key(server_), old_lk);
    r = reauth(server_, client_, 0);
    EXPECT_EQ(r.confirm, 1);
    EXPECT_EQ(r.finish, 1);
}

// A wrong tag gives -6 and leaves the side in state 5; the genuine message then passes. After a
// re-key reply the server's Z is already the new one, so the genuine reply agrees on it again.
TEST_F(TvkPairV2Reauth, WrongTagKeepsPendingThenGenuinePasses) {
    for (uint32_t form : {0u, 1u}) {
        SCOPED_TRACE(form);
        Cmd respond = reauth_respond(client_, start_msg(reauth_start(server_, form)));
        Bytes reply = reply_msg(respond);
        Bytes forged = reply;
        forged.back() ^= 1;
        EXPECT_EQ(reauth_confirm(server_, forged).i32(276), -6);
        EXPECT_EQ(state(server_), 5u);
        Cmd confirm = reauth_confirm(server_, reply);
        ASSERT_EQ(confirm.i32(276), 1);
        Bytes bad = confirm_msg(confirm);
        bad[66] ^= 1;
        EXPECT_EQ(reauth_finish(client_, bad).i32(76), -6);
        EXPECT_EQ(state(client_), 5u);
        ASSERT_EQ(reauth_finish(client_, confirm_msg(confirm)).i32(76), 1);
        if (form == 1) {
            ASSERT_EQ(pair_export(server_).i32(104), 1);
            ASSERT_EQ(pair_export(client_).i32(104), 1);
        }
        EXPECT_EQ(state(server_), 4u);
        EXPECT_EQ(state(client_), 4u);
    }
}

// The rules of each step in the order it checks them; a refused step changes no state.
TEST_F(TvkPairV2Reauth, StepsRefuseWrongHeaderRoleStateAndId) {
    const int32_t fresh_server = pair_create(true, kServer, kClient).i32(360);
    const int32_t fresh_client = pair_create(false, kServer, kClient).i32(360);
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
        Bytes in;
        int32_t result;
        uint32_t result_at;
    } rows[] = {
        {"start: no pairing", 0x310, none, {}, -17, 148},
        {"start: client", 0x310, client_, {}, 0, 148},
        {"start: state 1", 0x310, fresh_server, {}, 0, 148},
        {"respond: version before pairing", 0x320, none, msg(3, 3, 35), 0, 348},
        {"respond: type before pairing", 0x320, none, msg(2, 4, 35), 0, 348},
        {"respond: no pairing", 0x320, none, msg(2, 3, 35), -17, 348},
        {"respond: server", 0x320, server_, msg(2, 3, 35), 0, 348},
        {"respond: state 1", 0x320, fresh_client, msg(2, 131, 136), 0, 348},
        {"respond: nonce length", 0x320, client_, msg(2, 3, 36), 0, 348},
        {"respond: re-key length", 0x320, client_, msg(2, 131, 135), 0, 348},
        {"confirm: type before pairing", 0x330, none, msg(2, 5, 99), 0, 276},
        {"confirm: no pairing", 0x330, none, msg(2, 4, 99), -17, 276},
        {"confirm: client", 0x330, client_, msg(2, 4, 99), 0, 276},
        {"confirm: state 4", 0x330, server_, msg(2, 132, 200), 0, 276},
        {"finish: length before pairing", 0x340, none, msg(2, 5, 35), 0, 76},
        {"finish: no pairing", 0x340, none, msg(2, 133, 67), -17, 76},
        {"finish: server", 0x340, server_, msg(2, 5, 67), 0, 76},
        {"finish: state 4", 0x340, client_, msg(2, 5, 67), 0, 76},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uint32_t before = state(row.id);
        EXPECT_EQ(Cmd(row.code, row.id).put(8, row.in).run().i32(row.result_at), row.result);
        EXPECT_EQ(state(row.id), before);
    }
    // The flag word reports the re-key form even for a message refused for its length.
    Cmd flagged = Cmd(0x320, client_).word(144, 7).put(8, msg(2, 131, 1)).run();
    EXPECT_EQ(flagged.i32(348), 0);
    EXPECT_EQ(flagged.i32(144), 1);
    EXPECT_EQ(Cmd(0x320, client_).word(144, 7).put(8, msg(2, 3, 1)).run().i32(144), 0);
    EXPECT_EQ(state(client_), 4u);
    // In state 5 the lengths of either form are checked after the pairing.
    Cmd start = reauth_start(server_, 0);
    Cmd respond = reauth_respond(client_, start_msg(start));
    ASSERT_EQ(respond.i32(348), 1);
    EXPECT_EQ(reauth_confirm(server_, msg(2, 4, 98)).i32(276), 0);
    EXPECT_EQ(reauth_confirm(server_, msg(2, 132, 199)).i32(276), 0);
    EXPECT_EQ(reauth_respond(client_, start_msg(start)).i32(348), 0) << "state 5 answers no second start";
    EXPECT_EQ(reauth_start(server_, 0).i32(148), 0);
    EXPECT_EQ(state(server_), 5u);
}

// Pairings restored from their blobs (no key pair, no Z) run both forms: the nonce form on the
// link key alone, the re-key form making the key pairs they lack; after it the restored pair
// shows a code and a binding again, over its new agreement.
TEST_F(TvkPairV2Reauth, RestoredPairingsRunBothForms) {
    const int32_t s = pair_create(true, kServer, kClient, server_blob_).i32(360);
    const int32_t c = pair_create(false, kServer, kClient, client_blob_).i32(360);
    ASSERT_EQ(state(s), 4u);
    ASSERT_EQ(state(c), 4u);
    ReauthResults r = reauth(s, c, 0);
    EXPECT_EQ(r.finish, 1);
    r = reauth(s, c, 1);
    EXPECT_EQ(r.finish, 1);
    EXPECT_EQ(state(s), 3u);
    ASSERT_EQ(pair_export(s).i32(104), 1);
    ASSERT_EQ(pair_export(c).i32(104), 1);
    EXPECT_EQ(link_key(s), link_key(c));
    Cmd code = Cmd(0x290, s).run();
    ASSERT_EQ(code.i32(16), 1);
    EXPECT_EQ(Cmd(0x290, c).run().get(8, 6), code.get(8, 6));
    Cmd binding = Cmd(0x291, s).run();
    ASSERT_EQ(binding.i32(40), 1);
    EXPECT_EQ(Cmd(0x291, c).run().get(8, 32), binding.get(8, 32));
}

}  // namespace
