// securechannel: the channel data commands between the two ends of a channel handshake: every
// form against the crypto library, one-shot and stream interchangeable, the length limits, the
// replay counter, the wrap marker, the challenges, CBC, and the hand-over to a target.
#include <gtest/gtest.h>
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <openssl/evp.h>
#include <platform/log_capture.h>
#include <tee_internal_api.h>
#include <teeq_ext.h>

#include <cstring>
#include <string>

#include "core/data/dop_cbc.h"
#include "core/store/opstore.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/channel/channel_registry.h"
#include "tests/auth_v1_test.h"
#include "tests/dop_test.h"

namespace {

using namespace tvktest;

const std::string kServer = "watch-server";
const std::string kClient = "phone-client";
const std::string kSelf = "ffffffff-0000-0000-0000-000000000030";
const std::string kTarget = "ffffffff-0000-0000-0000-00000000000f";  // on the allow-list
const std::string kStranger = "ffffffff-0000-0000-0000-0000000000ee";
const Bytes kMarked = concat({Bytes{'4', 'W', 'r', 'A', 'p', '@'}, pattern(40)});

class TvkDop : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        const int32_t s2 = create_cmd(true, kServer, kClient, 12, 12).run().i32(4);
        const int32_t c2 = create_cmd(false, kServer, kClient, 12, 12).run().i32(4);
        ASSERT_EQ(handshake(s2, c2).client_finish, 1);
        const int32_t s1 = create_v1_cmd(true, kServer, kClient).run().i32(4);
        const int32_t c1 = create_v1_cmd(false, kServer, kClient).run().i32(4);
        ASSERT_EQ(handshake_v1(s1, c1).client_finish, 1);
        a_ = reg(0x711, s2);
        b_ = reg(0x711, c2);
        a1_ = reg(0x710, s1);
        b1_ = reg(0x710, c1);
        ASSERT_GT(a_, 0);
        ASSERT_GT(b1_, 0);
        ASSERT_EQ(key(a_), key(b_));
    }
    void TearDown() override {
        opstore_clear_for_testing();
        auth_v1_clear_for_testing();
        auth_v2_clear_for_testing();
        muraven::device::reset();
    }
    static int32_t reg(uint32_t code, int32_t ctx) {
        Cmd c(code, ctx);
        c.word(12, 0x51).word(528, 2).word(16, 7).word(20, 9);
        return c.run().i32(8);
    }
    static op_record* op(int32_t handle) {
        uint8_t* record = nullptr;
        return opstore_find(handle, &record) == 1 ? &reinterpret_cast<chan_record*>(record)->op : nullptr;
    }
    static Bytes key(int32_t handle) { return Bytes(op(handle)->key, op(handle)->key + 32); }
    // The own challenge of `to` given to `from` as its peer challenge, as the channel commands do.
    static void exchange_challenge(int32_t from, int32_t to) {
        Cmd own = Cmd(0x714).word(8, to).word(76, 64).run();
        ASSERT_EQ(own.i32(80), 1);
        ASSERT_EQ(Cmd(0x713).word(8, from).put(12, own.get(12, 64)).word(76, 64).run().i32(80), 1);
    }
    static void set_target(int32_t handle, const std::string& uuid) {
        ASSERT_EQ(Cmd(0x715, handle).put(8, uuid).word(72, static_cast<uint32_t>(uuid.size())).run().i32(76), 1);
    }
    int32_t a_ = 0, b_ = 0, a1_ = 0, b1_ = 0;
    platform::log::Capture quiet_;
};

