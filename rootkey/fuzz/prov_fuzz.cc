// rootkey: the provisioning application's parsers of server data: keybox unwrap (TAK blobs) and
// both white-box wrappers, over arbitrary bytes. Input: one mode byte, then the data. Mode 0
// unwraps the data as a TAK blob; modes 1 and 2 take a 16-byte IV from the data and decrypt
// (under the current or the previous keybox context) or encrypt (signing-request context) the
// rest.
#include "VWBCLibrary_src/vwbc_prov.h"
#include "prov/keybox/unwrap_tak_blob.h"

#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::log::Capture quiet;  // the applications' error lines are expected here
    if (size < 1) return 0;
    static const TEE_UUID kProv = *muraven::parse_uuid("00000000-0000-0000-0000-505256544545");
    muraven::AsApp as(kProv);
    uint8_t mode = data[0];
    // Exact-size copies, so the sanitizer sees any read past the input.
    std::vector<uint8_t> input(data + 1, data + size);
    switch (mode % 3) {
        case 0: {
            std::vector<uint8_t> out(mode & 0x80 ? 64 : 16384);
            size_t length = out.size();
            unwrapTakBlob(input.data(), input.size(), out.data(), &length);
            break;
        }
        case 1: {
            if (input.size() < VWBC_IV_SIZE) return 0;
            std::vector<uint8_t> iv(input.begin(), input.begin() + VWBC_IV_SIZE);
            std::vector<uint8_t> cipher(input.begin() + VWBC_IV_SIZE, input.end());
            std::vector<uint8_t> out(cipher.size());
            size_t length = 0;
            vwbcProvDecrypt(cipher.data(), cipher.size(), out.data(), &length, iv.data(),
                            mode & 0x80 ? &vwbcKeyboxPreviousContext : &vwbcKeyboxContext);
            break;
        }
        default: {
            if (input.size() < VWBC_IV_SIZE) return 0;
            std::vector<uint8_t> iv(input.begin(), input.begin() + VWBC_IV_SIZE);
            std::vector<uint8_t> plain(input.begin() + VWBC_IV_SIZE, input.end());
            std::vector<uint8_t> out(plain.size() + 16);
            size_t length = 0;
            vwbcProvEncrypt(plain.data(), plain.size(), out.data(), &length, iv.data(), &vwbcCsrContext);
            break;
        }
    }
    return 0;
}
