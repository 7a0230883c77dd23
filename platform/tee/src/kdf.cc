// Device-bound key derivation for applications: the same input and salt give the same key on
// one device, and no other device's root key gives it.

#include "device_state.h"
#include "objects.h"

#include <teeq_ext.h>

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Contexts up to this size (every label and salt an application derives with in practice) are
// built on the stack; longer ones take one allocation of their exact size.
constexpr size_t kInlineContext = 256;
// No transient object holds a longer secret.
constexpr size_t kMaxDerived = muraven::internal::kMaxObjectSecret;

// Each field is length-prefixed, so (input, salt) pairs that concatenate alike stay apart.
uint8_t* put_field(uint8_t* out, const void* data, uint32_t len) {
    for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(len >> (8 * i));
    if (len != 0) std::memcpy(out, data, len);
    return out + len;
}

}  // namespace

extern "C" TEE_Result TEEQ_DeriveKeyKDF(const void* input, uint32_t inputLen, const void* salt,
                                        uint32_t saltLen, uint32_t keySize, TEE_ObjectHandle key) {
    if (key == TEE_HANDLE_NULL || (input == nullptr && inputLen != 0) ||
        (salt == nullptr && saltLen != 0) || keySize == 0 || keySize > kMaxDerived ||
        static_cast<uint64_t>(keySize) * 8 > key->max_bits)
        return TEE_ERROR_BAD_PARAMETERS;
    const size_t context_len = 8 + static_cast<size_t>(inputLen) + saltLen;
    std::array<uint8_t, kInlineContext> inline_context;
    std::vector<uint8_t> long_context;
    uint8_t* context = inline_context.data();
    if (context_len > inline_context.size()) {
        long_context.resize(context_len);
        context = long_context.data();
    }
    put_field(put_field(context, input, inputLen), salt, saltLen);
    std::array<uint8_t, kMaxDerived> derived;
    std::span<uint8_t> out(derived.data(), keySize);
    muraven::internal::derive_device_key("muraven kdf", {context, context_len}, out);
    // The context holds the caller's input and salt, which may be secrets of their own (a hash
    // of what a key blob is bound to): wiped before its memory is released.
    OPENSSL_cleanse(context, context_len);
    TEE_ResetTransientObject(key);
    TEE_Result r = muraven::internal::set_object_secret(key, out);
    OPENSSL_cleanse(out.data(), out.size());
    return r;
}
