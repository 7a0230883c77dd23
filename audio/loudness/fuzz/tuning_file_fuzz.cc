// Feeds arbitrary bytes to the tuning-file reader as the contents of a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "interface/tuning_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<char> text(data, data + size);
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    if (f == nullptr) return 0;
    auto tuning = std::make_unique<plenivox::Tuning>();
    plenivox::ReadTuningFile(*tuning, f);
    std::fclose(f);
    return 0;
}
