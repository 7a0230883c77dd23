/*
 * Allocates from one caller-supplied memory region, described by the single global `arena`. Blocks
 * lie back to back, each a header and a payload, and a free block's payload doubles as a node of a
 * red-black tree ordered by size, with blocks of equal size chained behind one node. Allocation
 * takes the best fit out of the tree and returns any large enough remainder to it; freeing merges
 * a block with its free neighbours and inserts the result. arena_init must succeed before anything
 * can be allocated. No lock is taken, so callers must serialise their calls.
 */
#include "common/arena/arena.h"

#include <cstring>

namespace {

// Kept in bit 0 of backLink, which is free because payload offsets are multiples of 4.
constexpr uint32_t kInUse = 1;
// A split leaves a free block behind only when it can hold a header and a tree node.
constexpr uint32_t kSplitMinimum = ARENA_HEADER_SIZE + ARENA_MIN_PAYLOAD;
constexpr uint32_t kRed = 0;
constexpr uint32_t kBlack = 1;
// Not in the tree itself: hangs in the chain of a node of the same size.
constexpr uint32_t kChained = 2;

// Sits directly before its payload. backLink is the payload offset of the block before it in
// memory (0 for the first block) combined with the in-use bit; size counts the payload without the
// header.
struct BlockHeader {
    uint32_t backLink;
    uint32_t size;
};

// Links are payload offsets from the arena start; 0 is none (no payload starts at 0).
struct FreeNode {
    uint32_t parent;  // for a chained block: the block before it in the chain
    uint32_t smaller;
    uint32_t larger;
    uint32_t nextSame;
    uint32_t colour;
};
static_assert(sizeof(FreeNode) == ARENA_MIN_PAYLOAD, "a tree node fills the smallest payload");

struct ArenaState {
    uint8_t* start;
    uint8_t* end;
    uint32_t root;
    bool initialised;
};
ArenaState arena;

// p must be a real payload offset: 0 stands for no block and has no header.
BlockHeader* header(uint32_t p) { return reinterpret_cast<BlockHeader*>(arena.start + p - ARENA_HEADER_SIZE); }
FreeNode* node(uint32_t p) { return reinterpret_cast<FreeNode*>(arena.start + p); }
uint32_t arena_length() { return static_cast<uint32_t>(arena.end - arena.start); }
uint32_t size_of(uint32_t p) { return header(p)->size; }
bool in_use(uint32_t p) { return (header(p)->backLink & kInUse) != 0; }
uint32_t previous_block(uint32_t p) { return header(p)->backLink & ~kInUse; }
// The neighbour in memory, not in the tree. With 8-byte headers, a block at 8 with size 40 ends at
// 48, so the next payload is at 56. The arena's last block gives 0.
uint32_t next_block(uint32_t p) {
    uint32_t end = p + size_of(p);
    return end < arena_length() ? end + ARENA_HEADER_SIZE : 0;
}
// Changes the link only; the in-use bit of p is kept.
void set_back_link(uint32_t p, uint32_t previous) { header(p)->backLink = previous | (header(p)->backLink & kInUse); }

// A missing child counts as black, so the fix-up code can ask for the colour of a link that is 0.
uint32_t colour(uint32_t p) { return p != 0 ? node(p)->colour : kBlack; }

// Points whatever pointed at `from` (its parent's child link, or the root) at `to`.
void replace_child(uint32_t parent, uint32_t from, uint32_t to) {
    if (parent == 0) {
        arena.root = to;
    } else if (node(parent)->smaller == from) {
        node(parent)->smaller = to;
    } else {
        node(parent)->larger = to;
    }
}

// The larger child y, which must exist, rises above x. Blocks under y's smaller link have sizes
// between x and y, so they move to x's larger side and the size order holds. x's old parent must
// be relinked before x->parent is overwritten.
void rotate_left(uint32_t x) {
    uint32_t y = node(x)->larger;
    node(x)->larger = node(y)->smaller;
    if (node(y)->smaller != 0) node(node(y)->smaller)->parent = x;
    node(y)->parent = node(x)->parent;
    replace_child(node(x)->parent, x, y);
    node(y)->smaller = x;
    node(x)->parent = y;
}

void rotate_right(uint32_t x) {
    uint32_t y = node(x)->smaller;
    node(x)->smaller = node(y)->larger;
    if (node(y)->larger != 0) node(node(y)->larger)->parent = x;
    node(y)->parent = node(x)->parent;
    replace_child(node(x)->parent, x, y);
    node(y)->larger = x;
    node(x)->parent = y;
}

// Repairs a red node under a red parent. A red parent is never the root, so the grandparent read
// below exists.
void insert_fixup(uint32_t x) {
    while (x != arena.root && colour(node(x)->parent) == kRed) {
        uint32_t parent = node(x)->parent;
        uint32_t grand = node(parent)->parent;
        bool leftSide = node(grand)->smaller == parent;
        uint32_t uncle = leftSide ? node(grand)->larger : node(grand)->smaller;
        // With a red uncle, recolouring is enough at this level, but the grandparent is now red
        // and may clash with its own parent, so the loop goes on from there.
        if (colour(uncle) == kRed) {
            node(parent)->colour = kBlack;
            node(uncle)->colour = kBlack;
            node(grand)->colour = kRed;
            x = grand;
            continue;
        }
        // An inner grandchild is first rotated to the outside, because the single rotation of the
        // grandparent below only works for an outer one.
        if (leftSide && x == node(parent)->larger) {
            x = parent;
            rotate_left(x);
        } else if (!leftSide && x == node(parent)->smaller) {
            x = parent;
            rotate_right(x);
        }
        // Read again because the rotation above may have changed which node is the parent; the
        // grandparent stays the same.
        parent = node(x)->parent;
        node(parent)->colour = kBlack;
        node(grand)->colour = kRed;
        if (leftSide) {
            rotate_right(grand);
        } else {
            rotate_left(grand);
        }
    }
    // Recolouring may have turned the root red, and a first node is inserted red.
    node(arena.root)->colour = kBlack;
}

void tree_insert(uint32_t p) {
    FreeNode* n = node(p);
    // The payload may still hold a caller's data, which must not be read as links. The size is in
    // the header and survives.
    std::memset(n, 0, sizeof *n);
    uint32_t size = size_of(p);
    uint32_t parent = 0;
    uint32_t cursor = arena.root;
    while (cursor != 0) {
        if (size_of(cursor) == size) {
            // Same size: chained right behind the node, the tree is not touched.
            n->colour = kChained;
            n->parent = cursor;
            n->nextSame = node(cursor)->nextSame;
            if (n->nextSame != 0) node(n->nextSame)->parent = p;
            node(cursor)->nextSame = p;
            return;
        }
        parent = cursor;
        cursor = size < size_of(cursor) ? node(cursor)->smaller : node(cursor)->larger;
    }
    n->parent = parent;
    n->colour = kRed;
    if (parent == 0) {
        arena.root = p;
    } else if (size < size_of(parent)) {
        node(parent)->smaller = p;
    } else {
        node(parent)->larger = p;
    }
    insert_fixup(p);
}

// Paths through x are one black node short. x may be 0, which has no parent field to read, so the
// parent is passed in.
void remove_fixup(uint32_t x, uint32_t parent) {
    while (x != arena.root && colour(x) == kBlack) {
        // This also works when x is 0: the other side has the greater black height, so it holds a
        // real node and the two links cannot both be 0.
        bool leftSide = node(parent)->smaller == x;
        uint32_t sibling = leftSide ? node(parent)->larger : node(parent)->smaller;
        // Rotating a red sibling up gives x a black sibling, which the cases below need.
        if (colour(sibling) == kRed) {
            node(sibling)->colour = kBlack;
            node(parent)->colour = kRed;
            if (leftSide) {
                rotate_left(parent);
            } else {
                rotate_right(parent);
            }
            sibling = leftSide ? node(parent)->larger : node(parent)->smaller;
        }
        uint32_t near = leftSide ? node(sibling)->smaller : node(sibling)->larger;
        uint32_t far = leftSide ? node(sibling)->larger : node(sibling)->smaller;
        // Making the sibling red shortens its side too, so both sides agree and the shortage moves
        // up to the parent.
        if (colour(near) == kBlack && colour(far) == kBlack) {
            node(sibling)->colour = kRed;
            x = parent;
            parent = node(x)->parent;
            continue;
        }
        // Only the near child is red, so it is rotated into the sibling's place, which leaves a
        // red far child for the final rotation.
        if (colour(far) == kBlack) {
            node(near)->colour = kBlack;
            node(sibling)->colour = kRed;
            if (leftSide) {
                rotate_right(sibling);
            } else {
                rotate_left(sibling);
            }
            sibling = leftSide ? node(parent)->larger : node(parent)->smaller;
            far = leftSide ? node(sibling)->larger : node(sibling)->smaller;
        }
        // The sibling takes over the parent's place and colour, and the parent becomes the extra
        // black node on x's side. This restores the black heights, so the loop ends.
        node(sibling)->colour = node(parent)->colour;
        node(parent)->colour = kBlack;
        node(far)->colour = kBlack;
        if (leftSide) {
            rotate_left(parent);
        } else {
            rotate_right(parent);
        }
        x = arena.root;
        break;
    }
    // A red x takes up the shortage by turning black.
    if (x != 0) node(x)->colour = kBlack;
}

// Puts `to` where the tree node `from` is: same parent, children and colour. `to` keeps its
// own chain link.
void take_place(uint32_t from, uint32_t to) {
    FreeNode* f = node(from);
    FreeNode* t = node(to);
    t->parent = f->parent;
    t->smaller = f->smaller;
    t->larger = f->larger;
    t->colour = f->colour;
    replace_child(f->parent, from, to);
    if (t->smaller != 0) node(t->smaller)->parent = to;
    if (t->larger != 0) node(t->larger)->parent = to;
}

// Unlinks a free block in the cheapest way that applies: out of a chain, by promoting a chained
// block, or by a real tree removal with rebalancing. The links are in the payload, so this must
// run before the caller gets the memory.
void tree_remove(uint32_t p) {
    FreeNode* n = node(p);
    if (n->colour == kChained) {
        // For a chained block, parent is the block before it in the chain, which may be the tree
        // node itself.
        node(n->parent)->nextSame = n->nextSame;
        if (n->nextSame != 0) node(n->nextSame)->parent = n->parent;
        return;
    }
    if (n->nextSame != 0) {
        // The next block of the same size becomes the node; the tree's shape stays.
        uint32_t heir = n->nextSame;
        take_place(p, heir);
        return;
    }
    uint32_t spliced = p;
    if (n->smaller != 0 && n->larger != 0) {
        // With two children, the next larger size is taken out instead and then put in p's place.
        // It has no smaller child, so one child at most needs relinking.
        spliced = n->larger;
        while (node(spliced)->smaller != 0) spliced = node(spliced)->smaller;
    }
    uint32_t child = node(spliced)->smaller != 0 ? node(spliced)->smaller : node(spliced)->larger;
    uint32_t childParent = node(spliced)->parent;
    // This is the colour lost from the tree: a successor moved into p's place takes p's colour.
    uint32_t removedColour = node(spliced)->colour;
    if (child != 0) node(child)->parent = childParent;
    replace_child(childParent, spliced, child);
    if (spliced != p) {
        // When the successor was p's own child, its parent p is leaving, so the child now hangs
        // under the successor. take_place runs after the splice because it copies p's updated
        // links.
        if (childParent == p) childParent = spliced;
        take_place(p, spliced);
    }
    // Losing a red node leaves all black heights as they were.
    if (removedColour == kBlack) remove_fixup(child, childParent);
}

// The free block of exactly `size` bytes, or of the smallest larger size; 0 when none.
uint32_t best_fit(uint32_t size) {
    // Remembers the last node that was large enough and keeps looking for a smaller one. With free
    // sizes 40, 64 and 120, a request for 60 gets 64.
    uint32_t best = 0;
    uint32_t cursor = arena.root;
    while (cursor != 0) {
        // A chained block is preferred to the node because removing it needs no change to the
        // tree.
        if (size_of(cursor) == size) return node(cursor)->nextSame != 0 ? node(cursor)->nextSame : cursor;
        if (size_of(cursor) > size) {
            best = cursor;
            cursor = node(cursor)->smaller;
        } else {
            cursor = node(cursor)->larger;
        }
    }
    if (best != 0 && node(best)->nextSame != 0) return node(best)->nextSame;
    return best;
}

// The payload offset of `pointer` when it is exactly the payload of a block of the arena;
// found by walking the blocks, so a pointer into the middle of a payload is never taken for a
// header.
uint32_t block_of(const void* pointer) {
    if (!arena.initialised || pointer == nullptr) return 0;
    const uint8_t* at = static_cast<const uint8_t*>(pointer);
    if (at < arena.start || at >= arena.end || (reinterpret_cast<uintptr_t>(at) & 3u) != 0) return 0;
    uint32_t target = static_cast<uint32_t>(at - arena.start);
    // Starts at the first block and stops once past the target, so the cost grows with the number
    // of blocks in front of it.
    for (uint32_t p = ARENA_HEADER_SIZE; p != 0 && p <= target; p = next_block(p)) {
        if (p == target) return p;
    }
    return 0;
}

// Checks the subtree at p; its black height, or -1 when a rule is broken. Counts its blocks.
int check_subtree(uint32_t p, uint32_t parent, uint32_t low, uint32_t high, uint32_t* blocks) {
    if (p == 0) return 1;
    FreeNode* n = node(p);
    if (n->parent != parent || in_use(p) || n->colour > kBlack) return -1;
    // Both bounds are strict, since a second node of equal size belongs in the chain.
    if (size_of(p) <= low || size_of(p) >= high) return -1;
    if (n->colour == kRed && (colour(n->smaller) == kRed || colour(n->larger) == kRed)) return -1;
    uint32_t previous = p;
    for (uint32_t c = n->nextSame; c != 0; previous = c, c = node(c)->nextSame) {
        if (node(c)->colour != kChained || node(c)->parent != previous || size_of(c) != size_of(p) || in_use(c)) return -1;
        ++*blocks;
    }
    ++*blocks;
    int left = check_subtree(n->smaller, p, low, size_of(p), blocks);
    int right = check_subtree(n->larger, p, size_of(p), high, blocks);
    if (left < 0 || right < 0 || left != right) return -1;
    return left + (n->colour == kBlack ? 1 : 0);
}

}  // namespace

