// Drives the stubs of the 2.1 port, provider and providers factory (their inherited codes
// included) with arbitrary transactions as they would arrive from another process.

#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bt_audio_test;
    static auto* target = new FuzzTarget<RecordingPort21, RecordingProvider21, RecordingFactory21>;
    target->run(data, size);
    return 0;
}