// Each form made on the device opens with the library under the channel key, and each made with
// the library opens on the device; on both channel kinds (the first kind's 16-byte key is used
// as a 32-byte key whose last 16 bytes are zero).
TEST_F(TvkDop, EveryFormMatchesTheLibrary) {
    for (int32_t h : {a_, a1_}) {
        SCOPED_TRACE(h == a_ ? "kind 2" : "kind 1");
        const Bytes k = key(h);
        if (h == a1_) {
            EXPECT_EQ(slice(k, 16, 16), Bytes(16, 0));
        }
        const Bytes plain = pattern(100);
        const Bytes iv = pattern(16, 0x77);

        Bytes m = output(dop(0x612, h, plain));
        ASSERT_EQ(m.size(), 184u);
        EXPECT_EQ(slice(m, 116, 4), Bytes(4, 0));  // first counter
        EXPECT_EQ(slice(m, 120, 64), hmac_sha512(k, slice(m, 0, 120)));
        EXPECT_EQ(slice(gcm_seal(k, slice(m, 0, 16), {}, slice(m, 16, 100)), 0, 100), plain);
        Cmd in = dop(0x613, h, etm_seal(k, iv, 5, plain));
        EXPECT_EQ(dop_status(in), 1);
        EXPECT_EQ(output(in), plain);

        m = output(dop(0x616, h, plain));
        ASSERT_EQ(m.size(), 196u);
        EXPECT_EQ(slice(m, 16, 64), Bytes(op(h)->peer_challenge, op(h)->peer_challenge + 64));
        bool ok = false;
        EXPECT_EQ(gcm_open(k, slice(m, 0, 16), slice(m, 16, 64), slice(m, 80, 116), &ok), plain);
        EXPECT_TRUE(ok);
        const Bytes block = pattern(64, 0x42);
        in = dop(0x617, h, concat({iv, block, gcm_seal(k, iv, block, plain)}));
        EXPECT_EQ(output(in), plain);
        EXPECT_EQ(Bytes(op(h)->peer_challenge, op(h)->peer_challenge + 64), block);

        Cmd own = Cmd(0x714).word(8, h).word(76, 64).run();
        ASSERT_EQ(Cmd(0x713).word(8, h).put(12, own.get(12, 64)).word(76, 64).run().i32(80), 1);
        m = output(dop(0x614, h, plain));
        ASSERT_EQ(m.size(), 132u);
        EXPECT_EQ(gcm_open(k, slice(m, 0, 16), own.get(12, 64), slice(m, 16, 116), &ok), plain);
        EXPECT_TRUE(ok);
        in = dop(0x615, h, concat({iv, gcm_seal(k, iv, own.get(12, 64), plain)}));
        EXPECT_EQ(output(in), plain);
    }
}

// Each form crosses from one end to the other as one-shot or stream, in both directions, and a
// stream's pieces may be cut anywhere.
TEST_F(TvkDop, OneShotAndStreamAreInterchangeable) {
    for (const FormCodes& f : {kChannelEtm, kChannelFresh, kChannelChallenge}) {
        SCOPED_TRACE(f.name);
        for (auto [from, to] : {std::pair{a_, b_}, std::pair{b_, a_}}) {
            expect_interchangeable(f, from, to, pattern(20000, 3), [&] {
                if (f.encrypt == 0x614) exchange_challenge(from, to);
            });
        }
    }
}

TEST_F(TvkDop, LengthLimitsKeepResultsInsideTheOutputField) {
    struct Case {
        uint32_t code;
        uint32_t n;
        int32_t status;
        uint32_t produced;
        bool stream;  // an encrypt init first
    } cases[] = {
        {0x616, 8080, 1, 8176, false}, {0x616, 8081, -503, 0, false}, {0x616, 8096, -503, 0, false},
        {0x616, 8097, 0, 0, false},    {0x612, 0, 1, 84, false},      {0x612, 8108, 1, 8192, false},
        {0x612, 8109, 0, 0, false},    {0x614, 8160, 1, 8192, false}, {0x614, 8161, 0, 0, false},
        {0x614, 0, 0, 0, false},       {0x610, 8191, 1, 8192, false}, {0x610, 8192, 0, 0, false},
        {0x61C, 8176, 1, 8192, true},  {0x61C, 8177, 0, 0, true},     {0x628, 8124, 1, 8192, true},
        {0x628, 8125, 0, 0, true},     {0x622, 8176, 1, 8192, true},  {0x61B, 8192, 1, 8192, true},
        {0x61B, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << std::dec << " with " << c.n);
        if (c.stream) {
            ASSERT_EQ(dop_status(Cmd(c.code == 0x628 ? 0x626 : c.code == 0x622 ? 0x620 : 0x61A, a_).run()), 1);
        }
        Cmd r = dop(c.code, a_, pattern(c.n));
        EXPECT_EQ(dop_status(r), c.status);
        if (c.status == 1) {
            EXPECT_EQ(out_len(r), c.produced);
        }
    }
    // Input words beyond the input field are refused before anything is read.
    for (uint32_t code : {0x613u, 0x615u, 0x617u, 0x611u, 0x62Eu}) {
        Cmd c(code, a_);
        c.word(DOP_INPUT_LEN, 8208).word(DOP_OUTPUT_LEN, 8192).run();
        EXPECT_EQ(dop_status(c), 0) << std::hex << code;
    }
}

