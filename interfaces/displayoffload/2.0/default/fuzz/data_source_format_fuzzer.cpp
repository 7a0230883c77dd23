// Random output formats through the splitter and the piece parser, as a client's
// "custom.format." metric reaches them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DataSourceFormat.h"

using namespace vendor::tiskra_brennimar::displayoffload::implementation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string format(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    if (!split_format_string(format, pieces)) return 0;
    for (const auto& piece : pieces) {
        DataSourceFormatInfo info;
        if (parse_single_format_string(piece, &info) && info.max < 0) __builtin_trap();
    }
    return 0;
}