// Returns 1 on success, or 0 with the current state untouched. The memory stays the caller's and
// must outlive its use here; a second successful call forgets all earlier blocks.
int arena_init(void* memory, size_t size) {
    if (memory == nullptr || (reinterpret_cast<uintptr_t>(memory) & 3u) != 0 || size < ARENA_MIN_SIZE ||
        size > ARENA_MAX_SIZE) {
        return 0;
    }
    // A size of 1031 becomes 1028, so the last block also ends on a 4-byte boundary.
    size &= ~static_cast<size_t>(3);
    arena.start = static_cast<uint8_t*>(memory);
    arena.end = arena.start + size;
    arena.root = 0;
    arena.initialised = true;
    uint32_t first = ARENA_HEADER_SIZE;
    header(first)->backLink = 0;
    header(first)->size = static_cast<uint32_t>(size) - ARENA_HEADER_SIZE;
    tree_insert(first);
    return 1;
}

void* arena_malloc(size_t size) {
    if (!arena.initialised || size > ARENA_MAX_SIZE) return nullptr;
    // Every payload must later hold a tree node, so sizes 0 to 20 all become 20, while 21 becomes
    // 24.
    uint32_t wanted = size < ARENA_MIN_PAYLOAD ? ARENA_MIN_PAYLOAD : (static_cast<uint32_t>(size) + 3u) & ~3u;
    uint32_t p = best_fit(wanted);
    if (p == 0) return nullptr;
    tree_remove(p);
    header(p)->backLink |= kInUse;
    // With 8-byte headers, taking 40 from a block of 100 leaves 60, at least the 28 needed, so a
    // free block of 52 starts at p + 48. A smaller remainder stays with the allocated block, whose
    // size is then above the request.
    if (size_of(p) - wanted >= kSplitMinimum) {
        uint32_t rest = p + wanted + ARENA_HEADER_SIZE;
        header(rest)->backLink = p;
        header(rest)->size = size_of(p) - wanted - ARENA_HEADER_SIZE;
        header(p)->size = wanted;
        uint32_t after = next_block(rest);
        // The block behind must name the new remainder as its predecessor, or a later free would
        // merge with the wrong block.
        if (after != 0) set_back_link(after, rest);
        tree_insert(rest);
    }
    return arena.start + p;
}

