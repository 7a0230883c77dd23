// One flush of the sample watch face on a 454 x 454 screen, beside the floor: copying the same
// image bytes (the sizes the flush's layer entries record) into driver memory with memcpy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <platform/lpd_node.h>
#include <sys/mman.h>

#include <platform/lpd_simulator.h>
#include <platform/temp_folder.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DisplayOffload.h"
#include "SampleWatchFace.h"
#include "ServiceState.h"
#include "TestSupport.h"

namespace {

namespace impl = ::vendor::tiskra_brennimar::displayoffload::implementation;
using ::android::hardware::hidl_vec;

constexpr int32_t kScreen = 454;

// Bytes of every image the last flush wrote, each rounded up to whole pages as it lies in
// driver memory.
std::vector<size_t> imageSizes() {
    std::vector<size_t> sizes;
    for (uint32_t i = 0; i < impl::mComposerMeta.layerCount; ++i)
        sizes.push_back(impl::mComposerMeta.layers[i].size);
    return sizes;
}

// The simulated driver memory lives in a file under $VENDOR_ROOT. On the device it is RAM, so
// the folder is made in /dev/shm (memory-backed) when the host has it, not in a disk-backed
// /tmp whose page-dirtying cost the device does not have.
struct ShmRoot {
    ShmRoot() {
        if (folder.ok()) platform::lpd::Simulator(folder.path()).reset();
    }
    platform::TempVendorRoot folder{"displayoffload_bench", "/dev/shm"};
};

struct Face {
    Face() {
        impl::resetServiceState();
        displayoffload_test::sendSampleFace(*service, kScreen);
        service->sendCustomCommand(hidl_vec<uint8_t>{2});
    }
    ~Face() { impl::resetServiceState(); }
    displayoffload_test::VendorRoot tmpRoot;  // the fallback when /dev/shm is missing
    ShmRoot root;
    ::android::sp<impl::DisplayOffload> service = new impl::DisplayOffload;
};

void BM_Flush(benchmark::State& state) {
    Face face;
    for (auto _ : state) {
        if (face.service->sendCustomCommand(hidl_vec<uint8_t>{4}) != impl::kStatusOk) {
            state.SkipWithError("flush failed");
            return;
        }
    }
    size_t bytes = 0;
    for (size_t s : imageSizes()) bytes += s;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["image_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Flush)->Unit(benchmark::kMicrosecond);

// The floor: the same image bytes copied from client memory into one mapping of the driver
// memory that stays open (no open, ioctl, per-image mapping or colour swap).
void BM_MemcpyFloor(benchmark::State& state) {
    Face face;
    face.service->sendCustomCommand(hidl_vec<uint8_t>{4});
    const std::vector<size_t> sizes = imageSizes();
    size_t bytes = 0;
    for (size_t s : sizes) bytes += (s + 4095) / 4096 * 4096;
    const int fd = lpd_open(LPD_NODE_PATH, O_RDWR);
    void* driver = lpd_mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    std::vector<uint8_t> source(bytes, 0x5A);
    for (auto _ : state) {
        size_t offset = 0;
        for (size_t s : sizes) {
            std::memcpy(static_cast<uint8_t*>(driver) + offset, source.data() + offset, s);
            offset += (s + 4095) / 4096 * 4096;
        }
        benchmark::ClobberMemory();
    }
    lpd_munmap(driver, bytes);
    lpd_close(fd);
    size_t copied = 0;
    for (size_t s : sizes) copied += s;
    state.SetBytesProcessed(static_cast<int64_t>(copied) * state.iterations());
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMicrosecond);

// The floor as the service must pay it: the driver node is opened and each image's pages are
// mapped (populated at once) for the copy and unmapped after it, since no descriptor or mapping
// outlives a call.
void BM_MemcpyFloorMappedPerImage(benchmark::State& state) {
    Face face;
    face.service->sendCustomCommand(hidl_vec<uint8_t>{4});
    const std::vector<size_t> sizes = imageSizes();
    std::vector<uint8_t> source(kScreen * kScreen * 4 * 2, 0x5A);
    for (auto _ : state) {
        const int fd = lpd_open(LPD_NODE_PATH, O_RDWR);
        size_t offset = 0;
        for (size_t s : sizes) {
            const size_t length = (s + 4095) / 4096 * 4096;
            void* driver = lpd_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(offset));
            std::memcpy(driver, source.data(), s);
            lpd_munmap(driver, length);
            offset += length;
        }
        lpd_close(fd);
    }
    size_t copied = 0;
    for (size_t s : sizes) copied += s;
    state.SetBytesProcessed(static_cast<int64_t>(copied) * state.iterations());
}
BENCHMARK(BM_MemcpyFloorMappedPerImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
