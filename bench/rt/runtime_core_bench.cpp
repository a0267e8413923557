// Allocation and string-interning throughput of the runtime core beside the standard library.
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/rt/kovalt_string_table.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

using namespace kovalt;

namespace {

// Shared by the runtime's benchmarks and their standard library peers, so each pair does the same
// amount of work.
constexpr int64_t BlockSize = 64;
constexpr int BatchSize = 1000;

// One block allocated and freed at once.
void BM_AllocateDeallocate(benchmark::State& State) {
    for (auto _ : State) {
        void* Block = KOVALT_ALLOCATE(BlockSize);
        benchmark::DoNotOptimize(Block);
        KOVALT_DEALLOCATE(Block);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_AllocateDeallocate);

// DoNotOptimize makes the pointer escape; without it the compiler may remove the malloc and free
// pair and the loop would time nothing.
void BM_MallocFree(benchmark::State& State) {
    for (auto _ : State) {
        void* Block = std::malloc(BlockSize);
        benchmark::DoNotOptimize(Block);
        std::free(Block);
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_MallocFree);

// A batch of live blocks, freed in allocation order (the list and registry hold many blocks).
void BM_AllocateDeallocateBatch(benchmark::State& State) {
    // Created before the timed loop, so the vector's own allocation stays out of the result.
    std::vector<void*> Blocks(BatchSize);
    for (auto _ : State) {
        for (void*& Block : Blocks) {
            Block = KOVALT_ALLOCATE(BlockSize);
        }
        for (void* Block : Blocks) {
            KOVALT_DEALLOCATE(Block);
        }
    }
    // Counts blocks, not batches, so the rate per item can be compared with the single-block
    // benchmarks.
    State.SetItemsProcessed(State.iterations() * BatchSize);
}
BENCHMARK(BM_AllocateDeallocateBatch);

// Same allocation and release order as the batch above, so the two differ in the allocator alone.
void BM_MallocFreeBatch(benchmark::State& State) {
    std::vector<void*> Blocks(BatchSize);
    for (auto _ : State) {
        for (void*& Block : Blocks) {
            Block = std::malloc(BlockSize);
            benchmark::DoNotOptimize(Block);
        }
        for (void* Block : Blocks) {
            std::free(Block);
        }
    }
    State.SetItemsProcessed(State.iterations() * BatchSize);
}
BENCHMARK(BM_MallocFreeBatch);

// A batch of arena blocks released together.
void BM_ArenaAllocate(benchmark::State& State) {
    // One arena serves all iterations and is freed after timing. ClearArena is inside the loop, so
    // its cost is shared by the 1000 blocks of a batch.
    kovalt_memory_arena* Arena = NewArena();
    for (auto _ : State) {
        for (int Index = 0; Index < BatchSize; ++Index) {
            benchmark::DoNotOptimize(ArenaAllocate(Arena, BlockSize));
        }
        ClearArena(Arena);
    }
    FreeArena(Arena);
    State.SetItemsProcessed(State.iterations() * BatchSize);
}
BENCHMARK(BM_ArenaAllocate);

// Makes distinct names in scattered numeric order: index 1 gives 7919 and index 13 gives 102947 %
// 100003 = 2944. As 7919 and 100003 have no common factor, numbers don't repeat below 100003
// names.
std::vector<std::string> BoneNames(int Count) {
    std::vector<std::string> Names;
    for (int Index = 0; Index < Count; ++Index) {
        Names.push_back("Bip01 Bone " + std::to_string(Index * 7919 % 100003));
    }
    return Names;
}

// Lookups of names already present, in random order, from buffers other than the stored ones.
std::vector<std::string> Queries(const std::vector<std::string>& Names) {
    std::vector<std::string> Result;
    // The fixed seed gives both lookup benchmarks the same query sequence for the same names.
    // Names must not be empty, since size() - 1 would wrap around.
    std::mt19937 Random(7);
    std::uniform_int_distribution<size_t> Pick(0, Names.size() - 1);
    for (int Index = 0; Index < 4096; ++Index) {
        Result.push_back(Names[Pick(Random)]);
    }
    return Result;
}

// Every name is interned before timing starts, so the loop measures hits and no insertions.
void BM_MapStringLookup(benchmark::State& State) {
    std::vector<std::string> Names = BoneNames(static_cast<int>(State.range(0)));
    kovalt_string_table* Table = NewStringTable();
    for (const std::string& Name : Names) {
        MapString(Table, Name.c_str());
    }
    std::vector<std::string> Lookups = Queries(Names);
    size_t Next = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(MapString(Table, Lookups[Next].c_str()));
        // Wraps without a division: 4095 + 1 = 4096, and 4096 & 4095 = 0. This works because
        // Queries returns 4096 entries, a power of two; change both together.
        Next = (Next + 1) & 4095;
    }
    FreeStringTable(Table);
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_MapStringLookup)->Arg(100)->Arg(10000);

// The queries are already std::string, so find builds no temporary string and the loop times
// hashing and comparison.
void BM_UnorderedSetLookup(benchmark::State& State) {
    std::vector<std::string> Names = BoneNames(static_cast<int>(State.range(0)));
    std::unordered_set<std::string> Set(Names.begin(), Names.end());
    std::vector<std::string> Lookups = Queries(Names);
    size_t Next = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Set.find(Lookups[Next]));
        Next = (Next + 1) & 4095;
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_UnorderedSetLookup)->Arg(100)->Arg(10000);

} // namespace
