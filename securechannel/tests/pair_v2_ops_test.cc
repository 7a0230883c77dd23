// securechannel: second-generation operations between the two sides of one pairing: creation
// and the key both sides derive, their life apart from the pairing, every form one-shot and
// streamed, channel handles on the streams that take them, challenges, the wrap marker, and the
// hand-over to a target (0x430, 0x440).
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <openssl/hmac.h>
#include <platform/log_capture.h>
#include <tee_internal_api.h>
#include <teeq_ext.h>

#include <cstring>
#include <string>

#include "core/crypto/kdf.h"
#include "core/store/opstore.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v2/pair_v2_list.h"
#include "protocols/pair_v2/pair_v2_ops.h"
#include "tests/dop_test.h"
#include "tests/pair_v2_test.h"

namespace {

using namespace tvktest;

const std::string kServer = "watch-server";
const std::string kClient = "phone-client";
const std::string kSelf = "ffffffff-0000-0000-0000-000000000030";
const std::string kTarget = "ffffffff-0000-0000-0000-00000000000f";
const std::string kStranger = "ffffffff-0000-0000-0000-0000000000ee";
const Bytes kMarked = concat({Bytes{'4', 'W', 'r', 'A', 'p', '@'}, pattern(30)});

Cmd op_create(int32_t pairing, uint32_t usage, uint32_t count) {
    Cmd c(0x350, pairing);
    c.word(8, usage).word(524, count);
    for (uint32_t i = 0; i < 128; ++i) c.word(12 + 4 * i, 0xA0B0C0D0u + i);
    return c.run();
}

class TvkPairOps : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        server_ = pair_create(true, kServer, kClient).i32(360);
        client_ = pair_create(false, kServer, kClient).i32(360);
        ASSERT_EQ(pair_handshake(server_, client_).client_finish, 1);
        server_blob_ = pair_export(server_).get(8, 96);
        ASSERT_EQ(pair_export(client_).i32(104), 1);
        a_ = op_create(server_, 0x33, 3).i32(528);
        b_ = op_create(client_, 0x33, 3).i32(528);
        ASSERT_GT(a_, 0);
        ASSERT_GT(b_, 0);
    }
    void TearDown() override {
        pair_v2_op_clear_for_testing();
        pair_v2_clear_for_testing();
        opstore_clear_for_testing();
        auth_v2_clear_for_testing();
        muraven::device::reset();
    }
    static op_record* op(int32_t handle) { return pair_v2_op_record(handle); }
    static Bytes key(int32_t handle) { return Bytes(op(handle)->key, op(handle)->key + 32); }
    static void exchange_challenge(int32_t from, int32_t to) {
        Cmd own = Cmd(0x420, to).word(8, 64).run();
        ASSERT_EQ(own.i32(76), 1);
        ASSERT_EQ(Cmd(0x421, from).word(8, 64).put(12, own.get(12, 64)).run().i32(76), 1);
    }
    static Cmd wrap_cmd(uint32_t code, int32_t id, const Bytes& in, uint32_t capacity, const std::string& target) {
        return Cmd(code, id).put(DOP_INPUT, in).word(DOP_INPUT_LEN, static_cast<uint32_t>(in.size()))
            .word(DOP_OUTPUT_LEN, capacity).put(DOP_TARGET, target)
            .word(DOP_TARGET_LEN, static_cast<uint32_t>(target.size())).run();
    }
    static Bytes opened(const Bytes& object) { return open_as_target(kTarget, object); }
    int32_t server_ = 0, client_ = 0, a_ = 0, b_ = 0;
    Bytes server_blob_;
    platform::log::Capture quiet_;
};

