// Instructions retired by the calling thread in user space, from the CPU's own counter where
// the kernel offers it (perf_event_open); on machines without it (most virtual machines)
// available() is false and scripts/audio-bench counts under callgrind instead.
#pragma once

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <benchmark/benchmark.h>

namespace audio_bench {

class InstructionCounter {
public:
    InstructionCounter() {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~InstructionCounter() {
        if (fd_ >= 0) close(fd_);
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;

    bool available() const { return fd_ >= 0; }
    void Start() {
        if (fd_ >= 0) ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    }
    void Stop() {
        if (fd_ >= 0) ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    }
    uint64_t Read() const {
        uint64_t value = 0;
        if (fd_ < 0 || read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return 0;
        return value;
    }

private:
    int fd_ = -1;
};

// scripts/audio-bench sets AUDIO_BENCH_COUNTED for the run it counts instructions in: each
// benchmark then runs a fixed number of iterations once (no estimation runs), so that the
// count always covers the same stretch of audio.
inline void CountedIterations(benchmark::internal::Benchmark* b, int64_t iterations) {
    if (std::getenv("AUDIO_BENCH_COUNTED") != nullptr) b->Iterations(iterations);
}

}  // namespace audio_bench
