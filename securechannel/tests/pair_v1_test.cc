// securechannel: first-generation pairings through the dispatcher: the framed handshake with
// its tags and link key recomputed independently, the parameter commands, code and export,
// re-authentication in both forms, operations and their CBC data commands, and the PKCS#7 check
// that every CBC decryption shares.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/base/auth_ctx.h"
#include "core/base/op_record.h"
#include "core/crypto/pkcs7.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v1/pair_v1_pairing.h"
#include "tests/pair_v1_test.h"

namespace {

using tvktest::Bytes;
using tvktest::Cmd;
using tvktest::Pair1Params;
using tvktest::pair1_create_cmd;
using tvktest::pair1_handshake;

// Both identities are 12 bytes, and the formulas below hash them as raw characters with no
// terminator or length. Since they are equally long, a recomputed tag catches swapped identities
// by their content, not by a length difference.
const std::string kServer = "watch-server";
const std::string kClient = "phone-client";

// Joins the parts in the order given with no separators, so a formula over several fields is
// written in exactly the byte order it hashes.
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
// The expected tags are computed here with OpenSSL directly rather than with the module's own
// helpers, so a mistake in the module cannot cancel itself out in the comparison.
Bytes hmac256(const Bytes& key, const Bytes& d) {
    Bytes out(32);
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), key.size(), d.data(), d.size(), out.data(), &len);
    return out;
}
// Least significant byte first: 0x01020304 becomes 04 03 02 01. The operation key digest takes its
// usage and each of its words in this form.
Bytes le32(uint32_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 24)};
}
// Raw AES-128-CBC over whole blocks, no padding added or removed.
Bytes cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
    // No OpenSSL result is checked, so the caller must pass whole blocks, a 16-byte key and a
    // 16-byte IV. Plaintext shorter than a block boundary has to go through padded() first.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
    // With padding off, the last plaintext block is encrypted as given. That lets the decryption
    // test build ciphertexts that end in invalid padding.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 16);
    int len = 0;
    int fin = 0;
    EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(len + fin));
    return out;
}
// Adds 1 to 16 bytes, each holding the number added: 15 bytes gain a single 1, while 16 bytes gain
// a whole block of sixteen 16s. Data is taken by value, so the caller's copy stays unpadded.
Bytes padded(Bytes data) {
    const size_t p = 16 - data.size() % 16;
    data.insert(data.end(), p, static_cast<uint8_t>(p));
    return data;
}

// Fixture that drives pairings by command code and reads the results at fixed offsets, while the
// static helpers look straight into the stored pairing. The usual path is make, confirm (state 3),
// then establish (state 4). The device is reset around each test and the pairing list is emptied
// after it, so counts start from zero.
class TvkPairV1 : public ::testing::Test {
protected:
    void SetUp() override { muraven::device::reset(); }
    void TearDown() override {
        pair_v1_clear_for_testing();
        muraven::device::reset();
    }

    // Creates a pairing and returns its id, which the command leaves at +360 with the result at
    // +364. The checks are EXPECTs because an ASSERT can only be used in a function returning
    // void; after a failure the caller goes on with whatever id came back.
    static int32_t make(bool server, const std::string& ids = kServer, const std::string& idc = kClient) {
        Cmd c = pair1_create_cmd(server, ids, idc).run();
        EXPECT_GT(c.i32(360), 0);
        EXPECT_EQ(c.i32(364), 1);
        return c.i32(360);
    }
    // Returns the live object held by the list, not a copy. The id must exist, because the result
    // of the find is dereferenced unchecked.
    static auth_ctx* pairing(int32_t id) { return static_cast<auth_ctx*>(pair_v1_find(id)->payload); }
    static uint32_t state(int32_t id) { return pairing(id)->state; }
    // Copies the 32 bytes, so a value taken before a re-key can still be compared with the one
    // after it.
    static Bytes lk(int32_t id) { return Bytes(auth_link_key(pairing(id)), auth_link_key(pairing(id)) + 32); }
    static Bytes z(int32_t id) { return Bytes(pairing(id)->shared_secret, pairing(id)->shared_secret + 32); }
    // Besides returning the blob, a successful export moves the pairing from state 3 to state 4,
    // so it works once per agreement and the order of calls matters.
    static Cmd export_cmd(int32_t id) { return Cmd(0x090, id).run(); }
    static Cmd code(int32_t id) { return Cmd(0x080, id).run(); }

    // Both pairings agreed (state 3).
    void confirm(const Pair1Params& p = Pair1Params()) {
        // Replaces the ids of an earlier pair without destroying those pairings, which stay in the
        // list. A failed ASSERT returns from this helper only; the calling test keeps running.
        server_ = make(true);
        client_ = make(false);
        auto r = pair1_handshake(server_, client_, p);
        ASSERT_EQ(r.hello, 1);
        ASSERT_EQ(r.respond, 1);
        ASSERT_EQ(r.server_finish, 1);
        ASSERT_EQ(r.client_finish, 1);
    }
    // Both pairings established (state 4) with their exports.
    void establish(const Pair1Params& p = Pair1Params()) {
        // The export is what turns an agreed pairing into an established one, so it has to follow
        // confirm on both sides. The 96-byte blob lies at +8, directly in front of the result at 8
        // + 96 = 104.
        confirm(p);
        Cmd s = export_cmd(server_);
        Cmd c = export_cmd(client_);
        ASSERT_EQ(s.i32(104), 1);
        ASSERT_EQ(c.i32(104), 1);
        server_blob_ = s.get(8, 96);
        client_blob_ = c.get(8, 96);
    }

