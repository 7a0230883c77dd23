// Wiping secrets in a way the compiler cannot leave out.
//
// A store the program never reads again is dead to the compiler, so a plain memset of a buffer
// about to be freed or reused may vanish. The barrier after each piece tells the compiler the
// zeroed bytes are read. The pieces are kept short enough for the C library's vector stores: a
// longer memset may switch to a string instruction that costs one step per byte. The piece's
// length is hidden from the compiler too: knowing it is at most a kilobyte, it wrote the memset
// out inline as that same string instruction (eight bytes a step), where the library's vector
// stores clear 128 bytes a step.
#pragma once

#include <cstddef>
#include <cstring>

inline void km_wipe(void* p, size_t n) {
    constexpr size_t kPiece = 1024;
    auto* at = static_cast<unsigned char*>(p);
    while (n > 0) {
        size_t piece = n < kPiece ? n : kPiece;
        __asm__("" : "+r"(piece));
        memset(at, 0, piece);
        __asm__ __volatile__("" : : "r"(at) : "memory");
        at += piece;
        n -= piece;
    }
}
