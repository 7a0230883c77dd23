/*
 * Wraps keymaster commands as calls that take and return plain C++ values. Each call builds a
 * request, sends it through the base class's run, which consumes it, then copies what it needs out
 * of the response and frees that. An operation goes through begin, whose handle update, finish and
 * abort pass back; run_op joins begin and finish. Keys are made and used under the same test
 * application id and data. The openssl helpers work on files in a scratch folder, so results can
 * be checked by a second implementation.
 */
#include "tests/support/km_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "operations/km_operation.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"

namespace kmtest {

namespace {

Bytes bytes_of(const km_asn1_string* s) { return s ? Bytes(s->data, s->data + s->length) : Bytes{}; }

km_asn1_string* octets_of(const Bytes& b) { return km_set_ASN1_OCTET_STRING(b.data(), b.size()); }

km_stack* with_app(const Params& params) {
    km_stack* set = app_params();
    add_params(set, params);
    return set;
}

// Asymmetric keys get a certificate: the client names its validity.
km_stack* key_params(const Params& params) {
    km_stack* set = with_app(params);
    uint32_t algorithm = 0;
    // The algorithm is read from the finished set, so one given in params decides. Other
    // algorithms, or a set without the tag, get no validity dates.
    if (km_get_tag(set, KM_TAG_ALGORITHM, 0, &algorithm) == 1 && (algorithm == 1 || algorithm == 3)) {
        add_params(set, {{KM_TAG_CERTIFICATE_NOT_BEFORE, 0}, {KM_TAG_CERTIFICATE_NOT_AFTER, 253402300799000ull}});
    }
    return set;
}

// Takes ownership of the response. On an error the blob, certificate and characteristics stay
// empty, but the response is still freed.
KeyResult key_result(int32_t err, KM_OUTDATA* out) {
    KeyResult r;
    r.err = err;
    if (out && err == 0) {
        r.blob = bytes_of(out->bin1);
        r.certificate = bytes_of(out->bin0);
        r.characteristics = out->par;
        // The set now belongs to the result; without this, freeing the response would free it too.
        out->par = nullptr;
    }
    KM_OUTDATA_free(out);
    return r;
}

}  // namespace

KeyResult::~KeyResult() { km_param_set_free(characteristics); }

KeyResult::KeyResult(KeyResult&& o) noexcept
    : err(o.err), blob(std::move(o.blob)), characteristics(o.characteristics), certificate(std::move(o.certificate)) {
    // The source must let go of the set, or both destructors would free it.
    o.characteristics = nullptr;
}

// The base class resets the device and application first; configure then runs on that clean state,
// before a test sends its first command.
void KmClient::SetUp() {
    KmDevice::SetUp();
    km_operations_reset_for_testing();
    ASSERT_EQ(configure(), 0);
    ASSERT_TRUE(folder_.ok());
}

void KmClient::TearDown() {
    // Live operations are ended before the base class resets the key and configuration state.
    km_operations_reset_for_testing();
    KmDevice::TearDown();
}

KeyResult KmClient::generate(const Params& params) {
    KM_INDATA* in = new_request(2);
    in->par = key_params(params);
    KM_OUTDATA* out = nullptr;
    int32_t err = run(in, &out);
    return key_result(err, out);
}

KeyResult KmClient::import(uint32_t format, const Bytes& key, const Params& params) {
    KM_INDATA* in = new_request(4);
    in->par = key_params(params);
    in->int0 = km_set_ASN1_INTEGER(format);
    in->bin0 = octets_of(key);
    KM_OUTDATA* out = nullptr;
    int32_t err = run(in, &out);
    return key_result(err, out);
}

Bytes KmClient::export_key(const Bytes& blob, int32_t* err, uint32_t format) {
    KM_INDATA* in = key_request(5, blob, kAppId, kAppData);
    in->int0 = km_set_ASN1_INTEGER(format);
    KM_OUTDATA* out = nullptr;
    int32_t e = run(in, &out);
    if (err) *err = e;
    Bytes spki = e == 0 && out ? bytes_of(out->bin0) : Bytes{};
    KM_OUTDATA_free(out);
    return spki;
}

Begun KmClient::begin(const Bytes& blob, uint32_t purpose, const Params& params, bool no_time) {
    KM_INDATA* in = key_request(8, blob, kAppId, kAppData);
    add_params(in->par, params);
    // A test may pass its own KM_TAG_REQUEST_DATETIME in params; it then sets no_time, or the set
    // would be given the tag twice.
    if (!no_time) add_params(in->par, {{KM_TAG_REQUEST_DATETIME, kRequestTime}});
    in->int0 = km_set_ASN1_INTEGER(purpose);
    KM_OUTDATA* out = nullptr;
    // run fills out while b is being initialised, so the response is read only afterwards. A
    // response without a handle leaves b.handle at 0.
    Begun b{run(in, &out), 0, {}, false};
    if (out) {
        if (out->long0) km_get_ASN1_INTEGER_u64(out->long0, &b.handle);
        const km_asn1_string* nonce = km_get_km_param_value(out->par, KM_TAG_NONCE, 0);
        b.nonce = bytes_of(nonce);
        // With no destination, km_get_tag serves only to tell whether the tag is there.
        b.rot_returned = km_get_tag(out->par, KM_TAG_ROOT_OF_TRUST, 0, nullptr) > 0;
    }
    KM_OUTDATA_free(out);
    return b;
}

namespace {

StepResult step_result(int32_t err, KM_OUTDATA* out) {
    StepResult r{err, {}, 0};
    if (out) {
        r.out = bytes_of(out->bin0);
        if (out->int0) r.consumed = u32_of(out->int0);
    }
    KM_OUTDATA_free(out);
    return r;
}

}  // namespace

StepResult KmClient::update(uint64_t handle, const Bytes& in, const Params& params) {
    KM_INDATA* req = new_request(9);
    req->long0 = km_set_ASN1_INTEGER_u64(handle);
    req->bin0 = octets_of(in);
    // Without params the request keeps the par that new_request gave it.
    if (!params.empty()) req->par = make_params(params);
    KM_OUTDATA* out = nullptr;
    int32_t err = run(req, &out);
    return step_result(err, out);
}

StepResult KmClient::finish(uint64_t handle, const Bytes& in, const Bytes& signature, const Params& params) {
    KM_INDATA* req = new_request(10);
    req->long0 = km_set_ASN1_INTEGER_u64(handle);
    req->bin0 = octets_of(in);
    req->bin1 = octets_of(signature);
    if (!params.empty()) req->par = make_params(params);
    KM_OUTDATA* out = nullptr;
    int32_t err = run(req, &out);
    return step_result(err, out);
}

int32_t KmClient::abort(uint64_t handle) {
    KM_INDATA* req = new_request(11);
    req->long0 = km_set_ASN1_INTEGER_u64(handle);
    return run(req);
}

// The params go to begin alone; finish gets none. A failed begin returns its error with no output,
// and finish is not called. The nonce from begin is not passed on, so a caller that needs it must
// call begin and finish itself.
StepResult KmClient::run_op(const Bytes& blob, uint32_t purpose, const Params& params, const Bytes& in,
                            const Bytes& signature) {
    Begun b = begin(blob, purpose, params);
    if (b.err != 0) return {b.err, {}, 0};
    return finish(b.handle, in, signature);
}

std::string KmClient::write_file(const std::string& name, const Bytes& data) {
    std::string path = dir_ + "/" + name;
    // The stream closes on return, so the file is complete before a later openssl call reads it.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path;
}

Bytes KmClient::read_file(const std::string& name) {
    std::ifstream f(dir_ + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int KmClient::openssl(const std::string& args) {
    // Running inside the folder lets args name files without a path. Standard output is dropped,
    // and stderr.txt holds the messages of the latest run only.
    std::string cmd = "cd " + dir_ + " && openssl " + args + " >/dev/null 2>" + dir_ + "/stderr.txt";
    int status = system(cmd.c_str());
    // A shell ended by a signal gives -1, which no exit status (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the bare name, not a path, since openssl() runs in the scratch folder. The DER stays
// beside it as name.der.
std::string KmClient::pem_public_key(const Bytes& spki, const std::string& name) {
    write_file(name + ".der", spki);
    EXPECT_EQ(openssl("pkey -pubin -inform DER -in " + name + ".der -out " + name), 0);
    return name;
}

int64_t param_number(const km_stack* set, uint32_t tag) {
    uint64_t v = 0;
    uint32_t type = km_tag_type_of(tag);
    // These types are read into 64 bits and the others into 32, so the variable matches the tag's
    // type. A 32-bit 0xFFFFFFFF comes back as 4294967295, distinct from the -1 for an absent tag.
    if (type == KM_ULONG || type == KM_DATE || type == KM_ULONG_REP) {
        return km_get_tag(set, tag, 0, &v) > 0 ? static_cast<int64_t>(v) : -1;
    }
    uint32_t v32 = 0;
    return km_get_tag(set, tag, 0, &v32) > 0 ? static_cast<int64_t>(v32) : -1;
}

int param_count(const km_stack* set, uint32_t tag) { return km_get_tag(set, tag, 0, nullptr); }

}  // namespace kmtest
