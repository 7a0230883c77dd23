#pragma once

#include <openssl/evp.h>

// Digests and ciphers fetched from the library once per instance. Passing the library's
// built-in method pointers instead makes it look the implementation up again at every
// initialisation, which costs more than the work itself on the short inputs of a request.
// The returned objects live for the instance; none when the library does not offer `name`,
// which must be a string that also lives for the instance (a literal).
const EVP_MD* km_fetched_md(const char* name);
const EVP_CIPHER* km_fetched_cipher(const char* name);
