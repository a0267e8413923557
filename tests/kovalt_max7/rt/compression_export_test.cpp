// Real section data from exports: scenes imported from the test models and exported by the
// plug-in through the scene host. Their compressed sections decode, the stored data is exactly
// what the encoder gives for the expanded parts, and the parts round-trip through both types.

#include "compression_test_support.h"

#include "kovalt2/lib/kovalt2_file.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kovalt_test {
namespace {

namespace fs = std::filesystem;

// Runs the scene host on real models and checks the sections of the files it exports. Each test
// imports a model into a scene, exports that scene and loads the result, so it needs the built
// command-line tools and the test models. One test encodes the expanded parts again and compares
// them with the stored bytes, then round-trips them through both compression types. The other
// compares a best-effort export with an uncompressed one, section by section.
class ExportedSections : public ::testing::TestWithParam<const char*> {};

// The shell handles the redirections and the quotes around option values. Tool output is
// discarded, so the exit status is the sole sign of failure, and any nonzero status counts as one.
bool RunCommand(const std::string& Command) {
    return std::system((Command + " > /dev/null 2>&1").c_str()) == 0;
}

TEST_P(ExportedSections, DecodeAndRoundTrip) {
    fs::path Scratch = fs::path(KOVALT_BINARY_DIR) / "test-scratch" /
                       ("exported_" + fs::path(GetParam()).stem().string());
    // A failed assertion returns before the cleanup at the end, so files of an earlier run may
    // still be here.
    fs::remove_all(Scratch);
    fs::create_directories(Scratch);
    std::string Host = std::string(KOVALT_BINARY_DIR) + "/bin/scenehost";
    fs::path Scene = Scratch / "scene.scene.json", File = Scratch / "scene.kv2";
    ASSERT_TRUE(RunCommand(Host + " import " + std::string(TestModelDirectory()) + GetParam() +
                           " -o " + Scene.string()));
    ASSERT_TRUE(RunCommand(Host + " export " + Scene.string() + " -o " + File.string()));

    kovalt2::LoadResult Loaded = kovalt2::LoadFile(File.string());
    ASSERT_TRUE(Loaded.Ok()) << (Loaded.problems.empty() ? "" : Loaded.problems[0].Line());
    // The loaded sections give expanded data, so the raw file is read as well to get at the
    // compressed bytes.
    bytes Stored = ReadFileBytes(File.string());
    int Compressed = 0;
    for (const kovalt2::LoadedSection& Section : Loaded.file->Sections()) {
        const kovalt2::SectionHeader& Header = Section.header;
        if (Header.expandedSize == 0) {
            continue;
        }
        const uint8_t* Data = Section.data;
        // The two offsets cut the expanded data into three parts: offsets 100 and 160 in a section
        // of 200 bytes give parts of 100, 60 and 40 bytes. Equal offsets give an empty part.
        std::vector<bytes> Parts = {
            bytes(Data, Data + Header.first16BitOffset),
            bytes(Data + Header.first16BitOffset, Data + Header.first8BitOffset),
            bytes(Data + Header.first8BitOffset, Data + Header.expandedSize)};
        if (Header.compression != 0) {
            ++Compressed;
            // Encoded with the section's own type and the default effort, which has to match the
            // export for the bytes to be equal.
            bytes Again = CompressContents(Header.compression, Parts);
            EXPECT_TRUE(Again == bytes(Stored.begin() + Header.dataOffset,
                                       Stored.begin() + Header.dataOffset + Header.dataSize));
        }
        // Both types are tried on each section that has data, whichever type it was stored with.
        for (uint32_t Type : {1u, 2u}) {
            for (auto Effort :
                 {kovalt::compression_effort::Reference, kovalt::compression_effort::Best}) {
                decode_result Result =
                    DecompressContents(Type, CompressContents(Type, Parts, Effort), SizesOf(Parts));
                ASSERT_TRUE(Result.Ok) << Result.Error;
                EXPECT_TRUE(Result.Expanded == Concatenated(Parts));
            }
        }
    }
    // Without this check the test would pass even if no section had been compressed and compared.
    EXPECT_GT(Compressed, 0) << "the default export compresses its sections";
    fs::remove_all(Scratch);
}

// An export with the price-driven parse verifies and holds exactly what an uncompressed export
// of the same scene holds.
TEST_P(ExportedSections, BestEffortHoldsTheUncompressedContents) {
    fs::path Scratch = fs::path(KOVALT_BINARY_DIR) / "test-scratch" /
                       ("best_" + fs::path(GetParam()).stem().string());
    fs::remove_all(Scratch);
    fs::create_directories(Scratch);
    std::string Host = std::string(KOVALT_BINARY_DIR) + "/bin/scenehost";
    std::string Kv2 = std::string(KOVALT_BINARY_DIR) + "/bin/kv2";
    fs::path Scene = Scratch / "scene.scene.json", Best = Scratch / "best.kv2",
             Plain = Scratch / "plain.kv2";
    ASSERT_TRUE(RunCommand(Host + " import " + std::string(TestModelDirectory()) + GetParam() +
                           " -o " + Scene.string()));
    ASSERT_TRUE(RunCommand(Host + " export " + Scene.string() + " -o " + Best.string() +
                           " --set 'File/Compression effort=Best'"));
    ASSERT_TRUE(RunCommand(Host + " export " + Scene.string() + " -o " + Plain.string() +
                           " --set 'File/File compression=No compression'"));
    ASSERT_TRUE(RunCommand(Kv2 + " verify " + Best.string()));

    kovalt2::LoadResult Compressed = kovalt2::LoadFile(Best.string());
    kovalt2::LoadResult Uncompressed = kovalt2::LoadFile(Plain.string());
    ASSERT_TRUE(Compressed.Ok() && Uncompressed.Ok());
    const auto& A = Compressed.file->Sections();
    const auto& B = Uncompressed.file->Sections();
    // The sections are compared by index, so a different count has to stop the test.
    ASSERT_EQ(A.size(), B.size());
    for (size_t i = 0; i < A.size(); ++i) {
        // Stops before the comparison below could read past the end of a shorter section.
        ASSERT_EQ(A[i].header.expandedSize, B[i].header.expandedSize) << "section " << i;
        if (A[i].header.expandedSize > 0) {
            EXPECT_EQ(0, std::memcmp(A[i].data, B[i].data, A[i].header.expandedSize))
                << "section " << i;
        }
    }
    fs::remove_all(Scratch);
}

// The file stem becomes the test name because slashes and dots are not allowed there. It also
// names the scratch folder, so two models with the same stem would clash.
INSTANTIATE_TEST_SUITE_P(
    TestModels, ExportedSections,
    ::testing::Values("/PLY/Wuson.ply", "/OBJ/spider.obj",
                      "/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"),
    [](const auto& Info) { return fs::path(Info.param).stem().string(); });

} // namespace
} // namespace kovalt_test
