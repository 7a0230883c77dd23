// Helpers of the log-stream, file-writer and transport tests: byte strings, files, running an
// independent tool, the test log key and realistic log frames.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace gnss_test {

using Bytes = std::vector<uint8_t>;

Bytes from_hex(const std::string& hex);
std::string to_hex(const Bytes& bytes);
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
Bytes read_stream(FILE* f);  // the whole file behind f
Bytes run_bytes(const std::string& command);  // standard output of a shell command
std::string run_text(const std::string& command);
// The tests' log key (a test value, not a device's).
Bytes test_log_key();
// Writes the test key where the library looks for it below the current $VENDOR_ROOT.
void install_test_log_key();
// BETP frames of OSP 253 log records with varied texts, as the log sink writes them.
std::vector<Bytes> realistic_log_frames(int count);
// The frame of the catalogue identification that opens each log file.
Bytes catalogue_header_frame();

}  // namespace gnss_test
