// Export names of the shared FFT and FIR kernels.
//
// Both audio libraries compile the same kernel sources, each under its own names and with its
// own library-wide FFT state. The including target sets (see kernels.cmake):
//   AUDIO_KERNEL_FFT_PREFIX      prefix of the transform kernels, e.g. Plenivox -> Plenivox_FFT_NEON
//   AUDIO_KERNEL_FIR_SHIFT       rounded right shift that narrows the FIR accumulator
//   AUDIO_KERNEL_FIR_MONO        name of the mono FIR kernel
//   AUDIO_KERNEL_FIR_STEREO      name of the interleaved stereo FIR kernel (optional)
//   AUDIO_KERNEL_FIR_MONO_EVEN   name of the mono FIR writing every second output word (optional)
#pragma once

#ifndef AUDIO_KERNEL_FFT_PREFIX
#error "AUDIO_KERNEL_FFT_PREFIX is set by vendor_audio_kernels() in kernels.cmake"
#endif

#define AUDIO_KERNEL_CAT2(a, b) a##b
#define AUDIO_KERNEL_CAT(a, b) AUDIO_KERNEL_CAT2(a, b)
#define AUDIO_KERNEL_STR2(a) #a
#define AUDIO_KERNEL_STR(a) AUDIO_KERNEL_STR2(a)

// AUDIO_FFT_NAME(_FFT_NEON) -> <prefix>_FFT_NEON
#define AUDIO_FFT_NAME(suffix) AUDIO_KERNEL_CAT(AUDIO_KERNEL_FFT_PREFIX, suffix)

#define AUDIO_KERNEL_EXPORT __attribute__((visibility("default")))