    // Results of the four re-authentication steps together with the messages they produced. The
    // -999 and all-ones starting values differ from the results the tests expect, so a step that
    // was not recorded cannot pass for a success or a refusal.
    struct Reauth {
        int32_t start = -999, respond = -999, confirm = -999, finish = -999;
        uint32_t flag = 0xFFFFFFFF;
        Bytes msg, reply, confirmation;
    };
    // Runs start on the server, respond on the client, confirm on the server and finish on the
    // client, feeding each message into the next step. It does not stop at a failure; the caller
    // checks the four results. Kind 0 exchanges 16-byte nonces, another kind exchanges 65-byte
    // public keys, hence 3 + 16 = 19 or 3 + 65 = 68 bytes for the first message.
    Reauth reauth(uint32_t kind) {
        Reauth r;
        Cmd start = Cmd(0x100, server_).word(8, kind).run();
        r.start = start.i32(80);
        r.msg = start.get(12, kind == 0 ? 19 : 68);
        // The flag field is filled with ones beforehand, so a flag of 0 read back must have been
        // written by the command. The reply is header, nonce or public key, then a 32-byte tag: 3
        // + 16 + 32 = 51 or 3 + 65 + 32 = 100 bytes.
        Cmd respond = Cmd(0x110, client_).put(8, r.msg).word(76, 0xFFFFFFFF).run();
        r.respond = respond.i32(180);
        r.flag = static_cast<uint32_t>(respond.i32(76));
        r.reply = respond.get(80, kind == 0 ? 51 : 100);
        Cmd confirm = Cmd(0x120, server_).put(8, r.reply).run();
        r.confirm = confirm.i32(148);
        r.confirmation = confirm.get(110, 35);
        r.finish = Cmd(0x130, client_).put(8, r.confirmation).run().i32(44);
        return r;
    }

    // Returns the operation handle or the refusal, which share the field at +528. The words start
    // at +12 and their count sits at +524, so there is room for (524 - 12) / 4 = 128 words; a
    // longer vector would overwrite the count.
    int32_t op(int32_t pairing_id, uint32_t usage = 7, const std::vector<uint32_t>& words = {1, 2, 3}) {
        Cmd c(0x140, pairing_id);
        c.word(8, usage).word(524, static_cast<uint32_t>(words.size()));
        for (size_t i = 0; i < words.size(); ++i) c.word(12 + 4 * static_cast<uint32_t>(i), words[i]);
        return c.run().i32(528);
    }

    // Outcome of one data command. The chain member is what the IV field holds afterwards: the
    // block to continue with after a success, or the IV passed in after a failed padding check.
    struct Data {
        int32_t status;
        Bytes out, chain;
        uint32_t out_len;
    };
    static Data data(uint32_t code, int32_t handle, const Bytes& in, const Bytes& iv = Bytes(16, 0),
                     uint32_t capacity = 8192) {
        // The input lies at +8 with its length at +8200, and the output at +8204. The field at
        // +16396 works both ways: it carries the output capacity in and the output length back, so
        // it must be read after the run.
        Cmd c(code, handle);
        c.put(8, in).word(8200, static_cast<uint32_t>(in.size())).word(16396, capacity).put(16400, iv).run();
        Data d;
        d.status = c.i32(16416);
        d.out_len = static_cast<uint32_t>(c.i32(16396));
        // The output field holds 8192 bytes (8204 to 16396). A larger reported length is read as
        // no output, so the copy stays inside the field.
        d.out = c.get(8204, d.out_len <= 8192 ? d.out_len : 0);
        d.chain = c.get(16400, 16);
        return d;
    }

    // Ids of the current pair; 0 until make, confirm or establish has filled them.
    int32_t server_ = 0, client_ = 0;
    Bytes server_blob_, client_blob_;
};

// The messages as the companion expects them, and every tag and derived value recomputed
// from the formulas over the agreed Z.
TEST_F(TvkPairV1, HandshakeMessagesTagsAndLinkKeyFollowTheFormulas) {
    // The default parameters give both sides the same short tags ts and tc (2 bytes each) and the
    // same salts ss and sc (16 bytes each).
    Pair1Params p;
    server_ = make(true);
    client_ = make(false);
    auto r = pair1_handshake(server_, client_, p);
    ASSERT_EQ(r.client_finish, 1);
    // Each message opens with a zero byte, its type and its total length, header included. The
    // server's key message is 3 + 65 + 2 = 70 bytes, the client's, which also carries a tag, 3 +
    // 65 + 2 + 32 = 102, and the final server tag 3 + 32 = 35.
    EXPECT_EQ(Bytes(r.server_key.begin(), r.server_key.begin() + 3), (Bytes{0, 0, 70}));
    EXPECT_EQ(Bytes(r.server_key.begin() + 3, r.server_key.begin() + 68),
              Bytes(pairing(server_)->own_pub, pairing(server_)->own_pub + 65));
    EXPECT_EQ(Bytes(r.server_key.begin() + 68, r.server_key.end()), p.ts);
    EXPECT_EQ(Bytes(r.client_key.begin(), r.client_key.begin() + 3), (Bytes{0, 1, 102}));
    EXPECT_EQ(Bytes(r.client_key.begin() + 68, r.client_key.begin() + 70), p.tc);
    EXPECT_EQ(Bytes(r.server_tag.begin(), r.server_tag.begin() + 3), (Bytes{0, 2, 35}));
    EXPECT_EQ(state(server_), 3u);
    EXPECT_EQ(state(client_), 3u);

    // Z is read from both pairings first: the recomputed tags mean nothing unless the two sides
    // hold the same secret.
    const Bytes zz = z(server_);
    EXPECT_EQ(zz, z(client_));
    const Bytes ids = text(kServer), idc = text(kClient);
    // The tags mirror each other. The client's is keyed with the server's salt ss and covers ts
    // before tc; the server's is keyed with sc and covers the short tags and the identities in
    // swapped order. The two messages therefore differ even for the same Z, and one cannot stand
    // in for the other.
    const Bytes client_tag = hmac256(sha256(cat({zz, p.ss, ids, idc})), cat({p.ts, p.tc, ids, idc}));
    const Bytes server_tag = hmac256(sha256(cat({zz, p.sc, ids, idc})), cat({p.tc, p.ts, idc, ids}));
    EXPECT_EQ(Bytes(r.client_key.begin() + 70, r.client_key.end()), client_tag);
    EXPECT_EQ(Bytes(r.server_tag.begin() + 3, r.server_tag.end()), server_tag);

    // The same six letters on both sides, letters only.
    Cmd cs = code(server_), cc = code(client_);
    ASSERT_EQ(cs.i32(16), 1);
    ASSERT_EQ(cc.i32(16), 1);
    EXPECT_EQ(cs.get(8, 6), cc.get(8, 6));
    for (uint8_t ch : cs.get(8, 6)) EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) << ch;
    EXPECT_EQ(cs.get(14, 2), Bytes(2, 0)) << "no terminator, no length";

    ASSERT_EQ(export_cmd(server_).i32(104), 1);
    ASSERT_EQ(export_cmd(client_).i32(104), 1);
    // The link key is PBKDF2 of the 32-byte Z with 1000 rounds of HMAC-SHA256. Its salt runs
    // client first, tc, ts, idc, ids, which here is 2 + 2 + 12 + 12 = 28 bytes. The key block's
    // own salt has no part in it, so both sides reach the same key although that salt differs.
    Bytes expected(32);
    const Bytes salt = cat({p.tc, p.ts, idc, ids});
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(zz.data()), 32, salt.data(), static_cast<int>(salt.size()), 1000,
                      EVP_sha256(), 32, expected.data());
    EXPECT_EQ(lk(server_), expected);
    EXPECT_EQ(lk(client_), expected);
    EXPECT_NE(Bytes(pairing(server_)->key_block, pairing(server_)->key_block + 16),
              Bytes(pairing(client_)->key_block, pairing(client_)->key_block + 16))
        << "kb_salt is drawn on each side";
    // Bytes 48 to 63 of the key block stay zero.
    EXPECT_EQ(Bytes(pairing(server_)->key_block + 48, pairing(server_)->key_block + 64), Bytes(16, 0));
}

