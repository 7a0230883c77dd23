/*
 * Converts between test values, records and wire buffers, and runs outside tools to cross-check
 * them. A request is built from new_request, the value makers and add_param, then encoded and
 * framed. On the way back response_of checks the length word, feeds the fingerprint and decodes
 * the record, and the small readers take numbers out of it.
 */
#include "tests/support/km_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

#include <platform/log_capture.h>

#include "der/km_asn1_util.h"
#include "tests/support/km_response_fingerprint.h"

namespace kmtest {

Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    // Spaces are already gone, so pairs may be split freely; a lone last digit is dropped, and a
    // pair that does not start with a hex digit makes stoul throw.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// An empty result means the record did not encode. The encoder's buffer is copied and then freed
// here.
Bytes encode(const km_record_type* type, void* rec) {
    uint8_t* der = nullptr;
    size_t len = 0;
    if (!km_record_to_der(type, rec, &der, &len)) return {};
    Bytes out(der, der + len);
    free(der);
    return out;
}

Asn1Parse openssl_asn1parse(const Bytes& der) {
    char path[] = "/tmp/km_asn1_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {-1, ""};
    // A short write counts as failure, so openssl does not get to parse a truncated record; an
    // empty input skips the write.
    if (!der.empty() && write(fd, der.data(), der.size()) != static_cast<ssize_t>(der.size())) {
        close(fd);
        unlink(path);
        return {-1, ""};
    }
    close(fd);
    Asn1Parse parsed = run_command(std::string("openssl asn1parse -inform DER -in ") + path + " 2>&1");
    unlink(path);
    return parsed;
}

Asn1Parse run_command(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
    int status = p ? pclose(p) : -1;
    // A failed popen gives -1, which WIFEXITED does not take for a normal exit, so it ends as -1
    // just like a command killed by a signal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

KM_INDATA* new_request(uint32_t cmd) {
    KM_INDATA* in = KM_INDATA_new();
    // Frees what KM_INDATA_new put in the field before the pointer is replaced, which would
    // otherwise leak.
    km_asn1_string_free(in->cmd);
    in->cmd = km_set_ASN1_INTEGER(cmd);
    km_asn1_string_free(in->pid);
    in->pid = km_set_ASN1_INTEGER(1234);
    return in;
}

km_asn1_string* octets(size_t len, uint8_t fill) {
    Bytes b(len, fill);
    km_asn1_string* s = km_asn1_string_new(KM_V_OCTET_STRING);
    km_asn1_string_set(s, b.data(), b.size());
    return s;
}

km_asn1_string* integer(uint32_t value) { return km_set_ASN1_INTEGER(value); }

// The parameter holds the two value pointers themselves, without copying them; a null leaves that
// value out.
KM_PARAM* param(uint32_t tag, km_asn1_string* i, km_asn1_string* b) {
    KM_PARAM* p = KM_PARAM_new();
    km_asn1_string_free(p->tag);
    p->tag = km_set_ASN1_INTEGER(tag);
    p->i = i;
    p->b = b;
    return p;
}

void add_param(KM_INDATA* in, KM_PARAM* p) {
    if (!in->par) in->par = km_sk_new_null();
    km_sk_push(in->par, p);
}

Bytes frame(const Bytes& record) {
    Bytes out(8);
    uint64_t len = record.size();
    // Lowest byte first: a 300-byte record starts 2C 01, followed by six zero bytes.
    for (int i = 0; i < 8; i++) out[i] = static_cast<uint8_t>(len >> (8 * i));
    out.insert(out.end(), record.begin(), record.end());
    return out;
}

uint64_t length_word(const Bytes& buffer) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | buffer.at(i);
    return v;
}

KM_OUTDATA* response_of(const Bytes& buffer) {
    uint64_t len = length_word(buffer);
    bool whole = len != 0 && len <= buffer.size() - 8;
    // Fingerprinted before decoding, so undecodable records count too. When the length is zero or
    // runs past the buffer, only the length word is hashed.
    fingerprint_response(buffer.data(), whole ? 8 + len : 8);
    if (!whole) return nullptr;
    return d2i_KM_OUTDATA(buffer.data() + 8, len);
}

// Error codes are read as unsigned 32-bit words and cast back, so 0xFFFFFFDA becomes -38.
int32_t err_of(const KM_OUTDATA* out) { return static_cast<int32_t>(u32_of(out->err)); }

uint32_t u32_of(const km_asn1_string* s) {
    // Stays in place when the integer cannot be read into `v`, so the comparison in a test fails
    // with a recognisable number.
    uint32_t v = 0xDEADBEEF;
    asn1_get_uint32(s, &v);
    return v;
}

bool logged(const platform::log::Capture& capture, const std::string& level, const std::string& function,
            const std::string& message) {
    // Stops at the colon because the source line number that follows varies; the search below
    // skips to the closing bracket, and the rest must equal the message exactly.
    const std::string head = "keymint [" + level + "] (" + function + ":";
    for (const auto& line : capture.lines()) {
        const std::string& m = line.message;
        if (m.compare(0, head.size(), head) != 0) continue;
        size_t close = m.find(") ", head.size());
        if (close == std::string::npos) continue;
        if (m.substr(close + 2) == message) return true;
    }
    return false;
}

}  // namespace kmtest
