// Small but complete container files for the reader's tests, laid out byte by byte with
// FixtureFile the way the writer lays them out: type definitions in section 6, records in
// section 0, vertices (mixed byte order, with a marshalling entry) in section 1, indices in
// section 2.
#pragma once

#include <cstdint>
#include <vector>

namespace fixture {

struct SampleOptions {
    uint32_t alignment = 4;         // of every section
    bool emptyRootType = false;     // store the root's type as the empty type
    bool emptyVariantTypes = false; // store variant types as the empty type
};

// A file_info with an exporter_info, the source file name "hero.max", one skeleton "Hero"
// of two bones ("Hero", sharing the skeleton's name string, and "spine" at
// kSampleSpinePosition), one vertex_data of three vertices in a run-time layout (Position
// Real32 x 3, BoneWeights NormalUInt8 x 4), one tri_topology of one triangle, one mesh "Body"
// with a run-time ExtendedData record {Flags Int32 = 7, Note String = "hello"}, and one model
// "HeroModel" that uses the skeleton and binds the mesh.
std::vector<uint8_t> SampleSceneFile(const SampleOptions& options = {});

// Values the sample file holds, for the tests that read it.
inline constexpr const char* kSampleSkeletonName = "Hero";
inline constexpr float kSampleSpinePosition[3] = {0.0f, 1.5f, -2.0f};

} // namespace fixture