// Which side may set which values in which state.
TEST_F(TvkPairV1, ParameterCommandsByRoleAndState) {
    // The table needs a pairing in every state it names: establish leaves both sides in state 4, a
    // fresh one is in state 1, and the 0x040 command moves a server on to state 2.
    establish();
    const int32_t fresh_server = make(true), fresh_client = make(false);
    const int32_t hello_server = make(true);
    ASSERT_EQ(Cmd(0x040, hello_server).run().i32(80), 1);
    struct Row {
        uint32_t code;
        int32_t id;
        const char* what;
        int32_t expected;
    } rows[] = {
        {0x810, fresh_server, "server, state 1", 1},  {0x810, hello_server, "server, state 2", 0},
        {0x810, fresh_client, "client", 0},           {0x820, fresh_server, "server, state 1", 1},
        {0x820, hello_server, "server, state 2", 1},  {0x820, server_, "server, state 4", 1},
        {0x820, fresh_client, "client", 0},           {0x830, fresh_client, "client, state 1", 1},
        {0x830, client_, "client, state 4", 0},       {0x830, fresh_server, "server", 0},
        {0x840, fresh_client, "client, state 1", 1},  {0x840, client_, "client, state 4", 0},
        {0x840, fresh_server, "server", 0},           {0x810, 12345, "no pairing", -17},
        {0x840, 12345, "no pairing", -17},
    };
    for (const Row& row : rows) {
        // All rows send the same shape, a 2-byte short tag at +8 and a 16-byte salt at +10, so
        // role, state and id alone decide the result. A wrong role or state gives 0, an unknown id
        // -17.
        EXPECT_EQ(Cmd(row.code, row.id).put(8, Bytes{1, 2}).put(10, Bytes(16, 3)).run().i32(28), row.expected)
            << std::hex << row.code << " " << row.what;
    }
    // This command names no pairing and reports its result at +8.
    Cmd tag = Cmd(0x800).run();
    EXPECT_EQ(tag.i32(8), 1);
}

TEST_F(TvkPairV1, CreateRules) {
    // The two strings are 129 bytes long and differ only in the last byte, so they tell whether
    // identities are compared beyond the 128 bytes that count.
    const std::string long_a = std::string(128, 'x') + "a";
    const std::string long_b = std::string(128, 'x') + "b";
    struct Row {
        // One empty identity is accepted. Two empty ones are refused for the same reason as two
        // equal names: the sides would not differ.
        std::string ids, idc;
        bool accepted;
    } rows[] = {
        {kServer, kClient, true},
        {kServer, kServer, false},
        {long_a, long_b, false},  // equal in their first 128 bytes
        {"", "x", true},
        {"", "", false},
    };
    for (const Row& row : rows) {
        for (bool server : {true, false}) {
            Cmd c = pair1_create_cmd(server, row.ids, row.idc).run();
            if (row.accepted) {
                EXPECT_GT(c.i32(360), 0) << row.ids << "/" << row.idc;
                EXPECT_EQ(c.i32(364), 1);
                EXPECT_EQ(state(c.i32(360)), 1u);
                EXPECT_EQ(pairing(c.i32(360))->role, server ? 0u : 1u);
            } else {
                EXPECT_EQ(c.i32(360), 0) << row.ids << "/" << row.idc;
                EXPECT_EQ(c.i32(364), 0);
            }
        }
    }
    // Two accepted rows times two roles leave 4 pairings; the six refused creates added nothing to
    // the list.
    EXPECT_EQ(g_pair_list_v1.count, 4);
    // Distinct ids, positive.
    std::set<int32_t> ids;
    // A set drops duplicates, so a size of 20 proves the ids distinct. It is also sorted, so
    // checking its first element for being positive covers them all.
    for (int i = 0; i < 20; ++i) ids.insert(make(i % 2 == 0));
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_GT(*ids.begin(), 0);
    // Destroying reports -17 both for an id that was not handed out and for one already destroyed.
    EXPECT_EQ(Cmd(0x030, 4242).run().i32(8), -17);
    EXPECT_EQ(Cmd(0x030, *ids.begin()).run().i32(8), 1);
    EXPECT_EQ(Cmd(0x030, *ids.begin()).run().i32(8), -17);
}

// A random source that gives the same value every time must fail a create, not hang it.
TEST_F(TvkPairV1, RepeatingRandomSourceFailsTheIdDrawInsteadOfLooping) {
    muraven::device::set_random_stuck_at_zero(true);
    const int32_t first = make(true);
    EXPECT_EQ(first, 1) << "a zero draw becomes 1";
    // The second create draws the same value, finds id 1 taken and gives up with -2 in both result
    // fields. Nothing is added, so the list still holds the first pairing alone.
    Cmd second = pair1_create_cmd(false, kServer, kClient).run();
    EXPECT_EQ(second.i32(360), -2);
    EXPECT_EQ(second.i32(364), -2);
    EXPECT_EQ(g_pair_list_v1.count, 1);
}

