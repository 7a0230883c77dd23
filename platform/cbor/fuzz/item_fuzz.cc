// The item parser over arbitrary bytes, then what is read of a parsed item: the queries, the
// encoding (which must give back the parsed bytes' first item) and COSE_Key parsing.
#include <vcbor/cose.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vcbor::ParseResult parsed = vcbor::Parse(data, size);
    if (parsed.item) {
        vcbor::Bytes encoded = vcbor::Encode(parsed.item);
        // An encoding is well formed and stable: parsed again, it encodes to itself (the first
        // encoding may differ from the input only where the input was not in shortest form).
        if (encoded.empty() || encoded.size() > parsed.used) abort();
        vcbor::ParseResult again = vcbor::Parse(encoded);
        if (!again.item || again.used != encoded.size() || vcbor::Encode(again.item) != encoded) abort();
        const cbor_item_t* item = parsed.item.get();
        for (size_t i = 0; i < vcbor::ArraySize(item); i++) vcbor::BstrValue(vcbor::ArrayAt(item, i));
        int64_t value = 0;
        vcbor::IntValue(vcbor::MapGet(item, 1), &value);
        vcbor::Item copy = parsed.item;
        vcbor::Canonicalize(copy);
    }
    std::string error;
    vcbor::ParseCoseKey(vcbor::ByteView(data, size), 2, -7, 1, &error);
    vcbor::Bytes x, kid;
    vcbor::ParseX25519CoseKey(vcbor::ByteView(data, size), &x, &kid, &error);
    return 0;
}
