// Ownership of blocks made by factories, shared by both audio libraries (this folder is compiled
// into each of them). Nothing in these libraries may throw, so a factory allocates without
// throwing and hands out null when memory is short; a block that owns other blocks holds them in
// FactoryOwner members, whose deleter is the owned block's own factory Destroy(), and may say
// through Complete() whether every one of them was made. A block that is not complete is
// released again and never handed out.
#pragma once

#include <memory>
#include <new>

namespace audio_blocks {

template <auto Destroy>
struct FactoryDeleter {
    template <class T>
    void operator()(T* block) const {
        Destroy(block);
    }
};

template <class Interface, auto Destroy>
using FactoryOwner = std::unique_ptr<Interface, FactoryDeleter<Destroy>>;

template <class Block, class... Args>
Block* MakeBlock(Args... args) {
    Block* block = new (std::nothrow) Block(args...);
    if constexpr (requires(const Block& b) { b.Complete(); }) {
        if (block != nullptr && !block->Complete()) {
            delete block;
            return nullptr;
        }
    }
    return block;
}

}  // namespace audio_blocks
