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

    // Takes over a section buffer from aligned_alloc (freed with the storage); returns it.
    uint8_t* AdoptSection(uint8_t* block);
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
