// keymaster: no block that the keymaster's own code (or the TEE platform under it) gives back to
// the allocator still holds key bytes, while a key blob is built, opened and used for an EC and
// an RSA key. AddressSanitizer's release hook sees every block just before it is freed; a block
// holding a piece of the private key is traced to the code that released it. OpenSSL releases
// blocks of its own key objects as it sees fit: those are listed (in the test's output and its
// "openssl_blocks" property), not failed.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <execinfo.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "tests/support/km_client.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
// The sanitizer runtime's allocator calls; the compiler ships no header for them.
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}
#define KM_HAVE_RELEASE_HOOK 1
#endif

namespace kmtest {
namespace {

#ifdef KM_HAVE_RELEASE_HOOK

constexpr int kMaxBlocks = 256;
constexpr int kDepth = 48;
constexpr size_t kWindow = 16;  // a piece of a secret this long found in a block counts as key bytes

struct Block {
    size_t size;
    int depth;
    void* frames[kDepth];
};

// What the hook looks for and what it found; written by the hook only while `watching`.
struct Watch {
    std::vector<Bytes> pieces;
    Block blocks[kMaxBlocks];
    std::atomic<int> found{0};
    std::atomic<bool> watching{false};
};
Watch g_watch;
thread_local bool t_in_hook = false;

void on_release(const volatile void* p) {
    if (!g_watch.watching.load(std::memory_order_acquire) || t_in_hook || p == nullptr) return;
    t_in_hook = true;
    auto* bytes = const_cast<const uint8_t*>(static_cast<const volatile uint8_t*>(p));
    size_t size = __sanitizer_get_allocated_size(p);
    for (const Bytes& piece : g_watch.pieces) {
        if (size < piece.size() || memmem(bytes, size, piece.data(), piece.size()) == nullptr) continue;
        int at = g_watch.found.fetch_add(1);
        if (at < kMaxBlocks) {
            Block& b = g_watch.blocks[at];
            b.size = size;
            b.depth = backtrace(b.frames, kDepth);
        }
        break;
    }
    t_in_hook = false;
}

void on_allocation(const volatile void*, size_t) {}

void install_hook() {
    static const bool installed = [] {
        void* warm[2];
        backtrace(warm, 2);  // loads the unwinder now, not inside the hook
        // The runtime takes the pair only with both halves.
        return __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release) != 0;
    }();
    ASSERT_TRUE(installed);
}

// One frame of a symbolized address: function, source file, module.
struct Frame {
    std::string function, file, module;
};

std::vector<Frame> symbolize(void* pc) {
    char buf[4096] = {};
    // Inlined frames come one after another, each ending in a zero, the last followed by another.
    __sanitizer_symbolize_pc(static_cast<char*>(pc) - 1, "%f\x1f%s\x1f%m", buf, sizeof buf);
    std::vector<Frame> frames;
    for (const char* s = buf; *s != '\0' && s < buf + sizeof buf; s += std::strlen(s) + 1) {
        std::string line(s);
        size_t a = line.find('\x1f'), b = line.find('\x1f', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        frames.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return frames;
}

// A source path of this tree as the symbolizer gives it (relative to the build folder, or
// absolute), made relative to the tree; empty for any other file.
std::string in_tree(const std::string& file) {
    const std::string root = VENDOR_SOURCE_DIR "/";
    std::string f = file.rfind(root, 0) == 0 ? file.substr(root.size()) : file;
    while (f.rfind("../", 0) == 0) f = f.substr(3);
    return f.rfind("keymaster/", 0) == 0 || f.rfind("platform/", 0) == 0 ? f : std::string();
}

struct Release {
    std::string who;  // "ours", "openssl" or "client"
    std::string where;
};

// Who gave the block back: the innermost frame, past the allocator and the hook, that is code
// of this tree or of OpenSSL (its thin allocation wrappers aside). A release counts as the
// application's when the command processing entry is on the stack; the test's own requests
// and responses are the normal world's.
Release releaser(const Block& b) {
    std::vector<Frame> frames;
    for (int i = 0; i < b.depth; i++)
        for (const Frame& f : symbolize(b.frames[i])) frames.push_back(f);
    bool in_application = false;
    for (const Frame& f : frames)
        in_application = in_application || f.function.rfind("tz_process_command", 0) == 0;
    bool past_hook = false;
    for (const Frame& f : frames) {
        if (!past_hook) {
            past_hook = f.function == "on_release";
            continue;
        }
        if (f.module.find("libcrypto") != std::string::npos) {
            if (f.function == "CRYPTO_free" || f.function == "CRYPTO_clear_free" || f.function == "CRYPTO_realloc")
                continue;
            std::string caller;  // the code of this tree that called into OpenSSL
            for (const Frame& g : frames)
                if (&g > &f && caller.empty() && !in_tree(g.file).empty()) caller = g.function;
            std::string name = f.function == "<null>" ? std::string("(internal)") : f.function;
            return {in_application ? "openssl" : "client", "OpenSSL " + name + ", reached from " + caller};
        }
        std::string file = in_tree(f.file);
        if (file.empty()) continue;
        bool test = file.find("/tests/") != std::string::npos;
        return {in_application && !test ? "ours" : "client", f.function + " (" + file + ")"};
    }
    return {"client", "unknown"};
}

// Windows of a secret, so that a partial copy is found too.
void add_pieces(std::vector<Bytes>* pieces, const Bytes& secret) {
    for (size_t at = 0; at + kWindow <= secret.size(); at += kWindow)
        pieces->emplace_back(secret.begin() + at, secret.begin() + at + kWindow);
}

Bytes bn_param(EVP_PKEY* key, const char* name, size_t len) {
    BIGNUM* bn = nullptr;
    Bytes out(len);
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
    if (bn) BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
    BN_clear_free(bn);
    return out;
}

Bytes pkcs8(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    uint8_t* der = nullptr;
    int len = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : -1;
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
}

#endif  // KM_HAVE_RELEASE_HOOK

class KeyBytesRelease : public KmClient {};

TEST_F(KeyBytesRelease, NoBlockOurCodeReleasesHoldsKeyBytes) {
#ifndef KM_HAVE_RELEASE_HOOK
    GTEST_SKIP() << "needs AddressSanitizer's release hook";
#else
    install_hook();
    struct Case {
        const char* name;
        EVP_PKEY* key;
        std::vector<std::pair<const char*, size_t>> secrets;
        Params params;
    };
    Case cases[] = {
        {"EC P-256", EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), {{OSSL_PKEY_PARAM_PRIV_KEY, 32}},
         {{KM_TAG_ALGORITHM, KM_ALGORITHM_EC}, {KM_TAG_PURPOSE, 2}, {KM_TAG_DIGEST, 4}, {KM_TAG_NO_AUTH_REQUIRED, 1}}},
        {"RSA 2048", EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)),
         {{OSSL_PKEY_PARAM_RSA_D, 256}, {OSSL_PKEY_PARAM_RSA_FACTOR1, 128}, {OSSL_PKEY_PARAM_RSA_FACTOR2, 128}},
         {{KM_TAG_ALGORITHM, KM_ALGORITHM_RSA}, {KM_TAG_PURPOSE, 2}, {KM_TAG_DIGEST, 4}, {KM_TAG_PADDING, 5},
          {KM_TAG_NO_AUTH_REQUIRED, 1}}},
    };
    std::string openssl_blocks;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.key, nullptr);
        g_watch.pieces.clear();
        for (const auto& [name, len] : c.secrets) add_pieces(&g_watch.pieces, bn_param(c.key, name, len));
        Bytes der = pkcs8(c.key);
        EVP_PKEY_free(c.key);
        g_watch.found = 0;
        g_watch.watching = true;
        // Built (import), opened (characteristics) and used (a signature).
        KeyResult k = import(1, der, c.params);
        int32_t characteristics_err = -1;
        StepResult signed_out{};
        if (k.err == 0) {
            KM_OUTDATA* out = nullptr;
            characteristics_err = run(key_request(3, k.blob, kAppId, kAppData), &out);
            KM_OUTDATA_free(out);
            signed_out = run_op(k.blob, 2, {{KM_TAG_DIGEST, 4}, {KM_TAG_PADDING, 5}}, Bytes(32, 0x5A));
        }
        g_watch.watching = false;
        ASSERT_EQ(k.err, 0);
        EXPECT_EQ(characteristics_err, 0);
        EXPECT_EQ(signed_out.rc, 0);
        int found = std::min(g_watch.found.load(), kMaxBlocks);
        EXPECT_LE(g_watch.found.load(), kMaxBlocks);
        for (int i = 0; i < found; i++) {
            Release r = releaser(g_watch.blocks[i]);
            std::string line = std::string(c.name) + ": " + std::to_string(g_watch.blocks[i].size) + "-byte block, " +
                               r.who + ": " + r.where;
            if (r.who == "ours") ADD_FAILURE() << "released with key bytes by the application: " << line;
            if (r.who == "openssl") openssl_blocks += line + "\n";
        }
    }
    // The client's own request and response buffers (the test's) are the normal world's and not
    // listed; OpenSSL's releases inside the application are.
    std::printf("blocks OpenSSL released holding key bytes:\n%s", openssl_blocks.c_str());
    RecordProperty("openssl_blocks", openssl_blocks);
#endif
}

}  // namespace
}  // namespace kmtest
