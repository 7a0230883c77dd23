// Decoding of the EC private keys this keymaster writes, on curve groups built once.
#pragma once

#include <openssl/ec.h>

#include <cstddef>
#include <cstdint>

// Decodes an ECPrivateKey (RFC 5915) of the one layout the library writes for a named prime
// curve: version 1, the private scalar, the curve's identifier and the uncompressed public
// point, in strict DER and nothing after it. Any other bytes, or keys the library refuses,
// give nullptr; the caller then decodes them with the library's general decoder.
EC_KEY* km_decode_named_ec_private_key(const uint8_t* der, size_t len);
