// Requests that reach each step of the dispatcher, and the checks of a response, shared by the
// in-process and the tee-host tests.
#pragma once

#include "tests/support/km_test_util.h"

namespace kmtest {

// Encodes a request and frees it.
Bytes encode_request(KM_INDATA* in);
// Command `cmd` with the fields its checks ask for filled in, so that it reaches its handler.
KM_INDATA* servable(uint32_t cmd);
// A request for command 1 whose record is exactly `total` bytes long.
Bytes request_of_size(size_t total);
// The output buffer holds a complete response that openssl parses, answering `err` for `cmd`.
void expect_response(const Bytes& output, int32_t err, uint32_t cmd);

}  // namespace kmtest