// Each step refuses the wrong message, role, state and pairing, and leaves the state as it was.
TEST_F(TvkPairV1, HandshakeRefusals) {
    // This finished pair supplies genuine later messages for the table below, and its client
    // serves as the pairing in state 3. The refusals then run on a second pair: s in state 2 after
    // its hello, c still in state 1.
    server_ = make(true);
    client_ = make(false);
    auto good = pair1_handshake(server_, client_);
    ASSERT_EQ(good.client_finish, 1);
    const int32_t s = make(true), c = make(false);
    Bytes hello = Cmd(0x040, s).run().get(8, 70);
    ASSERT_EQ(state(s), 2u);
    Bytes bad_point = hello;
    bad_point[10] ^= 1;  // off the curve
    // The true length is 70, so 71 breaks nothing but the header. The table expects 0 for this and
    // -4 for a well-framed message whose point is invalid, which keeps the two kinds of refusal
    // apart.
    Bytes bad_header = hello;
    bad_header[2] = 71;
    // Each command returns its result at a different offset, since the message fields in front of
    // it differ in size. The rows share pairings, so they rely on a refusal leaving the state
    // alone, which the loop checks.
    struct Row {
        uint32_t code;
        int32_t id;
        Bytes msg;
        uint32_t result_at;
        int32_t expected;
    } rows[] = {
        {0x040, c, {}, 80, 0},                  // client
        {0x040, s, {}, 80, 0},                  // state 2
        {0x040, 999, {}, 80, -17},              //
        {0x050, c, bad_header, 180, 0},         //
        {0x050, 999, hello, 180, -17},          //
        {0x050, s, hello, 180, 0},              // server
        {0x050, c, bad_point, 180, -4},         //
        {0x060, s, hello, 148, 0},              // wrong type
        {0x060, c, good.client_key, 148, 0},    // client
        {0x070, c, good.server_tag, 44, 0},     // state 1
        {0x070, client_, good.server_tag, 44, 0},  // state 3
        {0x070, 999, good.server_tag, 44, -17},
    };
    for (const Row& row : rows) {
        // An unknown id has no state to read. Zero can mark that case because a pairing starts in
        // state 1.
        const uint32_t before = pair_v1_find(row.id) ? state(row.id) : 0;
        EXPECT_EQ(Cmd(row.code, row.id).put(8, row.msg).run().i32(row.result_at), row.expected)
            << std::hex << row.code << std::dec << " on " << row.id;
        if (before != 0) {
            EXPECT_EQ(state(row.id), before);
        }
    }
}

// A value that differs between the sides: the server refuses the client's tag, or the client
// the server's; the refusing side stays in state 2 and takes the right message afterwards.
TEST_F(TvkPairV1, DisagreementGivesTagMismatchAndKeepsState) {
    // In the first case the client holds a different server salt, so its tag is keyed differently
    // and the server refuses it. In the second the server holds a different client salt; that one
    // enters only the server's tag, so the server still accepts and the client refuses.
    Pair1Params salt;
    salt.client_ss = Bytes(16, 0x01);
    Pair1Params short_tag;
    short_tag.server_sc = Bytes(16, 0x02);
    for (const Pair1Params& p : {salt, short_tag}) {
        server_ = make(true);
        client_ = make(false);
        auto r = pair1_handshake(server_, client_, p);
        // Only the first case fills client_ss, so this tells the two apart.
        if (!p.client_ss.empty()) {
            EXPECT_EQ(r.server_finish, -6);
            EXPECT_EQ(state(server_), 2u);
        } else {
            EXPECT_EQ(r.server_finish, 1) << "the client salt enters only the server's tag";
            EXPECT_EQ(r.client_finish, -6);
            EXPECT_EQ(state(client_), 2u);
        }
    }
    // The right server tag after a forged one.
    server_ = make(true);
    client_ = make(false);
    Pair1Params p;
    // The handshake is run by hand so that a forged tag can be put in before the last step. The
    // order is binding: the server takes its own values while in state 1, before the hello; the
    // client needs both pairs of values before it replies with a tag over them; the server needs
    // the client's values before it can check that tag.
    Cmd(0x810, server_).put(8, p.ts).put(10, p.ss).run();
    Bytes hello = Cmd(0x040, server_).run().get(8, 70);
    Cmd(0x830, client_).put(8, p.ts).put(10, p.ss).run();
    Cmd(0x840, client_).put(8, p.tc).put(10, p.sc).run();
    Bytes reply = Cmd(0x050, client_).put(8, hello).run().get(78, 102);
    Cmd(0x820, server_).put(8, p.tc).put(10, p.sc).run();
    Bytes tag = Cmd(0x060, server_).put(8, reply).run().get(110, 35);
    Bytes forged = tag;
    // Byte 20 lies inside the tag, which follows the 3-byte header, so the message still has a
    // valid frame and fails with -6 instead of 0.
    forged[20] ^= 0x80;
    EXPECT_EQ(Cmd(0x070, client_).put(8, forged).run().i32(44), -6);
    EXPECT_EQ(Cmd(0x070, client_).put(8, tag).run().i32(44), 1);
}

TEST_F(TvkPairV1, CodeNeedsAnAgreedSecret) {
    const int32_t fresh = make(true);
    EXPECT_EQ(code(fresh).i32(16), 0) << "zero Z: a code anyone could compute";
    EXPECT_EQ(code(777).i32(16), -17);
    establish();
    const Bytes before = code(server_).get(8, 6);
    // The pairing restored from the blob is established but has no agreed secret, so it refuses a
    // code although the pairing it was exported from still gives one.
    const int32_t restored = pair1_create_cmd(true, kServer, kClient, server_blob_).run().i32(360);
    ASSERT_GT(restored, 0);
    EXPECT_EQ(code(restored).i32(16), 0);
    EXPECT_EQ(code(server_).get(8, 6), before) << "export keeps Z and the short tags";
}

