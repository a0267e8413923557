// Memory of a loaded file: aligned section buffers and an arena for native records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kovalt2 {

class RecordStorage {
public:
    RecordStorage() = default;
    RecordStorage(const RecordStorage&) = delete;
    RecordStorage& operator=(const RecordStorage&) = delete;
    ~RecordStorage();

    // `size` bytes aligned to `alignment` (a power of two), for the caller to fill; null
    // when memory runs out.
    uint8_t* AllocateSection(uint64_t size, uint32_t alignment);
    // Zero-filled record memory from the arena.
    uint8_t* AllocateRecords(uint64_t size, uint32_t alignment);

private:
    uint8_t* AllocateBlock(uint64_t size, uint32_t alignment, bool zero);

    std::vector<void*> blocks_;
    uint8_t* cursor_ = nullptr;
    uint64_t left_ = 0;
    uint64_t nextBlock_ = 0;
};

} // namespace kovalt2