// The receive counter follows the accepted counter: a gap is accepted once, a repeat refused;
// a changed tag leaves it alone; a final without ciphertext is refused after its counter passed.
TEST_F(TvkDop, ReplayAndTruncationTable) {
    const Bytes k = key(b_);
    const Bytes plain = pattern(50);
    const Bytes ahead = etm_seal(k, pattern(16, 9), 3, plain);
    EXPECT_EQ(dop_status(dop(0x613, b_, ahead)), 1);
    EXPECT_EQ(op(b_)->recv_counter, 4u);
    EXPECT_EQ(dop_status(dop(0x613, b_, ahead)), -24);
    Bytes forged = etm_seal(k, pattern(16, 9), 4, plain);
    forged.back() ^= 1;
    EXPECT_EQ(dop_status(dop(0x613, b_, forged)), -6);
    EXPECT_EQ(op(b_)->recv_counter, 4u);
    EXPECT_EQ(dop_status(dop(0x613, b_, etm_seal(k, pattern(16, 9), 0xFFFFFFFFu, plain))), -24);
    for (uint32_t n : {0u, 64u, 65u, 83u}) EXPECT_EQ(dop_status(dop(0x613, b_, pattern(n))), -503) << n;
    EXPECT_EQ(op(b_)->recv_counter, 4u);

    // Streamed finals: counter and MAC alone (68 bytes) pass both checks and then fail.
    const Bytes iv = pattern(16, 4);
    Bytes bare = concat({iv, Bytes{4, 0, 0, 0}});
    bare = concat({bare, hmac_sha512(k, bare)});
    struct Final {
        Bytes piece;
        int32_t status;
        uint32_t counter_after;
    } finals[] = {
        {slice(bare, 16, 68), -16, 5},
        {pattern(64), -19, 5},
        {pattern(65), -503, 5},
        {pattern(67), -503, 5},
    };
    for (const Final& f : finals) {
        ASSERT_EQ(dop_status(Cmd(0x629, b_).put(DOP_INPUT, iv).run()), 1);
        EXPECT_EQ(dop_status(dop(0x62B, b_, f.piece)), f.status) << f.piece.size();
        EXPECT_EQ(op(b_)->recv_counter, f.counter_after) << f.piece.size();
    }
}

// A plaintext that begins with the wrap marker leaves a one-shot decryption only wrapped: it is
// refused with a zeroed output once its tag checked, and the re-wrap commands take it.
TEST_F(TvkDop, MarkedPlaintextLeavesOneShotDecryptionsOnlyWrapped) {
    muraven::AsApp as(*muraven::parse_uuid(kSelf));
    set_target(b_, kTarget);
    for (const FormCodes& f : {kChannelEtm, kChannelFresh, kChannelChallenge}) {
        SCOPED_TRACE(f.name);
        if (f.encrypt == 0x614) exchange_challenge(a_, b_);
        Cmd one = dop(f.decrypt, b_, output(dop(f.encrypt, a_, kMarked)));
        EXPECT_EQ(dop_status(one), -27);
        EXPECT_EQ(one.get(DOP_OUTPUT, 64), Bytes(64, 0));
    }
    exchange_challenge(a_, b_);
    Cmd aad = dop(0x62C, b_, output(dop(0x614, a_, kMarked)), 4096);
    EXPECT_EQ(dop_status(aad), 1);
    Cmd carried = dop(0x62D, b_, output(dop(0x616, a_, kMarked)), 4096);
    EXPECT_EQ(dop_status(carried), 1);
}

// Decrypting streams release plaintext before the final checks it, so they do not look at the
// marker: an honest marked stream is accepted, and an altered one decrypts like any other.
TEST_F(TvkDop, DecryptingStreamsDoNotLookAtTheMarker) {
    for (const FormCodes& f : {kChannelEtm, kChannelFresh, kChannelChallenge}) {
        SCOPED_TRACE(f.name);
        expect_streams_ignore_marker(f, a_, b_, kMarked, [&] {
            if (f.encrypt == 0x614) exchange_challenge(a_, b_);
        });
        EXPECT_EQ(op(b_)->cipher_ctx, nullptr);
    }
}