TEST_F(TvkPairV1, ExportEstablishesAndRestoresOnlyUnderTheOwnIdentity) {
    confirm();
    const int32_t fresh = make(true);
    // Export answers -500 for a wrong state and for an unknown id alike, unlike the other pairing
    // commands, which report an unknown id as -17.
    EXPECT_EQ(export_cmd(fresh).i32(104), -500) << "state 1";
    EXPECT_EQ(export_cmd(4321).i32(104), -500);
    Cmd first = export_cmd(server_);
    ASSERT_EQ(first.i32(104), 1);
    EXPECT_EQ(state(server_), 4u);
    EXPECT_EQ(export_cmd(server_).i32(104), -500) << "state 4";
    const Bytes blob = first.get(8, 96);
    EXPECT_NE(blob, Bytes(96, 0));

    Cmd restored = pair1_create_cmd(true, kServer, kClient, blob).run();
    ASSERT_GT(restored.i32(360), 0);
    EXPECT_EQ(restored.i32(364), 1);
    const int32_t r = restored.i32(360);
    EXPECT_EQ(state(r), 4u);
    EXPECT_EQ(lk(r), lk(server_));
    // A restored pairing has its link key but no key pair. It is already in state 4, so it can
    // neither be exported again nor start a first handshake.
    EXPECT_EQ(pairing(r)->own_key, nullptr);
    EXPECT_EQ(pairing(r)->own_pub_len, 0u);
    EXPECT_EQ(export_cmd(r).i32(104), -500);
    EXPECT_EQ(Cmd(0x040, r).run().i32(80), 0);

    const int32_t count = g_pair_list_v1.count;
    Cmd other = pair1_create_cmd(false, kServer, kClient, blob).run();  // sealed under the server identity
    EXPECT_EQ(other.i32(360), -203);
    EXPECT_EQ(other.i32(364), -203);
    Bytes altered = blob;
    // One changed bit gives the same -203 as the wrong identity, so the caller cannot tell the two
    // apart. The count is compared afterwards because both failures happen during a create.
    altered[5] ^= 1;
    EXPECT_EQ(pair1_create_cmd(true, kServer, kClient, altered).run().i32(360), -203);
    EXPECT_EQ(g_pair_list_v1.count, count) << "a failed restore leaves nothing";

    // On another device the same blob does not open.
    const uint8_t other_root[32] = {9};
    // This comes last in the test because the device keeps the new root key until TearDown resets
    // it. Only a negative result is required here, not a particular one.
    muraven::device::set_root_key(other_root);
    EXPECT_LT(pair1_create_cmd(true, kServer, kClient, blob).run().i32(360), 0);
}

