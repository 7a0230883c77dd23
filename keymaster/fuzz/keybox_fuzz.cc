// Arbitrary text through the keybox parser and the PEM decoding of command 18: the parser over
// the whole input, every key and certificate it finds decoded in place as command 18 does, and
// the decoder alone over a writable copy of the input.
#include <platform/log_capture.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "provisioning/km_keybox_parser.h"
#include "provisioning/km_pem.h"
#include "log/km_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::log::Capture quiet;
    // An exact-size copy, so that a read behind the text shows.
    std::vector<uint8_t> text(data, data + size);
    uint8_t none = 0;
    keybox_parser* parser = nullptr;
    if (keybox_parser_init(&parser, size ? text.data() : &none, static_cast<uint32_t>(size)) == 1) {
        keybox_parser_parse(parser);
        for (int index : {KEYBOX_INDEX_RSA, KEYBOX_INDEX_EC}) {
            size_t len = 0;
            if (keybox_item* key = keybox_parser_get_private_key(parser, index)) {
                base64_decode(key->data, key->length, &len);
            }
            int32_t count = 0;
            keybox_item* certs = keybox_parser_get_cert_chain(parser, index, &count);
            for (int32_t i = 0; certs && i < count; i++) base64_decode(certs[i].data, certs[i].length, &len);
        }
        keybox_parser_free(parser);
    }
    size_t len = 0;
    if (uint8_t* out = base64_decode(text.data(), text.size(), &len)) {
        if (out != text.data() || len > text.size()) abort();
    }
    km_log_lines_free();
    return 0;
}