// Each challenge authenticates one message: after use its bytes are zero, its length stays.
TEST_F(TvkDop, ChallengesAreUsedOnce) {
    exchange_challenge(a_, b_);
    const Bytes first = output(dop(0x614, a_, pattern(10)));
    EXPECT_EQ(Bytes(op(a_)->peer_challenge, op(a_)->peer_challenge + 64), Bytes(64, 0));
    EXPECT_EQ(op(a_)->peer_challenge_len, 64u);
    EXPECT_EQ(output(dop(0x615, b_, first)), pattern(10));
    // Both sides now hold zeros of the same length: a second message authenticates those.
    EXPECT_EQ(dop_status(dop(0x615, b_, output(dop(0x614, a_, pattern(10))))), 1);
    bool ok = false;
    const Bytes m = output(dop(0x614, a_, pattern(10)));
    gcm_open(key(a_), slice(m, 0, 16), Bytes(64, 0), slice(m, 16, 26), &ok);
    EXPECT_TRUE(ok);
    // A failed decryption uses the own challenge all the same; a refused length does not.
    exchange_challenge(a_, b_);
    EXPECT_EQ(dop_status(dop(0x615, b_, pattern(20))), -16);
    EXPECT_EQ(Bytes(op(b_)->own_challenge, op(b_)->own_challenge + 64), Bytes(64, 0));
    exchange_challenge(a_, b_);
    EXPECT_EQ(dop_status(dop(0x615, b_, pattern(15))), 0);
    EXPECT_NE(Bytes(op(b_)->own_challenge, op(b_)->own_challenge + 64), Bytes(64, 0));
    // The streamed form uses them at its final.
    exchange_challenge(a_, b_);
    const Bytes s = stream_encrypt(kChannelChallenge, a_, pattern(100), 50);
    EXPECT_EQ(Bytes(op(a_)->peer_challenge, op(a_)->peer_challenge + 64), Bytes(64, 0));
    int32_t last = 0;
    EXPECT_EQ(stream_decrypt(kChannelChallenge, b_, s, 40, &last), pattern(100));
    EXPECT_EQ(Bytes(op(b_)->own_challenge, op(b_)->own_challenge + 64), Bytes(64, 0));
}

TEST_F(TvkDop, IdleStreamsAndUnknownHandles) {
    EXPECT_EQ(dop_status(dop(0x624, a_, pattern(5))), 0);
    EXPECT_EQ(dop_status(dop(0x61E, a_, pattern(5))), -15);
    EXPECT_EQ(dop_status(dop(0x62A, a_, pattern(5))), -23);
    EXPECT_EQ(dop_status(dop(0x627, a_, pattern(5))), -15);
    for (uint32_t code = 0x610; code <= 0x62D; ++code) {
        Cmd c = Cmd(code, a_ ^ 0x5A5A).put(DOP_INPUT, pattern(200)).word(DOP_INPUT_LEN, 112).word(DOP_OUTPUT_LEN, 4096);
        EXPECT_EQ(dop_status(c.run()), code == 0x62C ? -261 : -18) << std::hex << code;
    }
}

// A final ends its stream even when it is refused (too long, empty, too short): the update after
// it finds the channel idle, as it does without an init.
TEST_F(TvkDop, RefusedFinalEndsTheStream) {
    struct Case {
        uint32_t init, final_code, update;
        uint32_t n;            // the final's input length
        int32_t final_status;  // of the refused final
        int32_t idle_status;   // of the update behind it
    } cases[] = {
        {0x61A, 0x61C, 0x61B, 8177, 0, -15},   {0x61A, 0x61C, 0x61B, 0, 0, -15},
        {0x620, 0x622, 0x621, 8177, 0, -15},   {0x626, 0x628, 0x627, 8125, 0, -15},
        {0x61D, 0x61F, 0x61E, 8193, 0, -15},   {0x61D, 0x61F, 0x61E, 15, -16, -15},
        {0x623, 0x625, 0x624, 15, 0, 0},       {0x629, 0x62B, 0x62A, 64, -19, -23},
        {0x629, 0x62B, 0x62A, 67, -503, -23},  {0x629, 0x62B, 0x62A, 0, 0, -23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.final_code << std::dec << " with " << c.n);
        ASSERT_EQ(dop_status(Cmd(c.init, a_).put(DOP_INPUT, pattern(80)).run()), 1);
        ASSERT_EQ(dop_status(dop(c.update, a_, pattern(32))), 1);
        Cmd fin = Cmd(c.final_code, a_).put(DOP_INPUT, pattern(c.n < 8192 ? c.n : 8192));
        fin.word(DOP_INPUT_LEN, c.n).word(DOP_OUTPUT_LEN, 8192).run();
        EXPECT_EQ(dop_status(fin), c.final_status);
        EXPECT_EQ(dop_status(dop(c.update, a_, pattern(32))), c.idle_status);
        EXPECT_EQ(op(a_)->cipher_ctx, nullptr);
        EXPECT_EQ(op(a_)->hmac_state, nullptr);
    }
}

