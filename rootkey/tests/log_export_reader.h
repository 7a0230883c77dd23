// Opens an encrypted log export the way the maker does, with the openssl command line and the
// private half of the test log key: RSA PKCS#1 v1.5 for the key block, AES-256-CBC for the text.
#pragma once

#include "rk_test_util.h"

#include <optional>

namespace rktest {

// True when the build embeds the test log key (tests that decrypt exports skip otherwise).
bool log_key_is_test_key();
// The decrypted text of an export (the ring's text and its terminating zero), or nothing when
// the export is malformed or does not decrypt.
std::optional<Bytes> open_log_export(const Bytes& exported);

}  // namespace rktest
