// Proxies over the in-process carrier: a proxy of either version reaching an implementation
// through the stub that the library's registered factory makes, with every request kept. The
// carrier is the one every HIDL package's tests share.
#pragma once

#include <hidl/testing/in_process.h>

namespace bt_audio_test {

using ::android::sp;
using ::platform::hidl::testing::Capture;
using ::platform::hidl::testing::inProcessProxy;
using ::platform::hidl::testing::stubOf;

}  // namespace bt_audio_test