// The CBC key is the build's (its setting, or the key made for this build folder), never zero.
TEST_F(TvkDop, CbcKeyIsTheBuildsAndNotZero) {
    const std::string hex = TVK_BUILD_CBC_KEY;
    ASSERT_EQ(hex.size(), 32u);
    Bytes build(16);
    for (size_t i = 0; i < 16; ++i)
        build[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    EXPECT_EQ(Bytes(tvk_cbc_key, tvk_cbc_key + 16), build);
    EXPECT_NE(build, Bytes(16, 0));
}

// CBC under the configured key with the channel key's first 16 bytes as IV, or the caller's IV
// with the chaining block coming back; padding checked on the way in.
TEST_F(TvkDop, CbcWithTheChainingBlock) {
    const Bytes k = key(a_);
    auto cbc = [&](const Bytes& iv, const Bytes& plain) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        Bytes out(plain.size() + 16);
        int n = 0, tail = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, tvk_cbc_key, iv.data());
        EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(n + tail);
        return out;
    };
    for (uint32_t n : {1u, 15u, 16u, 17u, 1000u}) {
        Cmd e = dop(0x610, a_, pattern(n));
        ASSERT_EQ(dop_status(e), 1);
        EXPECT_EQ(output(e), cbc(slice(k, 0, 16), pattern(n))) << n;
        EXPECT_EQ(e.get(DOP_IV, 16), slice(output(e), out_len(e) - 16, 16));
        Cmd d = dop(0x611, b_, output(e));
        EXPECT_EQ(output(d), pattern(n));
    }
    // A chain: the IV field of one 0x618 feeds the next, and the pieces decrypt in the same chain.
    Cmd first = Cmd(0x618, a_).put(DOP_INPUT, pattern(40)).word(DOP_INPUT_LEN, 40).word(DOP_OUTPUT_LEN, 8192).put(DOP_IV, pattern(16, 2)).run();
    Cmd second = Cmd(0x618, a_).put(DOP_INPUT, pattern(40)).word(DOP_INPUT_LEN, 40).word(DOP_OUTPUT_LEN, 8192).put(DOP_IV, first.get(DOP_IV, 16)).run();
    EXPECT_EQ(output(second), cbc(slice(output(first), 32, 16), pattern(40)));
    Cmd back = Cmd(0x619, b_).put(DOP_INPUT, output(second)).word(DOP_INPUT_LEN, 48).word(DOP_OUTPUT_LEN, 8192).put(DOP_IV, first.get(DOP_IV, 16)).run();
    EXPECT_EQ(output(back), pattern(40));

    struct Pad {
        const char* name;
        Bytes tail;  // the last plaintext bytes before encryption, without further padding
        int32_t status;
    } pads[] = {
        {"last byte 0", Bytes{5, 5, 5, 0}, -211},
        {"last byte 17", Bytes{17, 17, 17, 17}, -211},
        {"bytes before the count differ", Bytes{3, 4, 3, 3}, -211},
        {"count 4, four equal bytes", Bytes{9, 4, 4, 4, 4}, 1},
    };
    for (const Pad& p : pads) {
        Bytes block = concat({pattern(32 - p.tail.size(), 0x30), p.tail});
        Bytes ct = cbc(slice(k, 0, 16), block);
        ct.resize(32);  // without the library's own padding block
        Cmd d = dop(0x611, a_, ct);
        EXPECT_EQ(dop_status(d), p.status) << p.name;
        if (p.status != 1) {
            EXPECT_EQ(d.get(DOP_OUTPUT, 32), Bytes(32, 0)) << p.name;
        }
    }
    for (uint32_t n : {0u, 15u, 17u}) EXPECT_EQ(dop_status(dop(0x611, a_, pattern(n))), 0) << n;
}