// The key is HMAC-SHA256 under the link key over link key || usage || words, the same on both
// sides; the rules of 0x350; a restored pairing serves; operations outlive their pairing.
TEST_F(TvkPairOps, CreateDeriveAndLife) {
    const uint8_t* lk = auth_link_key(pair_v2_lookup(server_));
    Bytes data(lk, lk + 32);
    for (uint32_t w : {0x33u, 0xA0B0C0D0u, 0xA0B0C0D1u, 0xA0B0C0D2u}) {
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    Bytes want(32);
    unsigned len = 0;
    HMAC(EVP_sha256(), lk, 32, data.data(), data.size(), want.data(), &len);
    EXPECT_EQ(key(a_), want);
    EXPECT_EQ(key(b_), want);

    const int32_t fresh = pair_create(true, kServer, "other").i32(360);
    struct Case {
        const char* name;
        int32_t pairing;
        uint32_t usage, count;
        int32_t result;
    } cases[] = {
        {"count 0", server_, 1, 0, 0},     {"usage 0", server_, 0, 1, 0},       {"no pairing", server_ ^ 0x777, 1, 1, -17},
        {"state 1", fresh, 1, 1, 0},       {"129 words", server_, 1, 129, -9},
    };
    for (const Case& c : cases) EXPECT_EQ(op_create(c.pairing, c.usage, c.count).i32(528), c.result) << c.name;

    const int32_t restored = pair_create(true, kServer, kClient, server_blob_).i32(360);
    const int32_t r = op_create(restored, 0x33, 3).i32(528);
    ASSERT_GT(r, 0);
    EXPECT_EQ(key(r), want);

    // Destroying the pairings leaves the operations working; destroying an operation ends it.
    EXPECT_EQ(Cmd(0x230, server_).run().i32(8), 1);
    EXPECT_EQ(Cmd(0x230, client_).run().i32(8), 1);
    EXPECT_EQ(output(dop(0x380, b_, output(dop(0x370, a_, pattern(9))))), pattern(9));
    EXPECT_EQ(Cmd(0x360, a_).run().i32(8), 1);
    EXPECT_EQ(Cmd(0x360, a_).run().i32(8), -18);
    EXPECT_EQ(dop_status(dop(0x370, a_, pattern(9))), -18);
}

// Every form crosses from one side to the other, one-shot or streamed in either direction, and
// matches the library; a channel handle drives the two stream families that take one.
TEST_F(TvkPairOps, FormsCrossBetweenTheSides) {
    for (const FormCodes& f : {kOpEtm, kOpFresh, kOpChallenge}) {
        SCOPED_TRACE(f.name);
        for (auto [from, to] : {std::pair{a_, b_}, std::pair{b_, a_}}) {
            expect_interchangeable(f, from, to, pattern(9000, 7), [&] {
                if (f.encrypt == 0x450) exchange_challenge(from, to);
            });
        }
    }
    // The encrypt-then-MAC message is the library's, with the sender's counter.
    const Bytes m = output(dop(0x370, a_, pattern(20)));
    EXPECT_EQ(m, etm_seal(key(a_), slice(m, 0, 16), op(a_)->send_counter - 1, pattern(20)));

    // A channel registered on a context works with the encrypt-then-MAC and challenge streams
    // and is unknown to the fresh-block ones.
    const int32_t cs = create_cmd(true, kServer, kClient, 12, 12).run().i32(4);
    const int32_t cc = create_cmd(false, kServer, kClient, 12, 12).run().i32(4);
    ASSERT_EQ(handshake(cs, cc).client_finish, 1);
    Cmd reg(0x711, cs);
    const int32_t ch = reg.word(12, 5).word(528, 1).run().i32(8);
    ASSERT_GT(ch, 0);
    for (const FormCodes& f : {kOpEtm, kOpChallenge}) {
        int32_t last = 0;
        const Bytes msg = stream_encrypt(f, ch, pattern(300), 100);
        ASSERT_FALSE(msg.empty()) << f.name;
        EXPECT_EQ(stream_decrypt(f, ch, msg, 100, &last), pattern(300)) << f.name;
    }
    for (uint32_t code : {0x374u, 0x375u, 0x376u, 0x384u, 0x385u, 0x386u}) {
        EXPECT_EQ(dop_status(dop(code, ch, pattern(40))), -18) << std::hex << code;
    }
}

TEST_F(TvkPairOps, LimitsAndCheckOrder) {
    struct Case {
        const char* name;
        uint32_t code;
        int32_t handle;  // 0: the operation
        uint32_t n, capacity;
        int32_t status;
    } cases[] = {
        {"0x370 at its limit", 0x370, 0, 8108, 8192, 1},
        {"0x370 past it", 0x370, 0, 8109, 8192, 0},
        {"0x370 capacity short", 0x370, 0, 100, 183, 0},
        {"0x373 at its limit", 0x373, 0, 8096, 8192, 1},
        {"0x373 past it", 0x373, 0, 8097, 8192, 0},
        {"0x450 at its limit", 0x450, 0, 8160, 8192, 1},
        {"0x450 past it", 0x450, 0, 8161, 8192, 0},
        {"0x380 of 64 bytes", 0x380, 0, 64, 8192, 0},
        {"0x380 of 65 bytes", 0x380, 0, 65, 8192, -503},
        {"0x380 of 83 bytes", 0x380, 0, 83, 8192, -503},
        {"0x380 capacity below the input", 0x380, 0, 100, 99, 0},
        {"0x383 of 79 bytes", 0x383, 0, 79, 8192, 0},
        {"0x383 of 95 bytes", 0x383, 0, 95, 8192, -16},
        {"0x460 of 31 bytes", 0x460, 0, 31, 8192, -16},
        // The lookup comes before the length for 0x370, after it for 0x380.
        {"0x370 unknown, too long", 0x370, -1, 9000, 8192, -18},
        {"0x380 unknown, too short", 0x380, -1, 64, 8192, 0},
        {"0x375 unknown, empty", 0x375, -1, 0, 8192, -18},
        {"0x401 unknown, empty", 0x401, -1, 0, 8192, -18},
        {"0x391 unknown, empty", 0x391, -1, 0, 8192, 0},
        // The decrypt finals check null, zero and too long first, their short last pieces after the lookup.
        {"0x386 unknown, short piece", 0x386, -1, 15, 8192, -18},
        {"0x482 unknown, short piece", 0x482, -1, 15, 8192, -18},
        {"0x402 unknown, piece of 64", 0x402, -1, 64, 8192, -18},
        {"0x402 unknown, piece of 67", 0x402, -1, 67, 8192, -18},
        {"0x386 unknown, too long", 0x386, -1, 8193, 8192, 0},
        {"0x402 unknown, empty", 0x402, -1, 0, 8192, 0},
        {"0x386 short piece", 0x386, 0, 15, 8192, -16},
        {"0x482 short piece", 0x482, 0, 15, 8192, -16},
        {"0x402 piece of 64", 0x402, 0, 64, 8192, -19},
        {"0x402 piece of 67", 0x402, 0, 67, 8192, -503},
        {"0x481 without init", 0x481, 0, 10, 8192, -15},
        {"0x401 without init", 0x401, 0, 10, 8192, -23},
    };
    for (const Case& c : cases) {
        const int32_t h = c.handle == 0 ? a_ : a_ ^ 0x40000000;
        Cmd r = Cmd(c.code, h).put(DOP_INPUT, pattern(c.n < 8192 ? c.n : 8192)).word(DOP_INPUT_LEN, c.n)
                    .word(DOP_OUTPUT_LEN, c.capacity).run();
        EXPECT_EQ(dop_status(r), c.status) << c.name;
    }
    // A streamed final of counter and MAC alone passes both, then fails.
    const Bytes iv = pattern(16, 3);
    Bytes bare = concat({iv, Bytes{0, 0, 0, 0}});
    bare = concat({bare, hmac_sha512(key(b_), bare)});
    ASSERT_EQ(dop_status(Cmd(0x400, b_).put(DOP_INPUT, iv).run()), 1);
    EXPECT_EQ(dop_status(dop(0x402, b_, slice(bare, 16, 68))), -16);
    EXPECT_EQ(op(b_)->recv_counter, 1u);
}

TEST_F(TvkPairOps, ChallengesReplayAndMarker) {
    // 0x420/0x421 rules.
    EXPECT_EQ(Cmd(0x420, a_).word(8, 0).run().i32(76), 0);
    EXPECT_EQ(Cmd(0x420, a_).word(8, 65).run().i32(76), -21);
    EXPECT_EQ(Cmd(0x420, a_ ^ 0x100).word(8, 8).run().i32(76), -18);
    EXPECT_EQ(Cmd(0x421, a_).word(8, 65).run().i32(76), -21);
    // A short challenge is used for its length; after one use both sides hold zeros of it.
    Cmd own = Cmd(0x420, b_).word(8, 8).run();
    ASSERT_EQ(Cmd(0x421, a_).word(8, 8).put(12, own.get(12, 8)).run().i32(76), 1);
    const Bytes m = output(dop(0x450, a_, pattern(33)));
    bool ok = false;
    gcm_open(key(a_), slice(m, 0, 16), own.get(12, 8), slice(m, 16, 49), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(output(dop(0x460, b_, m)), pattern(33));
    Cmd again = dop(0x460, b_, output(dop(0x450, a_, pattern(33))));
    EXPECT_EQ(dop_status(again), 1);
    EXPECT_EQ(Bytes(op(b_)->own_challenge, op(b_)->own_challenge + 8), Bytes(8, 0));

    // Marked plaintext: refused zeroed by every one-shot decryption; streams do not look at it.
    for (const FormCodes& f : {kOpEtm, kOpFresh, kOpChallenge}) {
        SCOPED_TRACE(f.name);
        auto before = [&] {
            if (f.encrypt == 0x450) exchange_challenge(a_, b_);
        };
        before();
        Cmd one = dop(f.decrypt, b_, output(dop(f.encrypt, a_, kMarked)));
        EXPECT_EQ(dop_status(one), -27);
        EXPECT_EQ(one.get(DOP_OUTPUT, 36), Bytes(36, 0));
        expect_streams_ignore_marker(f, a_, b_, kMarked, before);
    }

    // The receive counter follows the accepted one.
    const Bytes ahead = etm_seal(key(b_), pattern(16), 6, pattern(12));
    EXPECT_EQ(dop_status(dop(0x380, b_, ahead)), 1);
    EXPECT_EQ(dop_status(dop(0x380, b_, ahead)), -24);
    EXPECT_EQ(op(b_)->recv_counter, 7u);
}

// 0x430 wraps binding || data for an allow-listed target, only for an established pairing with
// a live agreement; 0x440 decrypts into an object and never returns the plaintext.
TEST_F(TvkPairOps, HandOverToTargets) {
    muraven::AsApp self(*muraven::parse_uuid(kSelf));
    const Bytes data = pattern(100, 0x61);
    Cmd w = wrap_cmd(0x430, server_, data, 4096, kTarget);
    ASSERT_EQ(dop_status(w), 1);
    ASSERT_EQ(kdf_v2_binding(pair_v2_lookup(server_)), 1);
    const uint8_t* binding = pair_v2_lookup(server_)->binding;
    EXPECT_EQ(opened(output(w)), concat({Bytes(binding, binding + 32), data}));

    const int32_t restored = pair_create(true, kServer, kClient, server_blob_).i32(360);
    const int32_t confirmed = pair_create(true, kServer, "third").i32(360);
    const int32_t peer = pair_create(false, kServer, "third").i32(360);
    ASSERT_EQ(pair_handshake(confirmed, peer).client_finish, 1);  // state 3, not exported
    struct Case {
        const char* name;
        uint32_t code;
        int32_t id;
        uint32_t n, capacity;
        std::string target;
        int32_t status;
    } cases[] = {
        {"restored pairing", 0x430, restored, 10, 4096, kTarget, -260},
        {"state 3", 0x430, confirmed, 10, 4096, kTarget, -260},
        {"not allow-listed", 0x430, server_, 10, 4096, kStranger, -19},
        {"no pairing", 0x430, server_ ^ 0x55, 10, 4096, kTarget, -17},
        {"capacity past the field", 0x430, server_, 10, 8193, kTarget, 0},
        {"capacity too small for the object", 0x430, server_, 10, 20, kTarget, -241},
        {"object cannot fit the field", 0x430, server_, 8192, 8192, kTarget, -19},
        {"target of 64 bytes", 0x430, server_, 10, 4096, std::string(64, 'f'), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(dop_status(wrap_cmd(c.code, c.id, pattern(c.n), c.capacity, c.target)), c.status) << c.name;

    // 0x440: the marked plaintext is taken, the object opens in the target; without room or for
    // a stranger, -19 and nothing in the output.
    struct Rewrap {
        const char* name;
        uint32_t capacity;
        std::string target;
        int32_t status;
    } rewraps[] = {
        {"wrapped", 4096, kTarget, 1},
        {"no room behind the plaintext", 70, kTarget, -19},
        {"not allow-listed", 4096, kStranger, -19},
    };
    for (const Rewrap& r : rewraps) {
        exchange_challenge(a_, b_);
        Cmd c = wrap_cmd(0x440, b_, output(dop(0x450, a_, kMarked)), r.capacity, r.target);
        EXPECT_EQ(dop_status(c), r.status) << r.name;
        if (r.status == 1) {
            EXPECT_EQ(opened(output(c)), kMarked);
            EXPECT_EQ(c.get(DOP_OUTPUT + out_len(c), 4096 - out_len(c)), Bytes(4096 - out_len(c), 0));
        } else {
            EXPECT_EQ(c.get(DOP_OUTPUT, 4096), Bytes(4096, 0)) << r.name;
        }
    }
}

}  // namespace
