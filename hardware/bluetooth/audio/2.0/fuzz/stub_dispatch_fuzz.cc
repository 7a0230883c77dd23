// Drives the stubs of the 2.0 port, provider and providers factory with arbitrary transactions
// as they would arrive from another process.

#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bt_audio_test;
    static auto* target = new FuzzTarget<RecordingPort20, RecordingProvider20, RecordingFactory20>;
    target->run(data, size);
    return 0;
}
