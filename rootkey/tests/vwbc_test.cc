// The white-box block cipher engine and its provisioning wrappers. With identity tables and
// zero masks the engine is plain AES-128-CBC, which the openssl command line checks; with the
// generated codec and contexts, an independent peer (tests/prov_peer.py) undoes what the engine
// encrypts and encrypts what it decrypts.
#include "VWBCLibrary_src/vwbc.h"
#include "VWBCLibrary_src/vwbc_prov.h"
#include "common/rk_errors.h"
#include "rk_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using rktest::Bytes;

// One fixed IV goes to the engine as bytes and to openssl and the peer as hex, so their outputs
// can be compared byte for byte.
const Bytes kIv = rktest::hex("000102030405060708090a0b0c0d0e0f");

// The bytes run 3, 10, 17 and so on modulo 256, and because 7 is odd none repeats within 256
// positions. The result depends on the length alone, so a later loop can rebuild a message instead
// of keeping it.
Bytes pattern(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Every row the identity, every mask zero: the engine's substitutions vanish.
struct PlainAes {
    uint8_t table[VWBC_TABLE_SIZE];
    uint8_t check[VWBC_BLOCK_SIZE];
    // Value initialisation gives the zero masks. Contexts hold a pointer to this member, so a
    // PlainAes must outlive each context it has loaded.
    VwbcCodec codec{};
    PlainAes() {
        // The cast keeps the low byte of the index, so the values start again at 0 every 256
        // entries: entry 261 holds 5.
        for (size_t i = 0; i < sizeof table; ++i) table[i] = static_cast<uint8_t>(i);
        // The check vector is computed from the finished table. Taken before the loop it would not
        // match, and vwbc_load_ctx refuses a table whose check fails.
        vwbc_table_check(table, check);
    }
    // The order is tables, codec, key, so vwbc_init already runs with the zero codec in place. One
    // table serves both directions because the identity is its own inverse. The ASSERT macros need
    // a void function, and a failure returns from load alone, not from the calling test.
    void load(vwbc_ctx* ctx, uint32_t mode, const char* keyText) {
        ASSERT_EQ(vwbc_load_ctx(ctx, table, check, table, check), VWBC_OK);
        ctx->codec = &codec;
        ASSERT_EQ(vwbc_init(ctx, keyText, mode), VWBC_OK);
    }
};

constexpr const char* kKeyText = "0123456789ABCDEF0123";  // only the first 16 characters count
const std::string kKeyHex = "30313233343536373839414243444546";  // their ASCII codes

TEST(Vwbc, PlainTablesEqualOpensslAes128CbcBothWays) {
    PlainAes plain;
    rktest::ScratchDir dir;
    // The lengths cover less than a block, one byte short of a block, one full block, a partial
    // block after full ones, and several full blocks.
    for (size_t length : {1u, 15u, 16u, 33u, 64u}) {
        SCOPED_TRACE(length);
        Bytes message = pattern(length);
        vwbc_ctx ctx;
        plain.load(&ctx, VWBC_MODE_ENCRYPT, kKeyText);
        Bytes ours(length + 16);
        int produced = 0;
        ASSERT_EQ(vwbc_encrypt(&ctx, kIv.data(), message.data(), ours.data(), static_cast<int>(length), &produced),
                  VWBC_OK);
        // Padding adds between 1 and 16 bytes, so a full block gains another: 15 gives 16, 16
        // gives 32 and 33 gives 48.
        ASSERT_EQ(produced, static_cast<int>(length - length % 16 + 16));
        ours.resize(static_cast<size_t>(produced));

        dir.write("plain", message);
        // openssl enc applies the same padding by default, so the file comparison covers the
        // padding bytes as well as the cipher.
        std::string openssl = "openssl enc -aes-128-cbc -K " + kKeyHex + " -iv " + rktest::to_hex(kIv);
        ASSERT_TRUE(rktest::run(openssl + " -in " + dir.path("plain") + " -out " + dir.path("theirs")));
        EXPECT_EQ(dir.read("theirs"), ours);

        // The same context is loaded again from the start for the other direction, because the
        // mode is fixed by vwbc_init.
        plain.load(&ctx, VWBC_MODE_DECRYPT, kKeyText);
        Bytes back(ours.size());
        // produced is passed by value as the input length and by address as the output length. The
        // value is copied at the call, so the engine may overwrite the variable.
        ASSERT_EQ(vwbc_decrypt(&ctx, kIv.data(), ours.data(), back.data(), produced, &produced), VWBC_OK);
        back.resize(static_cast<size_t>(produced));
        EXPECT_EQ(back, message);
    }
}

TEST(Vwbc, PaddingIsCheckedWholeAfterDecryption) {
    PlainAes plain;
    rktest::ScratchDir dir;
    struct Case {
        const char* lastBlock;
        int result;
        int length;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e01", VWBC_OK, 31},
        {"10101010101010101010101010101010", VWBC_OK, 16},
        {"000102030405060708090a0b0c0d0e00", VWBC_ERR_PADDING, 0},  // 0 is no padding length
        {"000102030405060708090a0b0c0d0e11", VWBC_ERR_PADDING, 0},  // 17 is longer than a block
        {"000102030405060708090a0b0c0d0303", VWBC_ERR_PADDING, 0},  // one of the three bytes differs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastBlock);
        // The 32 hex digits make one block of 0xAA bytes before the crafted block, 32 bytes in
        // all. A last byte of 01 thus leaves 31 bytes, and a whole block of 0x10 leaves 16.
        dir.write("plain", rktest::hex(std::string(32, 'a') + c.lastBlock));
        // With -nopad openssl encrypts the crafted tail as it stands. Default padding would add a
        // valid block behind it, and the bad endings would never be the last block.
        ASSERT_TRUE(rktest::run("openssl enc -aes-128-cbc -nopad -K " + kKeyHex + " -iv " + rktest::to_hex(kIv) +
                                " -in " + dir.path("plain") + " -out " + dir.path("cipher")));
        Bytes cipher = dir.read("cipher");
        vwbc_ctx ctx;
        plain.load(&ctx, VWBC_MODE_DECRYPT, kKeyText);
        Bytes out(cipher.size());
        int produced = 0;
        EXPECT_EQ(vwbc_decrypt(&ctx, kIv.data(), cipher.data(), out.data(), 32, &produced), c.result);
        if (c.result == VWBC_OK) {
            EXPECT_EQ(produced, c.length);
        }
    }
}

TEST(Vwbc, EngineCodesForMissingArgumentsModesAndLengths) {
    PlainAes plain;
    vwbc_ctx enc, dec, blank;
    plain.load(&enc, VWBC_MODE_ENCRYPT, kKeyText);
    plain.load(&dec, VWBC_MODE_DECRYPT, kKeyText);
    // blank is zeroed by hand because it does not go through plain.load. The checks on its mode
    // and table pointers further down start from these zeros.
    std::memset(&blank, 0, sizeof blank);
    uint8_t in[48] = {}, out[64];
    int n = 0;
    // Each call spoils one argument and keeps the others usable, so the code returned belongs to
    // that argument.
    EXPECT_EQ(vwbc_encrypt(nullptr, kIv.data(), in, out, 16, &n), VWBC_ERR_CTX);
    EXPECT_EQ(vwbc_encrypt(&enc, nullptr, in, out, 16, &n), VWBC_ERR_IV);
    EXPECT_EQ(vwbc_encrypt(&enc, kIv.data(), nullptr, out, 16, &n), VWBC_ERR_INPUT);
    EXPECT_EQ(vwbc_encrypt(&enc, kIv.data(), in, nullptr, 16, &n), VWBC_ERR_OUTPUT);
    EXPECT_EQ(vwbc_encrypt(&enc, kIv.data(), in, out, 16, nullptr), VWBC_ERR_OUTPUT_LENGTH);
    EXPECT_EQ(vwbc_encrypt(&dec, kIv.data(), in, out, 16, &n), VWBC_ERR_MODE);
    EXPECT_EQ(vwbc_encrypt(&enc, kIv.data(), in, out, 0, &n), VWBC_ERR_LENGTH);
    // The engine takes the length as a signed int, so a negative value can arrive and must be
    // refused, even when it is a multiple of 16.
    EXPECT_EQ(vwbc_encrypt(&enc, kIv.data(), in, out, -16, &n), VWBC_ERR_LENGTH);
    EXPECT_EQ(vwbc_decrypt(&enc, kIv.data(), in, out, 16, &n), VWBC_ERR_MODE);
    // Ciphertext comes in whole blocks, and 40 is two and a half. The input array has 48 bytes, so
    // the length is wrong but still inside the buffer.
    EXPECT_EQ(vwbc_decrypt(&dec, kIv.data(), in, out, 40, &n), VWBC_ERR_LENGTH);
    EXPECT_EQ(vwbc_decrypt(&dec, kIv.data(), in, out, 0, &n), VWBC_ERR_LENGTH);

    EXPECT_EQ(vwbc_load_ctx(nullptr, plain.table, plain.check, nullptr, nullptr), VWBC_ERR_CTX);
    // A load for decryption only leaves encryption unset, and the other way round.
    EXPECT_EQ(vwbc_load_ctx(&blank, nullptr, nullptr, plain.table, plain.check), VWBC_OK);
    EXPECT_EQ(vwbc_init(&blank, kKeyText, VWBC_MODE_ENCRYPT), VWBC_ERR_MODE);
    EXPECT_EQ(vwbc_load_ctx(&blank, plain.table, plain.check, nullptr, nullptr), VWBC_OK);
    // The load before last had set the decryption table. The mode error here shows that a load
    // replaces both directions and that a null table clears its side.
    EXPECT_EQ(vwbc_init(&blank, kKeyText, VWBC_MODE_DECRYPT), VWBC_ERR_MODE);
    EXPECT_EQ(vwbc_init(&blank, kKeyText, 3), VWBC_ERR_MODE);
    EXPECT_EQ(vwbc_init(nullptr, kKeyText, VWBC_MODE_ENCRYPT), VWBC_ERR_CTX);
    EXPECT_EQ(vwbc_init(&blank, "0123456789ABCDE", VWBC_MODE_ENCRYPT), VWBC_ERR_PADDING);  // 15 characters
    // None of the refused vwbc_init calls above may leave a mode behind in the context.
    EXPECT_EQ(blank.mode, 0u);
    // A table that fails its check is not taken.
    uint8_t wrong[VWBC_BLOCK_SIZE] = {};
    // The encryption table was set by an earlier successful load, so the null pointer checked next
    // shows that a failed load also drops the table that was there.
    EXPECT_EQ(vwbc_load_ctx(&blank, plain.table, wrong, nullptr, nullptr), VWBC_ERR_NO_TABLE);
    EXPECT_EQ(blank.encryptTable, nullptr);
    EXPECT_EQ(vwbc_load_ctx(&blank, nullptr, nullptr, plain.table, wrong), VWBC_ERR_NO_TABLE);
    EXPECT_EQ(blank.decryptTable, nullptr);
}

// The provisioning wrappers over the build's contexts (the generated test contexts by default).
TEST(VwbcProv, WrapperCodesAndLengths) {
    Bytes in = pattern(64), out(32761 + 32);
    size_t length = 0;
    EXPECT_EQ(vwbcProvEncrypt(in.data(), 32, out.data(), &length, kIv.data(), &vwbcCsrContext), RK_OK);
    // 32 is a whole number of blocks, so a full block of padding follows: 32 + 16 = 48.
    EXPECT_EQ(length, 48u);
    // 13007 is the wrappers' answer to a length the engine refuses: zero in either direction, or a
    // partial block when decrypting.
    EXPECT_EQ(vwbcProvEncrypt(in.data(), 0, out.data(), &length, kIv.data(), &vwbcCsrContext), 13007);
    EXPECT_EQ(vwbcProvDecrypt(in.data(), 40, out.data(), &length, kIv.data(), &vwbcKeyboxContext), 13007);
    EXPECT_EQ(vwbcProvDecrypt(in.data(), 0, out.data(), &length, kIv.data(), &vwbcKeyboxContext), 13007);
    // A context without a table loads nothing.
    const vwbcKeyContext empty = {};
    EXPECT_EQ(vwbcProvDecrypt(in.data(), 32, out.data(), &length, kIv.data(), &empty), 13011);
    // 32761 is 2047 blocks and 9 bytes. Decryption answers with the argument error and not the
    // 13007 that 40 gave, so the upper limit is checked before the block size. The output buffer
    // has room for this length plus padding.
    Bytes big(32761);
    EXPECT_EQ(vwbcProvEncrypt(big.data(), big.size(), out.data(), &length, kIv.data(), &vwbcCsrContext),
              RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vwbcProvDecrypt(big.data(), big.size(), out.data(), &length, kIv.data(), &vwbcKeyboxContext),
              RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vwbcProvEncrypt(in.data(), 32, out.data(), &length, kIv.data(), nullptr), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vwbcProvEncrypt(in.data(), 32, out.data(), &length, nullptr, &vwbcCsrContext), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vwbcProvDecrypt(nullptr, 32, out.data(), &length, kIv.data(), &vwbcKeyboxContext),
              RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(vwbcProvDecrypt(in.data(), 32, out.data(), nullptr, kIv.data(), &vwbcKeyboxContext),
              RK_ERR_INVALID_ARGUMENT);
}

TEST(VwbcProv, AlteredTableByteFailsAtLoad) {
    for (const vwbcKeyContext* context : {&vwbcCsrContext, &vwbcKeyboxContext, &vwbcKeyboxPreviousContext}) {
        std::vector<uint8_t> table(context->table, context->table + VWBC_TABLE_SIZE);
        // One flipped bit is enough, because the altered context keeps the check vector of the
        // original table.
        table[1234] ^= 0x01;
        // The context only points at the copied table, so it must not be used after the vector
        // goes out of scope at the end of the iteration.
        const vwbcKeyContext altered = {context->keyText, table.data(), context->check};
        Bytes in(32), out(64);
        size_t length = 0;
        // Both wrappers are tried with each context, whichever direction it serves elsewhere,
        // because the refusal comes from loading the table and not from the cipher.
        EXPECT_EQ(vwbcProvEncrypt(in.data(), 32, out.data(), &length, kIv.data(), &altered), 13011);
        EXPECT_EQ(vwbcProvDecrypt(in.data(), 32, out.data(), &length, kIv.data(), &altered), 13011);
    }
}

#if ROOTKEY_VWBC_CONTEXTS_ARE_TEST
// The peer decrypts what the engine encrypts and encrypts what it decrypts, for every length
// class and each context; the substitutions are what make the two differ from plain AES.
TEST(VwbcProv, IndependentPeerAgreesWithTheEngine) {
    rktest::ScratchDir dir;
    const std::string peer = std::string("python3 ") + ROOTKEY_PROV_PEER;
    const std::string iv = rktest::to_hex(kIv);
    // The lengths are a single byte, one block, two blocks, one byte short of three blocks, and a
    // long message. Keep 32 in the list: the comparison with plain AES at the end reads message32
    // and cipher32.
    const size_t lengths[] = {1, 16, 32, 47, 300};
    const char* const keyboxes[] = {"keybox_current", "keybox_previous"};
    // One peer run for every length: what the engine encrypted goes back, keyboxes come in.
    std::string jobs;
    for (size_t length : lengths) {
        std::string n = std::to_string(length);
        Bytes message = pattern(length);
        Bytes cipher(length + 32);
        size_t produced = 0;
        ASSERT_EQ(vwbcProvEncrypt(message.data(), length, cipher.data(), &produced, kIv.data(), &vwbcCsrContext),
                  RK_OK);
        cipher.resize(produced);
        // The length in each file name ties the engine's output, the job lines and the later reads
        // together, so the second loop can find its files without any stored state.
        dir.write("cipher" + n, cipher);
        dir.write("message" + n, message);
        // A job is one line holding the operation, the context name, the IV, the input file and
        // the output file. Nothing runs until the whole list has been written and handed to the
        // peer.
        jobs += "wb-decrypt csr " + iv + " " + dir.path("cipher" + n) + " " + dir.path("opened" + n) + "\n";
        for (const char* name : keyboxes) {
            jobs += std::string("wb-encrypt ") + name + " " + iv + " " + dir.path("message" + n) + " " +
                    dir.path(std::string(name) + n) + "\n";
        }
    }
    dir.write("jobs", rktest::text_bytes(jobs));
    ASSERT_TRUE(rktest::run(peer + " batch " + dir.path("jobs")));

    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        std::string n = std::to_string(length);
        EXPECT_EQ(dir.read("opened" + n), pattern(length));
        for (const char* name : keyboxes) {
            // Any name other than keybox_current selects the previous context, so a further keybox
            // name needs its own branch here.
            const vwbcKeyContext* context =
                std::string(name) == "keybox_current" ? &vwbcKeyboxContext : &vwbcKeyboxPreviousContext;
            Bytes boxed = dir.read(name + n);
            Bytes back(boxed.size());
            size_t produced = 0;
            ASSERT_EQ(vwbcProvDecrypt(boxed.data(), boxed.size(), back.data(), &produced, kIv.data(), context),
                      RK_OK)
                << name;
            back.resize(produced);
            EXPECT_EQ(back, pattern(length)) << name;
        }
    }
    // Plain AES under the same key gives something else: the substitutions are in force.
    ASSERT_TRUE(rktest::run("openssl enc -aes-128-cbc -K " +
                            rktest::to_hex(rktest::text_bytes(std::string(vwbcCsrContext.keyText, 16))) + " -iv " +
                            iv + " -in " + dir.path("message32") + " -out " + dir.path("aes32")));
    // Key, IV, message and padding are the same on both sides, so only the table and codec
    // substitutions can make the files differ.
    EXPECT_NE(dir.read("aes32"), dir.read("cipher32"));
}

TEST(VwbcProv, IndependentTableCheckReproducesTheCheckVectors) {
    // The peer recomputes the check vectors on its own; the loop below then holds the engine's
    // vwbc_table_check to the same stored vectors. Together they tie both implementations to one
    // result.
    EXPECT_TRUE(rktest::run(std::string("python3 ") + ROOTKEY_PROV_PEER + " check-tables"));
    for (const vwbcKeyContext* context : {&vwbcCsrContext, &vwbcKeyboxContext, &vwbcKeyboxPreviousContext}) {
        uint8_t check[VWBC_BLOCK_SIZE];
        vwbc_table_check(context->table, check);
        EXPECT_EQ(std::memcmp(check, context->check, sizeof check), 0);
    }
}
#endif

}  // namespace
