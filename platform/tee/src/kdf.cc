// Device-bound key derivation for applications: the same input and salt give the same key on
// one device, and no other device's root key gives it.

#include "device_state.h"
#include "objects.h"

#include <teeq_ext.h>

#include <openssl/crypto.h>

#include <vector>

namespace {

// Each field is length-prefixed, so (input, salt) pairs that concatenate alike stay apart.
void append_field(std::vector<uint8_t>& out, const void* data, uint32_t len) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + len);
}

}  // namespace

extern "C" TEE_Result TEEQ_DeriveKeyKDF(const void* input, uint32_t inputLen, const void* salt,
                                        uint32_t saltLen, uint32_t keySize, TEE_ObjectHandle key) {
    if (key == TEE_HANDLE_NULL || (input == nullptr && inputLen != 0) ||
        (salt == nullptr && saltLen != 0) || keySize == 0 ||
        static_cast<uint64_t>(keySize) * 8 > key->max_bits)
        return TEE_ERROR_BAD_PARAMETERS;
    std::vector<uint8_t> context;
    append_field(context, input, inputLen);
    append_field(context, salt, saltLen);
    std::vector<uint8_t> derived(keySize);
    muraven::internal::derive_device_key("muraven kdf", context, derived);
    TEE_ResetTransientObject(key);
    TEE_Result r = muraven::internal::set_object_secret(key, derived);
    OPENSSL_cleanse(derived.data(), derived.size());
    return r;
}
