// Helpers of the rootkey tests: hex, files in a scratch folder, the openssl command line, and
// what the library printed on the TEE console.
#pragma once

#include <platform/log_capture.h>
#include <platform/temp_folder.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rktest {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text);
std::string to_hex(const Bytes& bytes);
Bytes text_bytes(const std::string& text);
// A signing request in the form the service key manager seals it for the provisioning
// application: TLV {8: TLV {18: data}, 25: a 256-byte signature}; 271 + data bytes.
Bytes signing_request(const Bytes& data);

// A folder of its own for one test, removed with it.
class ScratchDir {
public:
    ScratchDir() = default;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return dir_ / name; }
    void write(const std::string& name, const Bytes& bytes) const;
    Bytes read(const std::string& name) const;

private:
    platform::TempFolder dir_{"rootkey_test"};
};

// Runs a shell command quietly; true when it exits 0.
bool run(const std::string& command);

// The TEE console lines the capture recorded, in order.
std::vector<std::string> console_lines(const platform::log::Capture& capture);
// True when some console line ends with `message` (the part after the log prefix).
bool logged(const platform::log::Capture& capture, const std::string& message);
// How many console lines end with `message`.
int count_logged(const platform::log::Capture& capture, const std::string& message);

// Empties the library's log ring.
void reset_log_ring();

}  // namespace rktest
