// The TEE's device nodes, simulated: the gatekeeper driver hands out the auth-token key, the
// crypto manager signs and verifies with a device-held key. Descriptors are numbers of this
// table, never host descriptors.

#include "device_state.h"
#include "hkdf.h"

#include <tee_dev.h>

#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace {

// Serves open, ioctl and close from a process-wide table that maps each descriptor to its node's
// path. An ioctl finds the path by descriptor, applies any failure configured for it, and then
// runs the handler of that node. Table and device state are touched only under the device lock,
// which the three entry points take. Errors return -1 with errno set, except a configured crypto
// manager result, which is returned as it is.
constexpr int kFirstDescriptor = 0x7E00;
constexpr size_t kSignatureSize = 32;

std::map<int, std::string>& open_nodes() {
    static auto* nodes = new std::map<int, std::string>;
    return *nodes;
}

// A path holds one failing call at a time, so a node set to fail at "ioctl" still opens.
bool fails(const std::string& path, const char* call) {
    const auto& failures = muraven::internal::device_state().node_failures;
    auto it = failures.find(path);
    return it != failures.end() && it->second == call;
}

int error(int code) {
    errno = code;
    return -1;
}

int gatekeeper_ioctl(unsigned long request, void* arg) {
    if (request != GATEKEEPER_IOCTL_GET_HMAC_KEY || arg == nullptr) return error(EINVAL);
    const auto& s = muraven::internal::device_state();
    auto* record = static_cast<gatekeeper_key_record*>(arg);
    std::memcpy(record->key, s.gatekeeper_key.data(), sizeof record->key);
    // The configured status travels in the record while the ioctl itself returns 0, so a caller
    // has to look at both.
    record->status = s.gatekeeper_status;
    return 0;
}

// The crypto manager's signature: HMAC-SHA256 over the key handle and the data under a key of
// this device.
bool sign(const crypto_manager_request& r, uint8_t out[kSignatureSize]) {
    std::array<uint8_t, 32> key;
    muraven::internal::derive_device_key("muraven crypto manager", {}, key);
    const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(r.data));
    muraven::internal::HmacSha256 hmac;
    // The handle has a fixed size and comes first, so the boundary between handle and data is
    // unambiguous in the MAC input.
    bool ok = hmac.mac(key, {{reinterpret_cast<const uint8_t*>(r.handle), sizeof r.handle}, {data, r.data_len}},
                       std::span<uint8_t, kSignatureSize>(out, kSignatureSize));
    OPENSSL_cleanse(key.data(), key.size());
    return ok;
}

int crypto_manager_ioctl(unsigned long request, void* arg) {
    if ((request != CRYPTO_MANAGER_ICE_SIGN && request != CRYPTO_MANAGER_ICE_VERIFY) || arg == nullptr)
        return error(EINVAL);
    auto* r = static_cast<crypto_manager_request*>(arg);
    if ((r->data == 0 && r->data_len != 0) || r->signature == 0 || r->signature_len == 0)
        return error(EFAULT);
    int result = muraven::internal::device_state().crypto_manager_result;
    if (result != 0) {
        errno = EIO;
        return result;
    }
    uint8_t expected[kSignatureSize];
    if (!sign(*r, expected)) return error(EIO);
    auto* signature = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r->signature));
    if (request == CRYPTO_MANAGER_ICE_SIGN) {
        // When signing, signature_len is the address of a 32-bit length, capacity on entry and 32
        // on return; when verifying, it is the length itself.
        auto* len = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(r->signature_len));
        if (*len < kSignatureSize) return error(ENOSPC);
        std::memcpy(signature, expected, kSignatureSize);
        *len = kSignatureSize;
        return 0;
    }
    // The length test comes first so that the comparison, which takes constant time, reads 32
    // bytes only from a signature declared that long.
    if (r->signature_len != kSignatureSize || CRYPTO_memcmp(signature, expected, kSignatureSize) != 0)
        return error(EBADMSG);
    return 0;
}

}  // namespace

extern "C" {

int tee_dev_open(const char* path, int /*flags*/) {
    if (path == nullptr) return error(EFAULT);
    auto lock = muraven::internal::lock_device();
    std::string node(path);
    if (node != TEE_DEV_GATEKEEPER && node != TEE_DEV_CRYPTO_MANAGER) return error(ENOENT);
    if (fails(node, "open")) return error(EIO);
    auto& nodes = open_nodes();
    // Takes the lowest free number, so a closed descriptor is reused: with 0x7E00 and 0x7E01 open,
    // closing 0x7E00 makes the next open return 0x7E00 again.
    int fd = kFirstDescriptor;
    while (nodes.count(fd) != 0) ++fd;
    nodes[fd] = node;
    return fd;
}

int tee_dev_ioctl(int fd, unsigned long request, void* arg) {
    // Held until the handler returns; signing locks again inside derive_device_key, which works
    // because the mutex is recursive.
    auto lock = muraven::internal::lock_device();
    auto it = open_nodes().find(fd);
    if (it == open_nodes().end()) return error(EBADF);
    if (fails(it->second, "ioctl")) return error(EIO);
    return it->second == TEE_DEV_GATEKEEPER ? gatekeeper_ioctl(request, arg)
                                            : crypto_manager_ioctl(request, arg);
}

int tee_dev_close(int fd) {
    auto lock = muraven::internal::lock_device();
    return open_nodes().erase(fd) == 1 ? 0 : error(EBADF);
}

}  // extern "C"
