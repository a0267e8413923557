#pragma once
// Helpers of the casting tests: scratch folders, external image readers, log capture.

#include "tests/kovalt_max7/rt/rt_test_support.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace casting_test {

// A fresh folder for the running test, removed when the object goes away (kept when the
// environment has KOVALT_KEEP_SCRATCH).
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
    std::filesystem::path Path;
};

struct command_run {
    int Code = -1;
    std::string Out; // standard output
    std::string Err; // standard error
};
// Runs a shell command line, capturing both output streams.
command_run RunCommand(const std::string& CommandLine);

// The file's pixels as RGBA8888, top row first, as ImageMagick reads them ("" on failure).
std::string ReadWithImageMagick(const std::string& File);
// The same through Pillow.
std::string ReadWithPillow(const std::string& File);
// tiff2rgba's rendering of a TIFF, read back through ImageMagick.
std::string ReadWithLibTIFF(const std::string& File);

} // namespace casting_test

namespace casting_test {

// The triangles of a real scene file (every mesh, in scene units), positions 3 floats each.
struct real_mesh {
    std::vector<float> Positions;
    std::vector<uint32_t> Triangles;
    int32_t VertexCount() const { return int32_t(Positions.size() / 3); }
};
// Empty when the file cannot be read.
real_mesh LoadRealMesh(const std::string& File);
// The test models of the assimp-testmodels package.
std::string TestModel(const std::string& RelativePath);

// A small deterministic generator for test data.
struct test_random {
    uint64_t State;
    explicit test_random(uint64_t Seed) : State(Seed * 2654435761u + 1) {}
    uint32_t Next() {
        State = State * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(State >> 33);
    }
    float Uniform(float Low, float High) {
        return Low + (High - Low) * float(Next()) / 2147483648.0f;
    }
};

} // namespace casting_test
