// Drives the dispatcher in process with arbitrary requests. The first byte chooses whether the
// application is configured and whether the rest is the record (framed with its exact length)
// or the whole shared buffer including its length word.
#include <platform/log_capture.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_request.h"
#include "keys/km_key_objects.h"
#include "keys/km_blob_cache.h"
#include "keys/km_configured.h"
#include "shell/swd_dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    platform::log::Capture quiet;
    fuzz_request_end end_of_input;
    uint8_t mode = data[0];
    data++;
    size--;
    km_configured_reset_for_testing();
    if (mode & 1) km_set_configured();

    std::vector<uint8_t> input;
    if (mode & 2) {
        input.assign(data, data + size);
    } else {
        input.resize(8);
        for (int i = 0; i < 8; i++) input[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
        input.insert(input.end(), data, data + size);
    }
    // The output reference is either full size or small, so both write paths run.
    std::vector<uint8_t> output((mode & 4) ? 64 : 8 + 102400, 0xCC);
    km_shared_buf in = {input.data(), input.size()};
    km_shared_buf out = {output.data(), output.size()};
    tz_process_command(&in, &out);
    km_key_objects_reset_for_testing();
    km_blob_cache_clear();
    return 0;
}
