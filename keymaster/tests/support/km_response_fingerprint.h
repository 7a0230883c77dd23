// A fingerprint of every keymaster response the tests read, so that a change meant to keep the
// wire bytes can be checked against the same run before it. Off unless KM_RESPONSE_FINGERPRINT
// names a file; then randomness is a fixed stream and each test's responses are hashed into one
// line of that file ("<suite>.<test> <sha-256>").
#pragma once

#include <cstddef>
#include <cstdint>

namespace kmtest {

// Adds one response (its length word and record) to the running test's hash.
void fingerprint_response(const uint8_t* data, size_t size);

}  // namespace kmtest
