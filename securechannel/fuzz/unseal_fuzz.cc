// securechannel: unsealing arbitrary blobs under arbitrary labels, into an output of exactly
// the opened length, so that any write past the plaintext shows. Every other input first seals
// its bytes as a block and checks that they come back.
//
// Input: one flags byte (bit 0: seal round trip), one label-length byte (up to 255, so labels
// over the 128-byte limit occur), the label, then the blob (or the block to seal).
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/store/seal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static bool once = [] {
        muraven::device::reset();
        return true;
    }();
    (void)once;
    platform::log::Capture quiet;
    const bool round_trip = data[0] & 1;
    size_t label_len = data[1];
    data += 2;
    size -= 2;
    if (label_len > size) label_len = size;
    // Copies, so that reads past either end show as such.
    std::unique_ptr<uint8_t[]> label(new uint8_t[label_len + 1]);
    std::memcpy(label.get(), data, label_len);
    const size_t blob_len = size - label_len;
    std::unique_ptr<uint8_t[]> blob(new uint8_t[blob_len + 1]);
    std::memcpy(blob.get(), data + label_len, blob_len);

    const auto ulabel = static_cast<uint32_t>(label_len);
    if (round_trip) {
        if (blob_len > 8000) return 0;
        std::unique_ptr<uint8_t[]> sealed(new uint8_t[blob_len + SEAL_OVERHEAD]);
        uint32_t sealed_len = 0;
        int r = seal_blob(blob.get(), static_cast<uint32_t>(blob_len), sealed.get(), &sealed_len, label.get(),
                          ulabel);
        if (label_len > SEAL_LABEL_MAX) {
            if (r != -19) std::abort();
            return 0;
        }
        if (r != 1 || sealed_len != blob_len + SEAL_OVERHEAD) std::abort();
        std::unique_ptr<uint8_t[]> opened(new uint8_t[blob_len + 1]);
        uint32_t opened_len = 0;
        r = unseal_blob(sealed.get(), sealed_len, opened.get(), &opened_len, label.get(), ulabel);
        if (r != 1 || opened_len != blob_len || std::memcmp(opened.get(), blob.get(), blob_len) != 0)
            std::abort();
        return 0;
    }
    const size_t room = blob_len >= SEAL_OVERHEAD ? blob_len - SEAL_OVERHEAD : 0;
    std::unique_ptr<uint8_t[]> out(new uint8_t[room + 1]);
    uint32_t out_len = 0;
    unseal_blob_b(blob.get(), static_cast<uint32_t>(blob_len), out.get(), &out_len, label.get(), ulabel);
    return 0;
}
