// Helpers shared by the keymaster tests: hex, DER, openssl cross-checks, request building.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "der/km_records.h"

namespace platform::log {
class Capture;
}

namespace kmtest {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text);
std::string to_hex(const Bytes& bytes);

Bytes encode(const km_record_type* type, void* rec);

// `openssl asn1parse` over DER bytes: its exit status and its output.
struct Asn1Parse {
    int status;
    std::string text;
};
Asn1Parse openssl_asn1parse(const Bytes& der);
// Runs a shell command: its exit status and standard output.
Asn1Parse run_command(const std::string& command);

// A request record for `cmd` with pid 1234 and nothing else set.
KM_INDATA* new_request(uint32_t cmd);
km_asn1_string* octets(size_t len, uint8_t fill = 0xAB);
km_asn1_string* integer(uint32_t value);
// A parameter with an explicit tag and value objects (either may be none).
KM_PARAM* param(uint32_t tag, km_asn1_string* i, km_asn1_string* b);
void add_param(KM_INDATA* in, KM_PARAM* p);

// The shared-buffer form: 8-byte little-endian length, then the record.
Bytes frame(const Bytes& record);
uint64_t length_word(const Bytes& buffer);
// The response record behind the length word, decoded; none when it does not decode.
KM_OUTDATA* response_of(const Bytes& buffer);
int32_t err_of(const KM_OUTDATA* out);
uint32_t u32_of(const km_asn1_string* s);

// Whether a captured console line reads "keymint [<level>] (<function>:<line>) <message>".
bool logged(const platform::log::Capture& capture, const std::string& level, const std::string& function,
            const std::string& message);

}  // namespace kmtest
