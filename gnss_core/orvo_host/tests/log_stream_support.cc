/*
 * Gives the log tests their input data and a way to check output outside the library. Byte strings
 * travel as Bytes and turn into hex for files and command lines; run_text is run_bytes with the
 * result as a string. The test key goes from test_log_key through to_hex into the key file, and
 * the log frames are built by filling a record and passing it to betp_encode_for_send. No state is
 * shared between the helpers except the file system and $VENDOR_ROOT, which must be set before
 * install_test_log_key.
 */
#include "lal/lal_router.h"
#include "tests/log_stream_support.h"

#include <string.h>

#include <fstream>
#include <iterator>

#include <platform/paths.h>

#include "betp/betp_send.h"
#include "codec/osp_catalogue.h"
#include "codec/osp_messages.h"
#include "util/log/lal_log.h"
#include "util/log/lal_log_key.h"

namespace gnss_test {

// Two digits make one byte, so "0a1" gives the single byte 0x0a: the loop stops when no full pair
// is left.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Reading starts at the beginning and ends at the end of the file, so a test can go on appending
// to f afterwards.
Bytes read_stream(FILE* f) {
    Bytes out;
    rewind(f);
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

Bytes run_bytes(const std::string& command) {
    Bytes out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

std::string run_text(const std::string& command) {
    const Bytes b = run_bytes(command);
    return std::string(b.begin(), b.end());
}

// The two literals join to 64 hex digits, that is 32 bytes, the key length the LogStream fixture
// passes on.
Bytes test_log_key() { return from_hex("54657374206c6f67206b6579206f6e6c793a206e6f74206120646576696365"
                                       "21"); }

void install_test_log_key() {
    const std::string path = platform::paths::resolve(LAL_LOG_KEY_FILE_DEFAULT);
    const std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0) return;
    const std::string text = to_hex(test_log_key()) + "\n";
    write_file(path, Bytes(text.begin(), text.end()));
}

std::vector<Bytes> realistic_log_frames(int count) {
    static const char* const kTexts[] = {
        "lal_state_thread: state OPERATIONAL -> OPERATIONAL, pending none",
        "betp_helper_rx: frame accepted, length",
        "XPORT_TX_Data: bytes to device",
        "lal_router: user queue depth",
        "config_int: key \"debug_enable\" -> 1",
    };
    std::vector<Bytes> out;
    uint8_t frame[BETP_FRAME_BUFFER];
    for (int i = 0; i < count; i++) {
        lal_log_record_t record;
        memset(&record, 0, sizeof record);
        record.source = 3;
        // Eight levels against five texts: a pair of level and text comes back only after 40
        // records.
        record.level = static_cast<uint8_t>(i % 8);
        record.time_high = 0x194;
        // Steps of 37 stay far from the 32-bit limit: record 299 adds 11063, so time_high can
        // remain fixed.
        record.time_low = 0x30000000u + static_cast<uint32_t>(i) * 37;
        snprintf(record.text, sizeof record.text, "%s %d/%d", kTexts[i % 5], i, i * 3);
        uint32_t length = 0;
        // A record that cannot be encoded is left out, so the result may hold fewer than count
        // frames; callers check the size.
        if (betp_encode_for_send(LAL_LOG_PROTO_OSP, &record, sizeof record, LAL_LOG_MSGID, 3, frame, &length,
                                 BETP_SEQ_NONE) != 0)
            continue;
        out.emplace_back(frame, frame + length);
    }
    return out;
}

Bytes catalogue_header_frame() {
    osp_catalogue_id_t id;
    memset(&id, 0, sizeof id);
    // One byte less than the field is copied, so the zero from memset still ends a date that fills
    // it.
    strncpy(id.date, sha512_Protocols_xml_date, sizeof id.date - 1);
    memcpy(id.sha512, sha512_Protocols_xml, sizeof id.sha512);
    static uint8_t frame[BETP_FRAME_BUFFER];
    uint32_t length = 0;
    if (betp_encode_for_send(2, &id, sizeof id, 65359, 3, frame, &length, BETP_SEQ_NONE) != 0) return {};
    return Bytes(frame, frame + length);
}

}  // namespace gnss_test
