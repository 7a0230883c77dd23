// Key blobs on a configured device: both sealing paths, what a blob is bound to, the envelope's
// checks, and the parameters a client may not set.
#include <gtest/gtest.h>
#include <muraven/device.h>

#include <functional>

#include "keys/km_root_of_trust.h"
#include "keys/km_key_blob.h"
#include "params/km_params.h"
#include "tests/support/km_device_fixture.h"

namespace {

using kmtest::BootState;
using kmtest::Bytes;

// Takes a blob produced by make_key, decodes its outer DER envelope, lets a test read or alter the
// fields, and sends the result back through use(), whose error code tells whether the blob still
// opens. The fixture configures a device before each test, and changing that device after sealing
// is the other way a blob is made to fail. Two tests call swd_key_deserialize directly, so they
// must build the parameter set that a request would otherwise bring. The decoded envelope belongs
// to the Envelope object and is null when the bytes do not parse.
struct Envelope {
    KM_EKEY_BLOB* e;
    explicit Envelope(const Bytes& blob) : e(d2i_KM_EKEY_BLOB(blob.data(), blob.size())) {}
    ~Envelope() { KM_EKEY_BLOB_free(e); }
    // A missing tag gives an empty vector, so a size check on an absent IV, tag or salt fails as
    // an ordinary expectation instead of reading through null.
    Bytes bytes_of(uint32_t tag) const {
        const km_asn1_string* v = km_get_km_param_value(e->enc_par, tag, 0);
        return v ? Bytes(v->data, v->data + v->length) : Bytes{};
    }
    Bytes encode() { return kmtest::encode(&KM_EKEY_BLOB_type, e); }
};

// The null output asks for presence only. A result of zero or below reads as absent.
bool has_tag(const km_stack* set, uint32_t tag) { return km_get_tag(set, tag, 0, nullptr) > 0; }

class KmKeyBlob : public kmtest::KmDevice {
protected:
    void SetUp() override {
        KmDevice::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test works on an
        // unconfigured device.
        ASSERT_EQ(configure(), 0);
    }
    int32_t use(const Bytes& blob, const std::string& id = kmtest::kAppId, const std::string& data = kmtest::kAppData) {
        return run(key_request(3, blob, id, data));
    }
    // A key whose sealed payload (the DER plaintext) is exactly `payload` bytes long.
    Bytes key_with_payload(size_t payload) {
        // 300 is only a first guess at what the DER around the key adds; the loop corrects it. The
        // payload must be at least 300, or this unsigned subtraction wraps.
        size_t key_len = payload - 300;
        for (int i = 0; i < 8; i++) {
            Bytes blob = make_key(key_len);
            Envelope env(blob);
            if (!env.e) return {};
            // The ciphertext length stands for the plaintext length here, as sealing is taken to
            // keep the size.
            size_t got = env.e->ekey->length;
            if (got == payload) return blob;
            // Shifts the key length by the miss. For a payload of 4096 the first key is 3796
            // bytes; if that sealed to 4090, the next try uses 3802.
            key_len = key_len + payload - got;
        }
        // Eight misses, like an envelope that does not parse, give an empty blob, which the caller
        // must check for.
        return {};
    }
};

TEST_F(KmKeyBlob, RoundTripOnBothSealingPaths) {
    // One byte apart, these sizes sit on either side of the point where sealing changes from one
    // path to the other, hence the need for an exact payload.
    for (size_t payload : {size_t{4096}, size_t{4097}}) {
        SCOPED_TRACE(payload);
        Bytes blob = key_with_payload(payload);
        ASSERT_FALSE(blob.empty());
        Envelope env(blob);
        // The envelope must have the same shape whichever path sealed it, so these sizes hold for
        // both payloads.
        EXPECT_EQ(kmtest::u32_of(env.e->enc_ver), 41u);
        EXPECT_EQ(env.bytes_of(KM_TAG_EKEY_BLOB_IV).size(), 12u);
        EXPECT_EQ(env.bytes_of(KM_TAG_EKEY_BLOB_AUTH_TAG).size(), 16u);
        EXPECT_EQ(env.bytes_of(KM_TAG_EKEY_BLOB_SALT).size(), 16u);

        KM_OUTDATA* out = nullptr;
        ASSERT_EQ(run(key_request(3, blob, kmtest::kAppId, kmtest::kAppData), &out), 0);
        uint32_t algorithm = 0, patch = 0;
        EXPECT_EQ(km_get_tag(out->par, KM_TAG_ALGORITHM, 0, &algorithm), 1);
        EXPECT_EQ(algorithm, 32u);
        EXPECT_EQ(km_get_tag(out->par, KM_TAG_OS_PATCHLEVEL, 0, &patch), 1);
        EXPECT_EQ(patch, 202305u);
        // These values take part in opening the blob but must not come back to the client in the
        // characteristics.
        for (uint32_t secret : {KM_TAG_ROOT_OF_TRUST, KM_TAG_APPLICATION_ID, KM_TAG_APPLICATION_DATA,
                                KM_TAG_INTEGRITY_STATUS, KM_TAG_EKEY_BLOB_AUTH_TAG}) {
            EXPECT_FALSE(has_tag(out->par, secret)) << secret;
        }
        KM_OUTDATA_free(out);
    }
}

TEST_F(KmKeyBlob, ABlobOpensOnlyWithWhatItIsBoundTo) {
    struct Case {
        const char* name;
        std::function<void(KmKeyBlob*)> change;
        std::string app_id;
        std::string app_data;
    } cases[] = {
        {"unchanged", [](KmKeyBlob*) {}, kmtest::kAppId, kmtest::kAppData},
        {"other application id", [](KmKeyBlob*) {}, "com.example.other", kmtest::kAppData},
        {"no application id", [](KmKeyBlob*) {}, "", kmtest::kAppData},
        {"other application data", [](KmKeyBlob*) {}, kmtest::kAppId, "app datA"},
        {"no application data", [](KmKeyBlob*) {}, kmtest::kAppId, ""},
        {"integrity status changed", [](KmKeyBlob* t) {
             // Only the boot state and configuration change here, without a teardown, so the blob
             // must fail within the same run of the device.
             BootState s;
             s.warranty = 1;
             t->set_boot_state(s);
             ASSERT_EQ(t->configure(), 0);
         }, kmtest::kAppId, kmtest::kAppData},
        {"root of trust changed across a restart", [](KmKeyBlob* t) {
             // The teardown plays the restart: the unlocked state is then in place before the
             // device is configured again.
             t->KmDevice::TearDown();
             BootState s;
             s.device_locked = 0;
             t->set_boot_state(s);
             ASSERT_EQ(t->configure(), 0);
         }, kmtest::kAppId, kmtest::kAppData},
        {"another device", [](KmKeyBlob*) { muraven::device::set_root_key(Bytes(32, 0x5E)); }, kmtest::kAppId,
         kmtest::kAppData},
    };
    // The change runs after the blob is sealed, so a failure comes from the mismatch at opening
    // and not from creating the key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Small blobs go through the TEE's sealing service, large ones through the derived key.
        for (size_t key_len : {size_t{32}, size_t{5000}}) {
            // Starts each pass from a fresh device, because an altered boot state or root key from
            // the previous case would otherwise carry over into the sealing of this blob.
            KmDevice::TearDown();
            KmDevice::SetUp();
            ASSERT_EQ(configure(), 0);
            Bytes blob = make_key(key_len);
            ASSERT_FALSE(blob.empty());
            c.change(this);
            // Each kind of mismatch ends in the same -33, on both paths; the error does not say
            // which binding failed.
            EXPECT_EQ(use(blob, c.app_id, c.app_data), std::string(c.name) == "unchanged" ? 0 : -33) << key_len;
        }
    }
}

