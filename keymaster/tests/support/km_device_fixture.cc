/*
 * Resets the simulated device and the application's process-wide state around each test, and
 * carries requests to the command dispatcher and back. SetUp leaves a default boot state but does
 * not configure the keymaster; a test or derived fixture calls configure for that. dispatch
 * encodes and frames a request, runs it over a pair of shared buffers and decodes the answer, and
 * configure and run build on it. make_key goes around the dispatcher and calls the packing
 * function directly.
 */
#include "tests/support/km_device_fixture.h"

#include <muraven/device.h>

#include "keys/km_root_of_trust.h"
#include "keys/km_blob_cache.h"
#include "keys/km_key_characteristics.h"
#include "keys/km_key_objects.h"
#include "keys/km_integrity.h"
#include "params/km_params.h"
#include "keys/km_configured.h"
#include "log/km_log.h"
#include "shell/swd_dispatch.h"
#include "keys/km_device_state.h"
#include "keys/swd_configure.h"
#include "tee/tavo_client.h"
#include "tee/tz_keys.h"

namespace kmtest {

namespace {

// This state outlives a test object, so anything left out here would carry over into the next test
// of the process. Application state added later needs its reset here too.
void reset_application() {
    km_configured_reset_for_testing();
    swd_configure_reset_for_testing();
    km_root_of_trust_reset_for_testing();
    km_integrity_reset_for_testing();
    tz_keys_reset_for_testing();
    km_key_objects_reset_for_testing();
    km_blob_cache_clear();
    km_device_state_reset_for_testing();
    km_log_lines_free();
}

// Lowest byte first: 0x12345678 is stored as 78 56 34 12. The caller makes sure that at + 4 bytes
// exist.
void put_le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes le32(uint32_t v) {
    Bytes b(4);
    put_le32(b, 0, v);
    return b;
}

}  // namespace

uint32_t packed_level(uint32_t year, uint32_t month, uint32_t day) {
    // For 2023-05-06 this is 6 << 11 (12288) | 23 << 4 (368) | 5, or 12661. The year must be 2000
    // to 2127 and the month at most 15, or the fields run into each other.
    return day << 11 | (year - 2000) << 4 | month;
}

void KmDevice::SetUp() {
    muraven::device::reset();
    muraven::device::set_time_ms(1000000);
    reset_application();
    // Goes last, so the items are put on a device that has already been reset.
    set_boot_state(BootState{});
}

void KmDevice::TearDown() { reset_application(); }

void KmDevice::set_boot_state(const BootState& s) {
    // Starts from zeros, so bytes that no field below covers read as 0.
    Bytes rot(TAVO_ROT_SIZE, 0);
    put_le32(rot, TAVO_ROT_BOOT_STATE, s.verified_boot_state);
    put_le32(rot, TAVO_ROT_LOCK_STATE, s.device_locked);
    put_le32(rot, TAVO_ROT_OS_VERSION, s.os_version_packed);
    put_le32(rot, TAVO_ROT_OS_PATCHLEVEL, s.os_patchlevel_packed);
    // The key bytes count up from key_fill: 0xB7 gives B7 to D6. The cast wraps past FF when
    // key_fill is above 0xE0.
    for (size_t i = 0; i < 32; i++) rot[TAVO_ROT_BOOT_KEY + i] = static_cast<uint8_t>(s.key_fill + i);
    put_le32(rot, TAVO_ROT_BOOT_PATCHLEVEL, s.boot_patchlevel_packed);
    put_le32(rot, TAVO_ROT_VENDOR_PATCHLEVEL, s.vendor_patchlevel_packed);
    muraven::device::set_tavo_item(TAVO_ID_ROT, rot);
    muraven::device::set_tavo_item(TAVO_ID_VERIFIED_BOOT_HASH, Bytes(32, s.hash_fill));
    muraven::device::set_tavo_item(TAVO_ID_TRUSTBOOT, le32(s.trustboot));
    muraven::device::set_tavo_item(TAVO_ID_WARRANTY, le32(s.warranty));
}

KM_OUTDATA* KmDevice::dispatch(KM_INDATA* in) {
    Bytes input = frame(encode(&KM_INDATA_type, in));
    // The request is freed once encoded, so callers must not touch or free it after dispatch.
    KM_INDATA_free(in);
    Bytes output(8 + 102400, 0);
    km_shared_buf in_buf = {input.data(), input.size()};
    km_shared_buf out_buf = {output.data(), output.size()};
    tz_process_command(&in_buf, &out_buf);
    return response_of(output);
}

int32_t KmDevice::configure(const Versions& v, const std::string& build_type) {
    KM_INDATA* in = new_request(15);
    in->bin0 = km_asn1_string_new(KM_V_OCTET_STRING);
    km_asn1_string_set(in->bin0, build_type.data(), build_type.size());
    in->par = km_sk_new_null();
    // A version equal to kAbsent adds no tag, which lets a test send a configure request that
    // lacks it.
    if (v.os_version != kAbsent) km_add_tag(in->par, KM_TAG_NWD_OS_VERSION, &v.os_version, 0);
    if (v.os_patchlevel != kAbsent) km_add_tag(in->par, KM_TAG_NWD_OS_PATCHLEVEL, &v.os_patchlevel, 0);
    if (v.vendor_patchlevel != kAbsent) km_add_tag(in->par, KM_TAG_NWD_VENDOR_PATCHLEVEL, &v.vendor_patchlevel, 0);
    KM_OUTDATA* out = dispatch(in);
    // -99999 marks a call that gave no decodable response, as in run.
    int32_t err = out ? err_of(out) : -99999;
    KM_OUTDATA_free(out);
    return err;
}

const char* const kAppId = "com.example.app";
const char* const kAppData = "app data";

km_stack* app_params(const std::string& app_id, const std::string& app_data) {
    km_stack* set = km_sk_new_null();
    km_blob id = {reinterpret_cast<const uint8_t*>(app_id.data()), app_id.size()};
    km_blob data = {reinterpret_cast<const uint8_t*>(app_data.data()), app_data.size()};
    // An empty string leaves its tag out altogether instead of adding an empty value.
    if (!app_id.empty()) km_add_tag(set, KM_TAG_APPLICATION_ID, &id, 0);
    if (!app_data.empty()) km_add_tag(set, KM_TAG_APPLICATION_DATA, &data, 0);
    return set;
}

Bytes KmDevice::make_key(size_t key_len, km_stack* extra, int* err) {
    KM_INDATA* in = new_request(2);
    // The request takes over extra and frees it below, so the caller must not use it again. Only a
    // missing extra brings in the test application id and data; a caller's own set must hold them
    // if the key is to be bound to them.
    in->par = extra ? extra : app_params();
    // The size tag counts bits: a key_len of 32 gives 256.
    uint32_t algorithm = 32, size = static_cast<uint32_t>(key_len * 8);
    km_add_tag(in->par, KM_TAG_ALGORITHM, &algorithm, 0);
    km_add_tag(in->par, KM_TAG_KEY_SIZE, &size, 0);
    km_asn1_string* material = octets(key_len, 0x6B);
    KM_OUTDATA* out = KM_OUTDATA_new();
    int r = km_pack_key_data(in, out, 0, material);
    if (err) *err = r;
    Bytes blob;
    // Copied out before the response that owns the bytes is freed. On failure the blob stays
    // empty.
    if (r == 0 && out->bin1) blob.assign(out->bin1->data, out->bin1->data + out->bin1->length);
    km_asn1_string_free(material);
    KM_OUTDATA_free(out);
    KM_INDATA_free(in);
    km_log_lines_free();
    return blob;
}

KM_INDATA* KmDevice::key_request(uint32_t cmd, const Bytes& blob, const std::string& app_id,
                                 const std::string& app_data) {
    KM_INDATA* in = new_request(cmd);
    in->key = km_asn1_string_new(KM_V_OCTET_STRING);
    km_asn1_string_set(in->key, blob.data(), blob.size());
    in->par = app_params(app_id, app_data);
    return in;
}

int32_t KmDevice::run(KM_INDATA* in, KM_OUTDATA** out) {
    KM_OUTDATA* response = dispatch(in);
    int32_t err = response ? err_of(response) : -99999;
    // The response has one owner: the caller if it passed out, which may receive null, or else
    // this function, which frees it.
    if (out) {
        *out = response;
    } else {
        KM_OUTDATA_free(response);
    }
    return err;
}

}  // namespace kmtest