// Null, a pointer that is not the start of a payload, and a block that is already free are all
// ignored.
void arena_free(void* pointer) {
    uint32_t p = block_of(pointer);
    if (p == 0 || !in_use(p)) return;
    uint32_t next = next_block(p);
    if (next != 0 && !in_use(next)) {
        // A neighbour leaves the tree before it is absorbed, since its links and size stop being
        // those of a separate block.
        tree_remove(next);
        header(p)->size += size_of(next) + ARENA_HEADER_SIZE;
    }
    uint32_t previous = previous_block(p);
    if (previous != 0 && !in_use(previous)) {
        // Must come before the size changes: the tree is ordered by size, and a node that grew in
        // place could be in the wrong position.
        tree_remove(previous);
        header(previous)->size += size_of(p) + ARENA_HEADER_SIZE;
        p = previous;
    }
    header(p)->backLink &= ~kInUse;
    next = next_block(p);
    // After a merge the following block still names the old predecessor. Both neighbours were
    // checked, so no two free blocks end up side by side.
    if (next != 0) set_back_link(next, p);
    tree_insert(p);
}

void* arena_realloc(void* pointer, size_t size) {
    if (pointer == nullptr) return arena_malloc(size);
    uint32_t p = block_of(pointer);
    if (p == 0 || !in_use(p)) return nullptr;
    uint32_t oldSize = size_of(p);
    // The new block is taken while the old one is still held, so both must fit at once. On failure
    // the old block and its contents stay valid.
    uint8_t* fresh = static_cast<uint8_t*>(arena_malloc(size));
    if (fresh == nullptr) return nullptr;
    // The block's real size, which may be more than was asked for; the copy is limited to the
    // smaller of the two blocks.
    uint32_t newSize = header(static_cast<uint32_t>(fresh - arena.start))->size;
    // Whole 4-byte words: both sizes are multiples of 4 except the arena's last block.
    uint32_t copy = (oldSize < newSize ? oldSize : newSize) & ~3u;
    std::memcpy(fresh, arena.start + p, copy);
    arena_free(pointer);
    return fresh;
}

