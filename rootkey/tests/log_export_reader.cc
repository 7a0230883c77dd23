/*
 * Splits an export into ciphertext and key block, writes both to a scratch directory and lets the
 * openssl command recover first the key and IV, then the text. Each step needs the one before. A
 * failed check or command gives nullopt.
 */
#include "log_export_reader.h"

#include <cstring>

namespace rktest {

bool log_key_is_test_key() { return ROOTKEY_LOG_KEY_IS_TEST != 0; }

std::optional<Bytes> open_log_export(const Bytes& exported) {
    if (exported.size() < 12 + 256 || std::memcmp(exported.data(), "KELBRINO", 8) != 0) return std::nullopt;
    size_t length = exported[8] | exported[9] << 8 | exported[10] << 16 | static_cast<size_t>(exported[11]) << 24;
    // 268 is the 12-byte header plus the 256-byte key block; the size check above keeps the
    // subtraction from wrapping.
    if (length != exported.size() - 268) return std::nullopt;
    ScratchDir dir;
    dir.write("cipher.bin", Bytes(exported.begin() + 12, exported.begin() + 12 + static_cast<long>(length)));
    dir.write("keyblock.bin", Bytes(exported.begin() + 12 + static_cast<long>(length), exported.end()));
    if (!run("openssl pkeyutl -decrypt -inkey " ROOTKEY_LOG_TEST_PRIVATE_KEY " -in " + dir.path("keyblock.bin") +
             " -out " + dir.path("keyiv.bin"))) {
        return std::nullopt;
    }
    Bytes keyIv = dir.read("keyiv.bin");
    // 32 bytes of key, then 16 of IV.
    if (keyIv.size() != 48) return std::nullopt;
    std::string key = to_hex(Bytes(keyIv.begin(), keyIv.begin() + 32));
    std::string iv = to_hex(Bytes(keyIv.begin() + 32, keyIv.end()));
    if (!run("openssl enc -d -aes-256-cbc -K " + key + " -iv " + iv + " -in " + dir.path("cipher.bin") + " -out " +
             dir.path("plain.bin"))) {
        return std::nullopt;
    }
    return dir.read("plain.bin");
}

}  // namespace rktest
