/*
 * Owns the memory of a loaded file as a list of blocks that are freed together on destruction.
 * Small record requests are cut from the current block by advancing a cursor, while large ones and
 * adopted sections get list entries of their own. Nothing is released individually.
 */
#include "kovalt2/lib/kovalt2_storage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kovalt2 {

namespace {

constexpr uint64_t kFirstArenaBlock = 4096;
constexpr uint64_t kLargestArenaBlock = 1 << 20;
constexpr uint32_t kMinAlignment = 16;

} // namespace

RecordStorage::~RecordStorage() {
    for (void* b : blocks_) {
        std::free(b);
    }
}

uint8_t* RecordStorage::AllocateBlock(uint64_t size, uint32_t alignment, bool zero) {
    alignment = std::max(alignment, kMinAlignment);
    // aligned_alloc expects a multiple of the alignment: 100 bytes at 16 become 112, and a request
    // for 0 becomes 16.
    const uint64_t rounded = (std::max<uint64_t>(size, 1) + alignment - 1) / alignment * alignment;
    if (rounded > SIZE_MAX / 2) {
        return nullptr;
    }
    void* p = std::aligned_alloc(alignment, rounded);
    if (p == nullptr) {
        return nullptr;
    }
    blocks_.push_back(p);
    if (zero) {
        std::memset(p, 0, rounded);
    }
    return static_cast<uint8_t*>(p);
}

uint8_t* RecordStorage::AdoptSection(uint8_t* block) {
    if (block) {
        blocks_.push_back(block);
    }
    return block;
}

uint8_t* RecordStorage::AllocateRecords(uint64_t size, uint32_t alignment) {
    // Requests above 256 KiB bypass the arena, so the current block's remaining space stays
    // usable.
    if (size > kLargestArenaBlock / 4) {
        return AllocateBlock(size, alignment, true);
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(cursor_);
    // A cursor 4 bytes past a 16-byte boundary needs 12 bytes of padding.
    const uint64_t pad = cursor_ ? (alignment - at % alignment) % alignment : 0;
    if (cursor_ == nullptr || pad + size > left_) {
        // Blocks grow with the file, so small files stay small.
        nextBlock_ = std::max(nextBlock_, std::max<uint64_t>(kFirstArenaBlock, size * 2));
        cursor_ = AllocateBlock(nextBlock_, kMinAlignment, true);
        if (cursor_ == nullptr) {
            left_ = 0;
            return nullptr;
        }
        left_ = nextBlock_;
        nextBlock_ = std::min(nextBlock_ * 2, kLargestArenaBlock);
        return AllocateRecords(size, alignment);
    }
    uint8_t* p = cursor_ + pad;
    cursor_ = p + size;
    left_ -= pad + size;
    return p;
}

} // namespace kovalt2