// A range test only: addresses inside headers or free blocks also give 1, and null gives 0.
int arena_owns(const void* pointer) {
    const uint8_t* at = static_cast<const uint8_t*>(pointer);
    return arena.initialised && at >= arena.start && at < arena.end ? 1 : 0;
}

void arena_stats(size_t* value) {
    if (value != nullptr) *value = 0;
}

// Checks the blocks in memory order, then the tree, then that both agree. Returns 1 when every
// rule holds and 0 otherwise, or before initialisation.
int arena_validate() {
    if (!arena.initialised) return 0;
    uint32_t freeBlocks = 0;
    uint32_t previous = 0;
    bool previousFree = false;
    uint32_t p = ARENA_HEADER_SIZE;
    while (true) {
        if (previous_block(p) != previous || size_of(p) < ARENA_MIN_PAYLOAD) return 0;
        if (size_of(p) > arena_length() - p) return 0;
        bool isFree = !in_use(p);
        // Freeing merges neighbours, so two adjacent free blocks mean broken bookkeeping.
        if (isFree && previousFree) return 0;
        if (isFree) ++freeBlocks;
        previousFree = isFree;
        previous = p;
        if (p + size_of(p) == arena_length()) break;
        // Makes sure a whole header and smallest payload fit before the walk steps to the next
        // block and reads it.
        if (arena_length() - (p + size_of(p)) < ARENA_HEADER_SIZE + ARENA_MIN_PAYLOAD) return 0;
        p = next_block(p);
    }
    uint32_t treeBlocks = 0;
    if (colour(arena.root) != kBlack) return 0;
    if (check_subtree(arena.root, 0, 0, UINT32_MAX, &treeBlocks) < 0) return 0;
    // Equal counts show that no free block is missing from the tree and its chains.
    return treeBlocks == freeBlocks ? 1 : 0;
}
