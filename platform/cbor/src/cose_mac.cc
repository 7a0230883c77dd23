// COSE_Mac0 with HMAC 256/256. The protected header is always rebuilt as {1: 5}, never copied
// from a received message, so a tag is only ever computed over the one algorithm we speak.
#include <vcbor/cose.h>

#include <openssl/crypto.h>

namespace vcbor {
namespace {

constexpr uint8_t kProtectedHmac256[] = {0xA1, 0x01, 0x05};

}  // namespace

bool TagCoseMac0(const MacFunction& mac, ByteView external_aad, ByteView payload, uint8_t tag[kMacTagSize],
                 std::string* error) {
    Bytes structure = Encode(Array({Tstr("MAC0"), Bstr(kProtectedHmac256, sizeof kProtectedHmac256),
                                    Bstr(external_aad), Bstr(payload)}));
    bool ok = !structure.empty() && mac.mac && mac.mac(mac.context, structure.data(), structure.size(), tag);
    Wipe(structure);
    if (!ok) {
        OPENSSL_cleanse(tag, kMacTagSize);
        *error = "Error computing public key MAC";
    }
    return ok;
}

Item constructCoseMac0(const MacFunction& mac, ByteView external_aad, ByteView payload, std::string* error) {
    uint8_t tag[kMacTagSize];
    if (!TagCoseMac0(mac, external_aad, payload, tag, error)) return Item();
    Item mac0 = Array({Bstr(kProtectedHmac256, sizeof kProtectedHmac256), MapBuilder().finish(), Bstr(payload),
                       Bstr(tag, sizeof tag)});
    if (!mac0) *error = "Error computing public key MAC";
    return mac0;
}

}  // namespace vcbor
