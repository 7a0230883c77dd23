// rootkey: a best-fit allocator over one caller-supplied arena. Part of the common library's
// interface; the applications themselves allocate through cryptoMalloc.
//
// Every block has an 8-byte header {u32 back link, u32 payload size}; the back link is the
// offset from the arena start of the previous block's payload (0 for the first block), with
// bit 0 set while the block is in use. Offsets rather than addresses keep the header at 8 bytes
// on every word size. A free block's payload holds its node in a red-black tree ordered by
// size (five u32 words, so no payload is smaller than 20 bytes); blocks of a size already in
// the tree hang in a chain from that size's node.
#pragma once

#include <cstddef>
#include <cstdint>

#define ARENA_MIN_SIZE 4096u
#define ARENA_MAX_SIZE 268435456u  // 256 MiB
#define ARENA_HEADER_SIZE 8u
#define ARENA_MIN_PAYLOAD 20u

// 1 on success; 0 for a missing or unaligned arena, or a size outside 4096..256 MiB. A size
// that is not a multiple of 4 is used rounded down.
int arena_init(void* arena, size_t size);
// A payload of at least `size` bytes (at least 20, a multiple of 4), or null.
void* arena_malloc(size_t size);
// Ignores anything but the payload of a block in use in the arena.
void arena_free(void* pointer);
// A new block with the old contents (up to the smaller size); the old block is freed. Null
// when there is no room (the old block stays) or the pointer is not a block of the arena.
void* arena_realloc(void* pointer, size_t size);
// 1 when the pointer lies within the arena.
int arena_owns(const void* pointer);
// Writes 0: the allocator keeps no statistics.
void arena_stats(size_t* value);

// Walks the blocks and the tree and answers 1 when every invariant holds: blocks tile the arena,
// back links match, no two free blocks touch, each free block is in the tree exactly once, and
// the tree is a red-black tree ordered by size. For tests.
int arena_validate();