TEST_F(KmKeyBlob, EachSerializationIsFresh) {
    Bytes a = make_key(32), b = make_key(32);
    Envelope ea(a), eb(b);
    EXPECT_NE(kmtest::to_hex(Bytes(ea.e->ekey->data, ea.e->ekey->data + ea.e->ekey->length)),
              kmtest::to_hex(Bytes(eb.e->ekey->data, eb.e->ekey->data + eb.e->ekey->length)));
    // A serializer that reused its IV or salt from one blob to the next would be caught here, even
    // if the ciphertexts differed.
    for (uint32_t tag : {KM_TAG_EKEY_BLOB_IV, KM_TAG_EKEY_BLOB_AUTH_TAG, KM_TAG_EKEY_BLOB_SALT}) {
        EXPECT_NE(ea.bytes_of(tag), eb.bytes_of(tag)) << tag;
    }
    EXPECT_EQ(use(a), 0);
    EXPECT_EQ(use(b), 0);
}

TEST_F(KmKeyBlob, EnvelopeChecks) {
    Bytes blob = make_key(32);
    struct Case {
        const char* name;
        std::function<void(Envelope&)> edit;
        int32_t err;
    } cases[] = {
        {"version 40", [](Envelope& e) { km_asn1_string_free(e.e->enc_ver); e.e->enc_ver = km_set_ASN1_INTEGER(40); }, -33},
        {"version 42", [](Envelope& e) { km_asn1_string_free(e.e->enc_ver); e.e->enc_ver = km_set_ASN1_INTEGER(42); }, -33},
        {"16-byte IV, first 12 used", [](Envelope& e) {
             // Extends the 12-byte IV with four 0xAA bytes. The blob still opens, which shows that
             // the added bytes do not enter the decryption.
             km_asn1_string* iv = km_get_km_param(e.e->enc_par, KM_TAG_EKEY_BLOB_IV, 0)->b;
             Bytes longer(iv->data, iv->data + iv->length);
             longer.resize(16, 0xAA);
             km_asn1_string_set(iv, longer.data(), longer.size());
         }, 0},
        {"11-byte IV", [](Envelope& e) { km_get_km_param(e.e->enc_par, KM_TAG_EKEY_BLOB_IV, 0)->b->length = 11; }, -33},
        {"15-byte tag", [](Envelope& e) { km_get_km_param(e.e->enc_par, KM_TAG_EKEY_BLOB_AUTH_TAG, 0)->b->length = 15; }, -33},
        {"flipped ciphertext", [](Envelope& e) { e.e->ekey->data[3] ^= 1; }, -33},
        {"raw form asked by the envelope", [](Envelope& e) {
             uint32_t one = 1;
             km_add_tag(e.e->enc_par, KM_TAG_EKEY_BLOB_RAW, &one, 0);
         }, -33},
        {"application id carried by the envelope", [](Envelope& e) {
             // This is the correct id, and the request carries it as well, yet its mere presence
             // in the envelope is refused.
             km_blob id = {reinterpret_cast<const uint8_t*>(kmtest::kAppId), strlen(kmtest::kAppId)};
             km_add_tag(e.e->enc_par, KM_TAG_APPLICATION_ID, &id, 0);
         }, -33},
        {"not an envelope", [](Envelope& e) { km_asn1_string_free(e.e->ekey); e.e->ekey = nullptr; }, -33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Decodes the untouched blob again for each case, so edits do not add up.
        Envelope env(blob);
        c.edit(env);
        // A null ciphertext is the mark for the last case: it is not encoded, and an empty DER
        // sequence (0x30 0x00) is sent in its place.
        Bytes edited = env.e->ekey ? env.encode() : Bytes{0x30, 0x00};
        EXPECT_EQ(use(edited), c.err);
    }
    // The application id is carried by the envelope while the request leaves it out.
    Envelope env(blob);
    km_blob id = {reinterpret_cast<const uint8_t*>(kmtest::kAppId), strlen(kmtest::kAppId)};
    km_add_tag(env.e->enc_par, KM_TAG_APPLICATION_ID, &id, 0);
    EXPECT_EQ(use(env.encode(), "", kmtest::kAppData), -33);
}

TEST_F(KmKeyBlob, CallerParametersClashingWithTheEnvelope) {
    Bytes blob = make_key(32);
    km_asn1_string* s = kmtest::octets(0);
    km_asn1_string_set(s, blob.data(), blob.size());
    km_stack* set = kmtest::app_params();
    // Any 12 bytes will do as the IV. The clash is that the caller supplies a tag which the
    // envelope carries too, and it gives -1000 rather than the -33 of a blob that fails to open.
    km_blob iv = {blob.data(), 12};
    km_add_tag(set, KM_TAG_EKEY_BLOB_IV, &iv, 0);
    KM_KEY_BLOB* key = nullptr;
    EXPECT_EQ(swd_key_deserialize(s, set, &key), -1000);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(swd_key_deserialize(s, set, nullptr), 0) << "without an out slot only the envelope is decoded";
    km_param_set_free(set);
    km_asn1_string_free(s);
}

TEST_F(KmKeyBlob, TeeOwnValuesFromTheClientAreNotKept) {
    km_stack* par = kmtest::app_params();
    km_blob fake_rot = {reinterpret_cast<const uint8_t*>("client root of trust"), 20};
    uint32_t zero = 0, one = 1, forty = 40;
    km_add_tag(par, KM_TAG_ROOT_OF_TRUST, &fake_rot, 0);
    km_add_tag(par, KM_TAG_INTEGRITY_STATUS, &zero, 0);
    km_add_tag(par, KM_TAG_EKEY_BLOB_RAW, &one, 0);
    km_add_tag(par, KM_TAG_EKEY_BLOB_ENC_VER, &forty, 0);
    km_blob aad = {reinterpret_cast<const uint8_t*>("aad"), 3};
    km_add_tag(par, KM_TAG_ASSOCIATED_DATA, &aad, 0);
    BootState s;
    s.warranty = 1;  // a non-zero integrity status the client tries to hide
    set_boot_state(s);
    ASSERT_EQ(configure(), 0);
    Bytes blob = make_key(32, par);
    ASSERT_FALSE(blob.empty());
    Envelope env(blob);
    // The client asked for version 40 and the raw form; neither request shows in the envelope.
    EXPECT_EQ(kmtest::u32_of(env.e->enc_ver), 41u);
    EXPECT_EQ(env.bytes_of(KM_TAG_EKEY_BLOB_SALT).size(), 16u) << "not the raw form";
    EXPECT_EQ(use(blob), 0);

    // The plaintext holds the TEE's root of trust (hidden) and no integrity status.
    km_asn1_string* b = kmtest::octets(0);
    km_asn1_string_set(b, blob.data(), blob.size());
    km_stack* set = kmtest::app_params();
    // A direct call has to bring the real root of trust itself, since the blob is bound to it.
    ASSERT_EQ(swd_add_rot(set), 0);
    // The blob opens with status 4 although the client sent 0 when creating it, so the device's
    // own value was the one bound.
    uint32_t status = 4;
    km_add_tag(set, KM_TAG_INTEGRITY_STATUS, &status, KM_PARAM_FLAG_TRANSIENT);
    KM_KEY_BLOB* key = nullptr;
    ASSERT_EQ(swd_key_deserialize(b, set, &key), 0);
    const KM_PARAM* rot = km_get_km_param(key->par, KM_TAG_ROOT_OF_TRUST, 0);
    ASSERT_NE(rot, nullptr);
    EXPECT_TRUE(rot->flags & KM_PARAM_FLAG_HIDDEN);
    // The client's fake value is 20 bytes long, so any other length shows that it was replaced.
    EXPECT_NE(rot->b->length, 20u);
    EXPECT_TRUE(km_get_km_param(key->par, KM_TAG_APPLICATION_ID, 0)->flags & KM_PARAM_FLAG_HIDDEN);
    EXPECT_FALSE(has_tag(key->par, KM_TAG_INTEGRITY_STATUS)) << "transient values are never stored";
    EXPECT_TRUE(km_get_km_param(key->par, KM_TAG_EKEY_BLOB_AUTH_TAG, 0)->flags & KM_PARAM_FLAG_TRANSIENT);
    KM_KEY_BLOB_free(key);
    km_param_set_free(set);
    km_asn1_string_free(b);
}

}  // namespace
