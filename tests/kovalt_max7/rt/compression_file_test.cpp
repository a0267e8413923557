// Compressed sections in real files: the file builder codes each section through the file
// compressor, and the reader's decoder expands the stored data to exactly the parts.

#include "compression_test_support.h"
#include "container_test_support.h"

#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_file_compressor.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_writer.h"

#include <fstream>

namespace kovalt_test {
namespace {

using container_test::file_view;
using container_test::log_capture;
using container_test::scratch_directory;

// Gives each test a scratch directory named after it, so tests do not overwrite one another's
// files. Within a test, Output() is the same path each time, so a later write replaces the earlier
// file.
class CompressedFile : public ::testing::Test {
protected:
    CompressedFile() : Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    std::string Output() const { return (Scratch.Path / "out.kv2").string(); }
    scratch_directory Scratch;
};

// Every section of a file written with Compression Type expands to the bytes of the same file
// written uncompressed.
TEST_F(CompressedFile, SectionsExpandToTheUncompressedData) {
    bytes Model = ReadFileBytes(std::string(TestModelDirectory()) +
                                "/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb");
    ASSERT_GT(Model.size(), 300000u);
    // Writes the same contents with the given compression type and returns the finished file read
    // back whole. Plain and compressed files can therefore be compared although they share a path.
    auto Write = [&](uint32_t Type) {
        kovalt::kovalt_file_builder* Builder =
            kovalt::BeginFile(8, 0x80000015, Scratch.Path.c_str(), "KovaltExport");
        // EXPECT is used because ASSERT returns without a value, which a lambda returning
        // file_view does not allow.
        EXPECT_NE(Builder, nullptr);
        for (int Section = 0; Section < 8; ++Section) {
            // Section 5 stays uncompressed in all files, so one file mixes compressed and plain
            // sections.
            kovalt::SetSectionFormat(Builder, Section, Section == 5 ? 0 : Type, 16);
        }
        // Section 1: three parts of model data; section 2 only a 16-bit part; 0 the root.
        kovalt::WriteSectionData(Builder, 1, 4, 200000, Model.data());
        kovalt::WriteSectionData(Builder, 1, 2, 60000, Model.data() + 200000);
        kovalt::WriteSectionData(Builder, 1, 1, 33, Model.data() + 260000);
        kovalt::WriteSectionData(Builder, 2, 2, 40000, Model.data() + 270000);
        kovalt::WriteSectionData(Builder, 5, 1, 1000, Model.data());
        uint32_t Root[3] = {1, 2, 3};
        kovalt::kovalt_file_location Location =
            kovalt::WriteSectionData(Builder, 0, 4, sizeof Root, Root);
        kovalt::SetRootLocations(Builder, Location, Location);
        EXPECT_TRUE(kovalt::EndFileToPath(Builder, Output().c_str()));
        return file_view(container_test::ReadWholeFile(Output()));
    };
    // The type 0 file is the reference for sizes and contents of the other two.
    file_view Plain = Write(0);
    for (uint32_t Type : {1u, 2u}) {
        SCOPED_TRACE(Type);
        file_view File = Write(Type);
        EXPECT_EQ(File.TotalSize(), File.Bytes.size());
        // Checks that compression gains something over the whole file, headers included.
        EXPECT_LT(File.Bytes.size(), Plain.Bytes.size());
        for (uint32_t Section = 0; Section < 8; ++Section) {
            uint32_t Expanded = File.ExpandedSize(Section);
            ASSERT_EQ(Expanded, Plain.ExpandedSize(Section));
            if (Expanded == 0) {
                // Sections 3, 4, 6 and 7 receive no data and must take no stored bytes either.
                EXPECT_EQ(File.DataSize(Section), 0u);
                continue;
            }
            EXPECT_EQ(File.Compression(Section), Section == 5 ? 0u : Type);
            uint32_t First16 = File.First16BitOffset(Section);
            uint32_t First8 = File.First8BitOffset(Section);
            // The decoder needs the length of each part, while the header stores where they start.
            // With First16 at 200000 and First8 at 260000 the lengths are 200000, 60000 and the
            // rest. A part that is absent gets length 0.
            uint32_t Parts[3] = {First16, First8 - First16, Expanded - First8};
            bytes Data(Expanded);
            std::string Error;
            // Section 5 comes through here as well, so the decoder must also accept type 0 and
            // hand back the data as it is.
            ASSERT_TRUE(kovalt2::DecompressSection(File.Compression(Section), File.Data(Section),
                                                   File.DataSize(Section), Data.data(), Expanded,
                                                   Parts, 3, Error))
                << "section " << Section << ": " << Error;
            EXPECT_EQ(0, std::memcmp(Data.data(), Plain.Data(Section), Expanded));
        }
    }
}

TEST_F(CompressedFile, CompressorRefusesUnknownTypesAndShortParts) {
    std::string Path = (Scratch.Path / "out.ctf").string();
    kovalt::kovalt_file_writer* Writer = kovalt::OpenFileForWriting(Path.c_str(), true);
    ASSERT_NE(Writer, nullptr);
    {
        // The capture ends with this block, so messages from the failing calls further down do not
        // add to the count of one.
        log_capture Capture;
        EXPECT_EQ(kovalt::BeginCompression(10, 3, 3, Writer), nullptr);
        ASSERT_EQ(Capture.Messages.size(), 1u);
        EXPECT_EQ(Capture.Messages[0].Level, 3);
        EXPECT_EQ(Capture.Messages[0].Category, 11);
        EXPECT_NE(Capture.Messages[0].Text.find("): Unrecognized compression type 3"),
                  std::string::npos);
    }
    std::string Part = (Scratch.Path / "part.utf").string();
    // The stream is a temporary and closes at the end of this statement, so all ten bytes are in
    // the file before the compressor opens it.
    std::ofstream(Part, std::ios::binary) << "0123456789";
    char Buffer[64];
    for (int32_t Type : {0, 1, 2}) {
        SCOPED_TRACE(Type);
        kovalt::kovalt_file_compressor* Compressor = kovalt::BeginCompression(30, 3, Type, Writer);
        ASSERT_NE(Compressor, nullptr);
        EXPECT_TRUE(kovalt::CompressFileContent(Compressor, 10, Part.c_str(), 64, Buffer));
        // Asks for 11 bytes from a file of 10, so the content must be refused and not filled up.
        // The call before it shows that exactly 10 is accepted.
        EXPECT_FALSE(kovalt::CompressFileContent(Compressor, 11, Part.c_str(), 64, Buffer));
        EXPECT_FALSE(kovalt::CompressFileContent(
            Compressor, 10, (Scratch.Path / "missing.utf").c_str(), 64, Buffer));
        uint32_t DataSize = 1;
        // Called after the two refused parts as well, so ending must work when fewer bytes arrived
        // than the 30 announced.
        kovalt::EndCompression(Compressor, &DataSize);
    }
    // The three compressors share this writer one after another, so it is closed once, after the
    // last has ended.
    kovalt::CloseFileWriter(Writer);
}

} // namespace
} // namespace kovalt_test
