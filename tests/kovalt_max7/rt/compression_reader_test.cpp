// Compressed sections through the whole reader: a sample file whose sections are re-stored
// compressed by the run-time encoder loads to the same data and records, and damage inside a
// compressed section is refused by the loader with the section named.

#include "compression_test_support.h"

#include "kovalt2/lib/kovalt2_file.h"
#include "tests/kovalt2/fixture_file.h"
#include "tests/kovalt2/sample_files.h"

#include <cstdio>
#include <fstream>

namespace kovalt_test {
namespace {

// Section headers start at byte 88 and take 44 bytes, eleven words each, so word 3 (the expanded
// size) of section 1 lies at 88 + 44 + 12 = 144.
uint32_t Field(const bytes& File, uint32_t Section, int Word) {
    return fixture::GetU32(File, 88 + 44 * Section + 4 * Word);
}

// The same file with every non-empty section stored with compression Type.
bytes Recompressed(const bytes& File, uint32_t Type) {
    // The header and section table are copied whole, so a table entry keeps its place in Result
    // while everything behind the table is laid out anew.
    uint32_t Count = fixture::GetU32(File, 48);
    bytes Result(File.begin(), File.begin() + 88 + 44 * Count);
    for (uint32_t S = 0; S < Count; ++S) {
        // Sizes and offsets are read from File, whose offsets still match its own bytes; the ones
        // in Result are replaced below.
        uint32_t DataOffset = Field(File, S, 1), DataSize = Field(File, S, 2);
        uint32_t Expanded = Field(File, S, 3), First16 = Field(File, S, 5),
                 First8 = Field(File, S, 6);
        uint32_t FixupOffset = Field(File, S, 7), FixupCount = Field(File, S, 8);
        uint32_t MarshallingOffset = Field(File, S, 9), MarshallingCount = Field(File, S, 10);
        size_t Table = 88 + 44 * S;
        // Each offset is the size of Result just before the append, so it must be written before
        // the bytes go in. Fix-ups take 12 bytes each, marshalling entries 16.
        fixture::PutU32(Result, Table + 28, uint32_t(Result.size()));
        Result.insert(Result.end(), File.begin() + FixupOffset,
                      File.begin() + FixupOffset + 12 * FixupCount);
        fixture::PutU32(Result, Table + 36, uint32_t(Result.size()));
        Result.insert(Result.end(), File.begin() + MarshallingOffset,
                      File.begin() + MarshallingOffset + 16 * MarshallingCount);
        // Written before the test for an empty section, so that such a section gets an offset in
        // the new layout too; its type and sizes stay as copied.
        fixture::PutU32(Result, Table + 4, uint32_t(Result.size()));
        if (Expanded == 0) {
            continue;
        }
        // The input must be stored uncompressed, since the slices below take offsets in expanded
        // data as offsets in the file.
        EXPECT_EQ(DataSize, Expanded);
        const uint8_t* Data = File.data() + DataOffset;
        // The three contents are the ranges split at First16 and First8, which needs First16 <=
        // First8 <= Expanded; equal bounds give an empty content.
        bytes Stored = CompressContents(Type, {bytes(Data, Data + First16),
                                               bytes(Data + First16, Data + First8),
                                               bytes(Data + First8, Data + Expanded)});
        // Only the type and the stored size change here. The expanded size and both split offsets
        // count expanded bytes, so they hold for the compressed section as well.
        fixture::PutU32(Result, Table + 0, Type);
        fixture::PutU32(Result, Table + 8, uint32_t(Stored.size()));
        Result.insert(Result.end(), Stored.begin(), Stored.end());
    }
    // Sealing comes last, once the table and all the data have their final bytes.
    fixture::Reseal(Result);
    return Result;
}

TEST(CompressionReader, CompressedSampleFileLoadsToTheSameData) {
    bytes Plain = fixture::SampleSceneFile();
    kovalt2::LoadResult Expected = kovalt2::LoadMemory(Plain.data(), Plain.size());
    ASSERT_TRUE(Expected.Ok());
    for (uint32_t Type : {1u, 2u}) {
        SCOPED_TRACE(Type);
        bytes File = Recompressed(Plain, Type);
        kovalt2::LoadResult Loaded = kovalt2::LoadMemory(File.data(), File.size());
        ASSERT_TRUE(Loaded.Ok()) << (Loaded.problems.empty() ? "" : Loaded.problems[0].Line());
        const auto& Sections = Loaded.file->Sections();
        const auto& Want = Expected.file->Sections();
        ASSERT_EQ(Sections.size(), Want.size());
        // Guards against a vacuous pass: without it the test would succeed even if no section had
        // been stored compressed.
        bool AnyCompressed = false;
        for (size_t S = 0; S < Sections.size(); ++S) {
            uint32_t Size = Sections[S].header.expandedSize;
            ASSERT_EQ(Size, Want[S].header.expandedSize);
            AnyCompressed |= Sections[S].header.compression == Type;
            // An empty section has no bytes to compare, and memcmp must not be given a null
            // pointer even for a size of 0.
            if (Size) {
                EXPECT_EQ(0, std::memcmp(Sections[S].data, Want[S].data, Size));
            }
        }
        EXPECT_TRUE(AnyCompressed);
        auto Counts = Loaded.file->RecordCounts();
        auto WantCounts = Expected.file->RecordCounts();
        ASSERT_EQ(Counts.size(), WantCounts.size());
        for (size_t i = 0; i < Counts.size(); ++i) {
            EXPECT_EQ(Counts[i].kind, WantCounts[i].kind);
            EXPECT_EQ(Counts[i].elements, WantCounts[i].elements);
        }
    }
}

TEST(CompressionReader, DamagedCompressedSectionIsRefusedByName) {
    bytes File = Recompressed(fixture::SampleSceneFile(), 2);
    uint32_t Section = 0;
    // Word 3 is the expanded size. The sample must hold at least one non-empty section, as nothing
    // else ends the loop.
    while (Field(File, Section, 3) == 0) {
        ++Section;
    }
    bytes Cut = File;
    // Claim one byte less of stored data: the stream no longer decodes exactly.
    fixture::PutU32(Cut, 88 + 44 * Section + 8, Field(File, Section, 2) - 1);
    // Sealed again after the edit, so that the load gets as far as decoding the section.
    fixture::Reseal(Cut);
    kovalt2::LoadResult Loaded = kovalt2::LoadMemory(Cut.data(), Cut.size());
    ASSERT_FALSE(Loaded.Ok());
    // One matching problem is enough, wherever it stands in the list, but its check and its
    // message must match together.
    bool Named = false;
    for (const auto& Problem : Loaded.problems) {
        Named |= Problem.check == "section " + std::to_string(Section) + " data" &&
                 Problem.message.find("Pakko-1") != std::string::npos;
    }
    EXPECT_TRUE(Named) << Loaded.problems[0].Line();
}

// The inspector shows each section's compression and its ratio of stored to expanded bytes.
TEST(CompressionReader, InspectorShowsCompressionAndRatio) {
    std::string Path = std::string(KOVALT_BINARY_DIR) + "/compressed_sample.kv2";
    {
        bytes File = Recompressed(fixture::SampleSceneFile(), 2);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the inspector opens it.
        std::ofstream(Path, std::ios::binary)
            .write(reinterpret_cast<const char*>(File.data()), std::streamsize(File.size()));
    }
    std::string Command = std::string(KOVALT_BINARY_DIR) + "/bin/kv2 info " + Path;
    FILE* Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    std::string Output;
    char Line[512];
    // fgets returns at most 511 characters at a time; appending the pieces joins longer lines
    // again.
    while (std::fgets(Line, sizeof Line, Pipe)) {
        Output += Line;
    }
    // pclose waits for the command and returns its status, which is 0 only if it exited normally
    // with code 0.
    EXPECT_EQ(pclose(Pipe), 0) << Output;
    std::remove(Path.c_str());
    size_t Main = Output.find("0 - StandardMainSection");
    ASSERT_NE(Main, std::string::npos) << Output;
    std::string MainLine = Output.substr(Main, Output.find('\n', Main) - Main);
    EXPECT_NE(MainLine.find("Pakko-1"), std::string::npos) << MainLine;
    // The leading space ties the 0 to the start of a number: 0.43 matches, 10.43 does not.
    EXPECT_NE(MainLine.find(" 0."), std::string::npos) << "a ratio below 1: " << MainLine;
}

} // namespace
} // namespace kovalt_test