TEST_F(TvkPairV1, NonceReauthenticationKeepsTheLinkKeyAndChangesTheCode) {
    establish();
    // Both values are copied before the re-authentication; it has to keep the key and change the
    // code.
    const Bytes key = lk(server_);
    const Bytes code_before = code(server_).get(8, 6);
    auto r = reauth(0);
    EXPECT_EQ((std::vector<int32_t>{r.start, r.respond, r.confirm, r.finish}), (std::vector<int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(r.flag, 0u);
    EXPECT_EQ(Bytes(r.msg.begin(), r.msg.begin() + 3), (Bytes{0, 3, 19}));
    EXPECT_EQ(Bytes(r.reply.begin(), r.reply.begin() + 3), (Bytes{0, 4, 51}));
    EXPECT_EQ(Bytes(r.confirmation.begin(), r.confirmation.begin() + 3), (Bytes{0, 5, 35}));
    // The server's nonce follows the header of the first message and the client's follows the
    // header of the reply, 16 bytes each. Both tags are keyed with the existing link key; the
    // confirmation swaps the nonces and the identities, so it differs from the reply's tag under
    // the same key.
    const Bytes na(r.msg.begin() + 3, r.msg.end()), nb(r.reply.begin() + 3, r.reply.begin() + 19);
    const Bytes ids = text(kServer), idc = text(kClient);
    EXPECT_EQ(Bytes(r.reply.begin() + 19, r.reply.end()), hmac256(key, cat({na, nb, ids, idc})));
    EXPECT_EQ(Bytes(r.confirmation.begin() + 3, r.confirmation.end()), hmac256(key, cat({nb, na, idc, ids})));
    EXPECT_EQ(state(server_), 4u);
    EXPECT_EQ(state(client_), 4u);
    EXPECT_EQ(lk(server_), key);
    EXPECT_EQ(lk(client_), key);
    // Only agreement and change can be checked here: the new code depends on freshly drawn nonces,
    // yet both sides must show the same letters.
    const Bytes code_after = code(server_).get(8, 6);
    EXPECT_NE(code_after, code_before) << "the nonces overwrote the short tags";
    EXPECT_EQ(code(client_).get(8, 6), code_after);
}

TEST_F(TvkPairV1, RekeyGivesNewAgreeingLinkKeysAfterExport) {
    // Kinds 1 and 7 must both start a re-key, so the choice is not tied to the value 1 alone.
    for (uint32_t kind : {1u, 7u}) {
        establish();
        const Bytes old_key = lk(server_);
        // Created before the re-key on purpose: its output is compared again at the end to show
        // that it does not follow the new link key.
        const int32_t old_op = op(server_);
        ASSERT_GT(old_op, 0);
        const Bytes plain = text("kept across the re-key");
        // The default zero IV is sent explicitly with this command, so the same key and plaintext
        // give the same ciphertext and outputs can be compared directly.
        const Data before = data(0x165, old_op, plain);
        auto r = reauth(kind);
        EXPECT_EQ((std::vector<int32_t>{r.start, r.respond, r.confirm, r.finish}), (std::vector<int32_t>{1, 1, 1, 1}))
            << "kind " << kind;
        EXPECT_EQ(r.flag, 1u);
        // The re-key types are the nonce types with the top bit set: 128 + 3 = 131, then 132 and
        // 133.
        EXPECT_EQ(Bytes(r.msg.begin(), r.msg.begin() + 3), (Bytes{0, 131, 68}));
        EXPECT_EQ(Bytes(r.reply.begin(), r.reply.begin() + 3), (Bytes{0, 132, 100}));
        EXPECT_EQ(Bytes(r.confirmation.begin(), r.confirmation.begin() + 3), (Bytes{0, 133, 35}));
        const Bytes zz = z(server_), ids = text(kServer), idc = text(kClient);
        EXPECT_EQ(zz, z(client_));
        // The reply's tag is keyed with a digest of the old link key and covers the new Z. That
        // ties the new agreement to the previous one: a side without the old key cannot produce
        // it.
        EXPECT_EQ(Bytes(r.reply.begin() + 68, r.reply.end()),
                  hmac256(sha256(cat({old_key, ids, idc})), cat({zz, ids, idc})));
        // A re-key leads back to state 3, not 4. The pairings have to be exported again before the
        // new link key is compared and a new operation is created.
        EXPECT_EQ(state(server_), 3u);
        EXPECT_EQ(state(client_), 3u);
        ASSERT_EQ(export_cmd(server_).i32(104), 1);
        ASSERT_EQ(export_cmd(client_).i32(104), 1);
        EXPECT_EQ(lk(server_), lk(client_));
        EXPECT_NE(lk(server_), old_key);
        EXPECT_EQ(data(0x165, old_op, plain).out, before.out) << "the operation keeps its key";
        EXPECT_NE(data(0x165, op(server_), plain).out, before.out) << "a new operation takes the new link key";
        // The next kind starts with new pairings, so those of this round are dropped here.
        pair_v1_clear_for_testing();
    }
}

TEST_F(TvkPairV1, ReauthenticationRefusals) {
    establish();
    // A confirmation made under another link key: -6, the client stays in state 5.
    auto nonce = Cmd(0x100, server_).word(8, 0).run();
    ASSERT_EQ(nonce.i32(80), 1);
    Cmd reply = Cmd(0x110, client_).put(8, nonce.get(12, 19)).run();
    ASSERT_EQ(reply.i32(180), 1);
    // The forged confirmation has a valid header, the real nonces and the right identity order.
    // Only the key is wrong, so -6 comes from the tag comparison and nothing earlier.
    Bytes forged = Bytes{0, 5, 35};
    const Bytes reply_msg = reply.get(80, 51);
    const Bytes other_key(32, 0x77);
    const Bytes na = nonce.get(15, 16), nb = reply.get(83, 16);
    const Bytes tag = hmac256(other_key, cat({nb, na, text(kClient), text(kServer)}));
    forged.insert(forged.end(), tag.begin(), tag.end());
    EXPECT_EQ(Cmd(0x130, client_).put(8, forged).run().i32(44), -6);
    EXPECT_EQ(state(client_), 5u);
    Bytes bad_reply = reply_msg;
    // In the 51-byte reply the tag fills bytes 19 to 50, so byte 40 damages the tag and leaves
    // header and nonce intact. The server stays in state 5, which is why the true reply still
    // works afterwards.
    bad_reply[40] ^= 1;
    EXPECT_EQ(Cmd(0x120, server_).put(8, bad_reply).run().i32(148), -6);
    EXPECT_EQ(state(server_), 5u);
    Cmd confirm = Cmd(0x120, server_).put(8, reply_msg).run();
    ASSERT_EQ(confirm.i32(148), 1) << "a corrected reply is still taken";
    EXPECT_EQ(Cmd(0x130, client_).put(8, confirm.get(110, 35)).run().i32(44), 1);
    EXPECT_EQ(state(client_), 4u);

    const int32_t unagreed = make(true);
    // The rows below depend on this start: the server is in state 5 and the client in state 4. The
    // malformed replies therefore reach a server that is waiting for one, and the malformed first
    // messages reach a client that could answer one.
    ASSERT_EQ(Cmd(0x100, server_).word(8, 0).run().i32(80), 1);  // server now in state 5
    struct Row {
        uint32_t code;
        int32_t id;
        Bytes msg;
        uint32_t result_at;
        int32_t expected;
        const char* what;
    } rows[] = {
        {0x100, server_, {}, 80, 0, "state 5"},
        {0x100, unagreed, {}, 80, 0, "state 1"},
        {0x100, client_, {}, 80, 0, "client"},
        {0x100, 999, {}, 80, -17, "no pairing"},
        {0x110, client_, Bytes{1, 3, 19}, 180, 0, "version"},
        {0x110, client_, Bytes{0, 5, 19}, 180, 0, "type"},
        {0x110, client_, Bytes{0, 3, 20}, 180, 0, "length"},
        {0x110, server_, Bytes{0, 3, 19}, 180, 0, "server"},
        {0x120, server_, Bytes{0, 4, 50}, 148, 0, "length"},
        {0x120, server_, Bytes{0, 132, 99}, 148, 0, "length"},
        {0x120, server_, Bytes{0, 3, 51}, 148, 0, "type"},
        {0x120, client_, Bytes{0, 4, 51}, 148, 0, "client"},
        {0x130, client_, Bytes{0, 5, 35}, 44, 0, "state 4"},
        {0x130, client_, Bytes{0, 5, 34}, 44, 0, "length"},
        {0x130, 999, Bytes{0, 5, 35}, 44, -17, "no pairing"},
    };
    for (const Row& row : rows) {
        // Only the three header bytes are given, which is enough because these refusals do not
        // depend on the message body. The flag field at +76 is filled beforehand to show that
        // 0x110 writes it even when it refuses.
        Cmd c = Cmd(row.code, row.id).put(8, row.msg).word(76, 0xFFFFFFFF);
        if (row.code == 0x100) c.word(8, 0);
        c.run();
        EXPECT_EQ(c.i32(row.result_at), row.expected) << std::hex << row.code << " " << row.what;
        if (row.code == 0x110 && row.msg[1] != 131) {
            EXPECT_EQ(c.i32(76), 0) << "the flag is written even on a refusal";
        }
    }
    // A re-key message refused for its length still reads as a re-key at +76.
    EXPECT_EQ(Cmd(0x110, client_).put(8, Bytes{0, 131, 67}).run().i32(76), 1);
    // A restored server has no key pair until its re-key start makes one.
    const int32_t restored = pair1_create_cmd(true, kServer, kClient, server_blob_).run().i32(360);
    // Before this command the public key length of a restored pairing is 0; after a successful
    // re-key start it is 65, the uncompressed point that goes into the message.
    EXPECT_EQ(Cmd(0x100, restored).word(8, 1).run().i32(80), 1);
    EXPECT_EQ(pairing(restored)->own_pub_len, 65u);
}

TEST_F(TvkPairV1, OperationKeyIsTheDigestOfLinkKeyUsageAndWords) {
    establish();
    // The rows change one thing at a time against the first: the order of the words, then the
    // usage. The last one uses all 128 words and a usage whose four bytes differ, so a wrong byte
    // order would show.
    struct Row {
        uint32_t usage;
        std::vector<uint32_t> words;
    } rows[] = {{7, {1, 2, 3}}, {7, {3, 2, 1}}, {8, {1, 2, 3}}, {0x01020304, std::vector<uint32_t>(128, 0xA5A5A5A5)}};
    std::set<Bytes> keys;
    for (const Row& row : rows) {
        // The digest runs over the 32-byte link key, the usage and the words without their count:
        // 32 + 4 + 3 * 4 = 48 bytes for the first row. Its first 16 bytes are the AES key.
        Bytes input = cat({lk(server_), le32(row.usage)});
        for (uint32_t w : row.words) input = cat({input, le32(w)});
        const Bytes digest = sha256(input);
        const Bytes key(digest.begin(), digest.begin() + 16);
        keys.insert(key);
        const int32_t s = op(server_, row.usage, row.words), c = op(client_, row.usage, row.words);
        ASSERT_GT(s, 0);
        ASSERT_GT(c, 0);
        const Bytes iv(16, 0x3C), plain = text("operation key check");
        const Data enc = data(0x165, s, plain, iv);
        ASSERT_EQ(enc.status, 1);
        EXPECT_EQ(enc.out, cbc(true, key, iv, padded(plain)));
        EXPECT_EQ(data(0x165, c, plain, iv).out, enc.out) << "both sides derive the same key";
        // Looks into the stored record to confirm the key itself, not just ciphertexts that agree,
        // and that the operation remembers the pairing it was made from.
        const auto* rec = static_cast<const op_record*>(pair_v1_op_find(s)->payload);
        EXPECT_EQ(Bytes(rec->key, rec->key + 16), key);
        EXPECT_EQ(Bytes(rec->key + 16, rec->key + 32), Bytes(16, 0)) << "the key field's second half";
        EXPECT_EQ(rec->owner_id, server_);
    }
    // Four different keys from four rows: both the usage and the order of the words count.
    EXPECT_EQ(keys.size(), 4u);
}

TEST_F(TvkPairV1, OperationCreateAndDestroyRules) {
    establish();
    // Saved before confirm replaces server_, so the table can use an established pairing next to
    // an agreed one.
    const int32_t est = server_;
    const int32_t unagreed = make(true);
    confirm();  // server_ and client_ are now a second pair, in state 3
    struct Row {
        int32_t id;
        uint32_t usage, count;
        int32_t expected;  // 1: a handle
        const char* what;
    } rows[] = {
        {est, 7, 0, 0, "no words"},     {est, 0, 3, 0, "usage 0"},          {est, 7, 129, -9, "129 words"},
        {est, 7, 128, 1, "128 words"},  {12345, 7, 3, -17, "no pairing"},   {unagreed, 7, 3, 0, "state 1"},
        {server_, 7, 3, 0, "state 3"},
    };
    // The words themselves are left unset, because these rows test only the count, the usage and
    // the pairing. Too many words gives -9, while no words or a usage of 0 gives 0.
    for (const Row& row : rows) {
        Cmd c(0x140, row.id);
        c.word(8, row.usage).word(524, row.count);
        const int32_t result = c.run().i32(528);
        if (row.expected == 1) {
            EXPECT_GT(result, 0) << row.what;
        } else {
            EXPECT_EQ(result, row.expected) << row.what;
        }
    }
    const int32_t h = op(est);
    EXPECT_EQ(Cmd(0x150, h).run().i32(8), 1);
    // A destroyed handle gives -18 from the destroy and from both data commands, distinct from the
    // -17 for an unknown pairing.
    EXPECT_EQ(Cmd(0x150, h).run().i32(8), -18);
    EXPECT_EQ(data(0x160, h, text("x")).status, -18);
    EXPECT_EQ(data(0x170, h, Bytes(16, 1)).status, -18);
}

TEST_F(TvkPairV1, CbcLengthsChainingAndOwnIv) {
    establish();
    const int32_t a = op(server_), b = op(client_);
    // The output is the input rounded up to the next block, with a full extra block when it is
    // already whole. So 8191 bytes just fill 8192, 8192 would need 8208 and are refused, and 16
    // bytes do not fit a capacity of 16 because they need 32.
    struct Row {
        uint32_t n, capacity;
        int32_t status;
        uint32_t out_len;
    } rows[] = {{15, 8192, 1, 16}, {16, 8192, 1, 32}, {8191, 8192, 1, 8192}, {8192, 8192, 0, 0},
                {1, 16, 1, 16},    {16, 16, 0, 0},    {0, 8192, 0, 0},       {5, 0, 0, 0}};
    for (const Row& row : rows) {
        Bytes plain(row.n);
        for (uint32_t i = 0; i < row.n; ++i) plain[i] = static_cast<uint8_t>(i * 7);
        const Bytes iv(16, 0x11);
        const Data enc = data(0x165, a, plain, iv, row.capacity);
        EXPECT_EQ(enc.status, row.status) << row.n;
        if (row.status != 1) continue;
        EXPECT_EQ(enc.out_len, row.out_len);
        // The block returned for chaining is the last ciphertext block. Decryption returns the
        // same one, so both ends can carry on from it without exchanging an IV.
        EXPECT_EQ(enc.chain, Bytes(enc.out.end() - 16, enc.out.end()));
        const Data dec = data(0x175, b, enc.out, iv);
        EXPECT_EQ(dec.status, 1);
        EXPECT_EQ(dec.out, plain) << row.n;
        EXPECT_EQ(dec.chain, enc.chain);
    }
    // A stream in pieces: each piece's IV is the block the previous one returned.
    Bytes chain_a(16, 0x42), chain_b(16, 0x42);
    // The pieces are 100, 150, 200 and 250 bytes. Each is padded by itself and decrypts to its own
    // plaintext; only the IV links them. The two chains are kept apart so that a wrong block from
    // either side breaks the next piece.
    for (int piece = 0; piece < 4; ++piece) {
        const Bytes plain(100 + piece * 50, static_cast<uint8_t>(piece));
        const Data enc = data(0x165, a, plain, chain_a);
        ASSERT_EQ(enc.status, 1);
        const Data dec = data(0x175, b, enc.out, chain_b);
        ASSERT_EQ(dec.status, 1);
        EXPECT_EQ(dec.out, plain) << piece;
        chain_a = enc.chain;
        chain_b = dec.chain;
    }
    // The operation's own IV: opens on the same operation only.
    const Bytes plain = text("own iv");
    // Codes 0x160 and 0x170 work with an IV that belongs to the operation. The other side's
    // operation has the same key but another IV, so it does not recover the text.
    const Data enc = data(0x160, a, plain);
    ASSERT_EQ(enc.status, 1);
    const Data same = data(0x170, a, enc.out);
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.out, plain);
    const Data other = data(0x170, b, enc.out);
    EXPECT_NE(other.out, plain);
    // The operation outlives its pairing.
    ASSERT_EQ(Cmd(0x030, server_).run().i32(8), 1);
    EXPECT_EQ(data(0x170, a, enc.out).out, plain);
}

// Decryption refuses what is not whole blocks with 0, and what does not end in valid padding
// with -211 and an output with nothing of the plaintext in it.
TEST_F(TvkPairV1, DecryptionChecksLengthAndPadding) {
    establish();
    const int32_t h = op(server_);
    // Recomputes the key of the operation above from the defaults of op(): usage 7 and words 1, 2,
    // 3. If those defaults change, this has to change with them.
    const Bytes key = [&] {
        Bytes input = cat({lk(server_), le32(7), le32(1), le32(2), le32(3)});
        Bytes d = sha256(input);
        return Bytes(d.begin(), d.begin() + 16);
    }();
    const Bytes iv(16, 0x24);
    // Builds one block of filler with the given bytes at its end. The filler 0xEE is not a valid
    // padding value, so the tail alone decides the outcome.
    auto block_ending = [](std::initializer_list<uint8_t> tail) {
        Bytes b(16, 0xEE);
        std::copy(tail.begin(), tail.end(), b.end() - static_cast<long>(tail.size()));
        return b;
    };
    // The last byte n must be 1 to 16 and the last n bytes must all equal n. A tail of 02 02
    // leaves 16 - 2 = 14 bytes and a block of sixteen 16s leaves none, while 03 02 03 fails
    // because the middle byte disagrees. With 01 02 02 only the last two bytes are padding; the 01
    // is data.
    struct Row {
        Bytes plain;  // whole blocks, as decrypted
        int32_t status;
        uint32_t out_len;
    } rows[] = {
        {block_ending({0x01}), 1, 15},
        {block_ending({0x02, 0x02}), 1, 14},
        {Bytes(16, 0x10), 1, 0},
        {cat({Bytes(16, 0x55), Bytes(16, 0x10)}), 1, 16},
        {block_ending({0x00}), -211, 0},
        {block_ending({0x11}), -211, 0},
        {block_ending({0xFF}), -211, 0},
        {block_ending({0x03, 0x02, 0x03}), -211, 0},
        {block_ending({0x01, 0x02, 0x02}), 1, 14},
        {cat({Bytes(16, 0x20), block_ending({0x20})}), -211, 0},  // 32 > 16 even where the length allows it
    };
    for (const Row& row : rows) {
        // The blocks are encrypted without added padding, so the module sees exactly the ending
        // written in the row.
        const Data d = data(0x175, h, cbc(true, key, iv, row.plain), iv);
        EXPECT_EQ(d.status, row.status);
        if (row.status == 1) {
            EXPECT_EQ(d.out_len, row.out_len);
            EXPECT_EQ(d.out, Bytes(row.plain.begin(), row.plain.begin() + row.out_len));
        }
    }
    // The refused plaintext is not left in the output field.
    Cmd c(0x175, h);
    const Bytes ct = cbc(true, key, iv, block_ending({0x11}));
    c.put(8, ct).word(8200, 16).word(16396, 8192).put(16400, iv).run();
    EXPECT_EQ(c.i32(16416), -211);
    // The refused block held 0xEE filler, so sixteen zeros show that none of it stayed behind.
    EXPECT_EQ(c.get(8204, 16), Bytes(16, 0));
    EXPECT_EQ(c.get(16400, 16), iv) << "no chaining block after a failure";
    // Lengths.
    struct Len {
        // Each pair breaks one length rule: no data, 15 or 17 bytes that are not whole blocks, a
        // capacity below the ciphertext length, or 8208 bytes, one block more than the input field
        // holds. The input is left unset because the length alone decides.
        uint32_t n, capacity;
    } lens[] = {{0, 8192}, {15, 8192}, {17, 8192}, {32, 16}, {16, 0}, {8208, 8192}};
    for (const Len& l : lens) {
        Cmd d(0x175, h);
        d.word(8200, l.n).word(16396, l.capacity).put(16400, iv).run();
        EXPECT_EQ(d.i32(16416), 0) << l.n << "/" << l.capacity;
    }
}

TEST(TvkPkcs7, CheckTable) {
    // Calls the check directly, so lengths that are not whole blocks can be tried as well: it
    // looks at the padding bytes and leaves the block size to its callers. Seventeen bytes of 17
    // fail although the data is long enough, because 16 is the upper limit.
    struct Row {
        Bytes data;
        int ok;
        uint32_t len;
    } rows[] = {
        {Bytes{0x01}, 1, 0},
        {Bytes{0xAA, 0x01}, 1, 1},
        {Bytes(16, 16), 1, 0},
        {Bytes{0xAA, 0x02, 0x02}, 1, 1},
        {Bytes{0x02}, 0, 0},  // above the length
        {Bytes{0x00}, 0, 0},
        {Bytes(17, 17), 0, 0},
        {Bytes{0x01, 0x02}, 0, 0},
        {{}, 0, 0},
    };
    for (const Row& row : rows) {
        // The marker value shows that the length is written only on success; a refused input
        // leaves the caller's variable as it was.
        uint32_t len = 0xDEAD;
        EXPECT_EQ(pkcs7_unpad_checked(row.data.empty() ? nullptr : row.data.data(),
                                      static_cast<uint32_t>(row.data.size()), &len),
                  row.ok);
        EXPECT_EQ(len, row.ok ? row.len : 0xDEADu);
    }
    // Padding adds at least one byte, so the result is larger than the input: 0 and 15 both give
    // 16, and 16 gives 32.
    EXPECT_EQ(pkcs7_padded_length(0), 16u);
    EXPECT_EQ(pkcs7_padded_length(15), 16u);
    EXPECT_EQ(pkcs7_padded_length(16), 32u);
}

}  // namespace