// The basic CBC operations: the flag-0 ciphertext without the 8,192-byte limit, the capacity
// checked against the padded or input length, and no chaining block anywhere.
TEST_F(TvkDop, CbcBasicBeyondTheField) {
    for (uint32_t n : {1u, 40u, 20000u}) {
        const Bytes plain = pattern(n);
        const uint32_t padded = (n / 16 + 1) * 16;
        Bytes ct(padded + 16, 0xCC);
        uint32_t capacity = padded - 1;
        EXPECT_EQ(dop_cbc_encrypt_basic(a_, plain.data(), n, ct.data(), &capacity), 0) << n;
        capacity = padded;
        ASSERT_EQ(dop_cbc_encrypt_basic(a_, plain.data(), n, ct.data(), &capacity), 1) << n;
        EXPECT_EQ(capacity, padded);
        EXPECT_EQ(ct[padded], 0xCC) << "nothing past the padded length";
        ct.resize(padded);
        if (n < DOP_DATA_SIZE) {
            EXPECT_EQ(ct, output(dop(0x610, a_, plain))) << n;
        }
        Bytes back(padded);
        uint32_t back_len = padded - 1;
        EXPECT_EQ(dop_cbc_decrypt_basic(b_, ct.data(), padded, back.data(), &back_len), 0) << n;
        back_len = padded;
        ASSERT_EQ(dop_cbc_decrypt_basic(b_, ct.data(), padded, back.data(), &back_len), 1) << n;
        back.resize(back_len);
        EXPECT_EQ(back, plain);
    }
    uint8_t out[32];
    uint32_t len = sizeof out;
    EXPECT_EQ(dop_cbc_encrypt_basic(0x7F7F7F7F, out, 1, out, &len), -18);
    EXPECT_EQ(dop_cbc_decrypt_basic(a_, out, 17, out, &len), 0);
}

// The re-wrap commands hand the plaintext to the channel's target only; the object opens there,
// names this application as its creator, and nothing of the plaintext stays in the output.
TEST_F(TvkDop, RewrapForTheChannelTarget) {
    const Bytes secret = pattern(300, 0x21);
    auto opened = [](const Bytes& object) { return open_as_target(kTarget, object); };
    muraven::AsApp self(*muraven::parse_uuid(kSelf));
    // No target yet, then a target off the allow-list.
    exchange_challenge(a_, b_);
    EXPECT_EQ(dop_status(dop(0x62C, b_, output(dop(0x614, a_, secret)), 4096)), -119);
    set_target(b_, kStranger);
    exchange_challenge(a_, b_);
    Cmd refused = dop(0x62C, b_, output(dop(0x614, a_, secret)), 4096);
    EXPECT_EQ(dop_status(refused), -19);
    EXPECT_EQ(refused.get(DOP_OUTPUT, 4096), Bytes(4096, 0));
    Cmd refused2 = dop(0x62D, b_, output(dop(0x616, a_, secret)), 4096);
    EXPECT_EQ(dop_status(refused2), -118);
    EXPECT_EQ(refused2.get(DOP_OUTPUT, 4096), Bytes(4096, 0));

    set_target(b_, kTarget);
    exchange_challenge(a_, b_);
    // No room for the object behind the plaintext (P must stay below K - P).
    EXPECT_EQ(dop_status(dop(0x62C, b_, output(dop(0x614, a_, secret)), 600)), -19);
    exchange_challenge(a_, b_);
    Cmd aad = dop(0x62C, b_, output(dop(0x614, a_, secret)), 4096);
    ASSERT_EQ(dop_status(aad), 1);
    EXPECT_EQ(opened(output(aad)), secret);
    EXPECT_EQ(aad.get(DOP_OUTPUT + out_len(aad), 4096 - out_len(aad)), Bytes(4096 - out_len(aad), 0));
    Cmd carried = dop(0x62D, b_, output(dop(0x616, a_, secret)), 4096);
    ASSERT_EQ(dop_status(carried), 1);
    EXPECT_EQ(opened(output(carried)), secret);

    // 0x62E needs no channel, only an allow-listed name.
    for (const std::string& name : {kTarget, kStranger}) {
        Cmd w = Cmd(0x62E, 0).put(DOP_INPUT, secret).word(DOP_INPUT_LEN, 300).word(DOP_OUTPUT_LEN, 4096)
                    .put(DOP_TARGET, name).word(DOP_TARGET_LEN, 36).run();
        EXPECT_EQ(dop_status(w), name == kTarget ? 1 : -19);
        if (name == kTarget) {
            EXPECT_EQ(opened(output(w)), secret);
        }
    }
}

}  // namespace
