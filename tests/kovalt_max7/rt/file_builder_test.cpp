/*
 * Builds container files with the file builder and checks them byte by byte through file_view,
 * which reads the layout at fixed offsets. A typical test begins a builder in its own scratch
 * directory, writes records into sections, links them with fix-ups, sets the root locations and
 * then ends the file, after which the builder is no longer used. The offsets expected throughout
 * follow from an 88-byte header and 44 bytes per section, followed by each section's tables and
 * data. Further tests cover the checksum, the file reader and writer beneath the builder, and the
 * progress reports.
 */
#include "kovalt2/lib/kovalt2_decompress.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_file_format.h"
#include "kovalt_max7/rt/kovalt_file_operations.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_operations.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_reader.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_writer.h"

#include "container_test_support.h"
#include "rt_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>

using namespace kovalt;
using namespace container_test;
namespace fs = std::filesystem;

namespace {

// Scratch holds both the builder's temporary files and the output, so listing its entries shows
// whatever an export left behind. It is removed with the fixture at the end of each test.
class FileBuilder : public kovalt_test::leak_checked_test {
protected:
    FileBuilder() : Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    // With the default 8 sections the header and section table take 88 + 8 * 44 = 440 bytes, the
    // number several tests expect.
    kovalt_file_builder* Begin(int SectionCount = 8) {
        return BeginFile(SectionCount, ExporterTypeTag, Scratch.Path.c_str(), "KovaltExport");
    }
    fs::path Output() const { return Scratch.Path / "out.kv2"; }
    // Hands the builder over for good: anything a test wants to see in Builder->Sections has to be
    // read before this call.
    file_view Finish(kovalt_file_builder* Builder) {
        EXPECT_TRUE(EndFileToPath(Builder, Output().c_str()));
        return file_view(ReadWholeFile(Output()));
    }

    scratch_directory Scratch;
};

TEST_F(FileBuilder, EmptySectionsAndOnlyARootRecord) {
    kovalt_file_builder* Builder = Begin();
    ASSERT_NE(Builder, nullptr);
    const uint32_t Root[3] = {7, 8, 9};
    kovalt_file_location Object = WriteSectionData(Builder, 0, 4, sizeof(Root), Root);
    SetRootLocations(Builder, Object, Object);
    file_view File = Finish(Builder);

    // 440 bytes of headers and the 12-byte root record; without fix-ups or marshalling entries
    // there are no tables between them.
    ASSERT_EQ(File.Bytes.size(), 440u + 12u);
    EXPECT_EQ(std::memcmp(File.Bytes.data(), FileSignature, 16), 0);
    EXPECT_EQ(File.HeaderSize(), 440u);
    EXPECT_EQ(Word(File.Bytes, 20), 0u); // header format
    EXPECT_EQ(Word(File.Bytes, 32), 6u); // format version
    EXPECT_EQ(Word(File.Bytes, 44), 56u);
    EXPECT_EQ(File.SectionCount(), 8u);
    EXPECT_EQ(File.TypeTag(), 0x80000015u);
    EXPECT_EQ(File.TotalSize(), File.Bytes.size());
    // The checksum starts at byte 88, the section table, and so leaves out the file header, which
    // stores the checksum itself at offset 40.
    EXPECT_EQ(File.CRC(), crc32(0, File.Bytes.data() + 88, File.Bytes.size() - 88));
    EXPECT_EQ(File.DataOffset(0), 440u);
    EXPECT_EQ(File.DataSize(0), 12u);
    EXPECT_EQ(File.ExpandedSize(0), 12u);
    EXPECT_EQ(File.DataWord(0, 4), 8u);
    // Sections without data still get valid offsets: all of them point to the end of the file, 440
    // + 12 = 452.
    for (uint32_t Section = 1; Section < 8; ++Section) {
        SCOPED_TRACE(Section);
        EXPECT_EQ(File.DataSize(Section), 0u);
        EXPECT_EQ(File.ExpandedSize(Section), 0u);
        EXPECT_EQ(File.Alignment(Section), 4u);
        EXPECT_EQ(File.FixupOffset(Section), 452u);
        EXPECT_EQ(File.MarshallingOffset(Section), 452u);
        EXPECT_EQ(File.DataOffset(Section), 452u);
    }
}

// Both the start of a record and the end of the part are rounded up to the section's alignment.
// With 32, the ten bytes end at 10, the second record starts at 32 and ends at 36, and the part
// grows to 64. With 2, 10 and 14 are already even and nothing is added.
TEST_F(FileBuilder, RecordsAreAlignedWithinTheirPart) {
    struct alignment_case {
        int32_t Alignment;
        uint32_t SecondLocation;
        uint32_t PartSize;
    };
    const alignment_case Cases[] = {
        {1, 10, 14}, {2, 10, 14}, {4, 12, 16}, {32, 32, 64}, {64, 64, 128}, {4096, 4096, 8192},
    };
    for (const alignment_case& Case : Cases) {
        SCOPED_TRACE(Case.Alignment);
        kovalt_file_builder* Builder = Begin(1);
        ASSERT_NE(Builder, nullptr);
        SetSectionFormat(Builder, 0, NoCompression, Case.Alignment);
        const uint8_t Ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        const uint32_t Four = 0xA1B2C3D4;
        kovalt_file_location First = WriteSectionData(Builder, 0, 4, sizeof(Ten), Ten);
        kovalt_file_location Second = WriteSectionData(Builder, 0, 4, sizeof(Four), &Four);
        EXPECT_EQ(First.Offset, 0u);
        EXPECT_EQ(Second.Offset, Case.SecondLocation);
        // Read here because the builder is given away in Finish.
        EXPECT_EQ(Builder->Sections[0].PartSizes[0], Case.PartSize);
        SetRootLocations(Builder, First, First);
        file_view File = Finish(Builder);
        EXPECT_EQ(File.Alignment(0), static_cast<uint32_t>(Case.Alignment));
        EXPECT_EQ(File.ExpandedSize(0), Case.PartSize);
        EXPECT_EQ(File.DataWord(0, Case.SecondLocation), Four);
        for (uint32_t Gap = 10; Gap < Case.SecondLocation; ++Gap) {
            EXPECT_EQ(File.Data(0)[Gap], 0) << "gap bytes are zero";
        }
    }
}

// The third argument of WriteSectionData picks the part: 4 goes to part 0, 2 to part 1, and 1 as
// well as the mixed 7 to part 2. The file stores the parts one after the other, so an offset
// within a part becomes a section offset once the sizes of the parts before it are known.
TEST_F(FileBuilder, ByteOrderClassesLandInTheirOwnParts) {
    kovalt_file_builder* Builder = Begin(2);
    ASSERT_NE(Builder, nullptr);
    const uint8_t Bytes[3] = {0xB1, 0xB2, 0xB3};
    const uint16_t Shorts[3] = {0x1111, 0x2222, 0x3333};
    const uint32_t Word0 = 0x44444444;
    const uint8_t Mixed[6] = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6};
    kovalt_file_location InBytes = WriteSectionData(Builder, 1, 1, sizeof(Bytes), Bytes);
    kovalt_file_location InShorts = WriteSectionData(Builder, 1, 2, sizeof(Shorts), Shorts);
    kovalt_file_location InWords = WriteSectionData(Builder, 1, 4, sizeof(Word0), &Word0);
    kovalt_file_location InMixed = WriteSectionData(Builder, 1, 7, sizeof(Mixed), Mixed);
    EXPECT_EQ(InBytes.Part, 2);
    EXPECT_EQ(InShorts.Part, 1);
    EXPECT_EQ(InWords.Part, 0);
    EXPECT_EQ(InMixed.Part, 2);
    // The three bytes before it are padded to 4, the alignment in use when SetSectionFormat is not
    // called.
    EXPECT_EQ(InMixed.Offset, 4u);
    // A pointer in the byte part to the 16-bit record, and one across sections.
    AddFixup(Builder, InMixed, 2, InShorts);
    // Seven written zeros and the literal's terminator make the 8 bytes.
    kovalt_file_location Root = WriteSectionData(Builder, 0, 0, 8, "\0\0\0\0\0\0\0");
    AddFixup(Builder, Root, 4, InMixed);
    // The type comes first, then the object. The entry is filed under the object's section and
    // refers to the type by section and offset.
    AddMarshalling(Builder, InWords, InMixed, 1);
    SetRootLocations(Builder, InWords, Root);
    file_view File = Finish(Builder);

    EXPECT_EQ(File.First16BitOffset(1), 4u);
    EXPECT_EQ(File.First8BitOffset(1), 12u); // 6 bytes of shorts padded to 8
    // Part 0 takes 4 bytes and part 1 takes 8, so part 2 starts at 12. It holds 3 bytes padded to
    // 4 and 6 padded to 8, 12 in all, which makes 24.
    EXPECT_EQ(File.ExpandedSize(1), 12u + 12u);
    EXPECT_EQ(File.DataWord(1, 0), Word0);
    EXPECT_EQ(File.Data(1)[12], 0xB1);
    EXPECT_EQ(File.Data(1)[16], 0xC1);
    ASSERT_EQ(File.FixupCount(1), 1u);
    // The record lies at 4 in part 2, which starts at 12, so it is at 16 in the section; the
    // pointer is 2 bytes into it. Its target is the start of part 1, at 4.
    EXPECT_EQ(File.Fixup(1, 0, 0), 16u + 2u);
    EXPECT_EQ(File.Fixup(1, 0, 1), 1u);
    EXPECT_EQ(File.Fixup(1, 0, 2), 4u);
    ASSERT_EQ(File.FixupCount(0), 1u);
    EXPECT_EQ(File.Fixup(0, 0, 0), 4u);
    EXPECT_EQ(File.Fixup(0, 0, 2), 16u);
    ASSERT_EQ(File.MarshallingCount(1), 1u);
    EXPECT_EQ(File.Marshalling(1, 0, 0), 1u);
    EXPECT_EQ(File.Marshalling(1, 0, 1), 16u);
    EXPECT_EQ(File.Marshalling(1, 0, 2), 1u);
    EXPECT_EQ(File.Marshalling(1, 0, 3), 0u);
    EXPECT_EQ(File.RootTypeSection(), 1u);
    EXPECT_EQ(File.RootTypeOffset(), 0u);
    // Tables follow the section table in section order with nothing between them.
    EXPECT_EQ(File.FixupOffset(0), 88u + 2 * 44u);
    // A fix-up takes 12 bytes and a marshalling entry 16. Section 0 has its fix-up at 176 and data
    // at 188; section 1 has its fix-up at 196, marshalling at 208 and data at 224, and the file
    // ends at 248.
    EXPECT_EQ(File.DataOffset(0), File.FixupOffset(0) + 12u);
    EXPECT_EQ(File.FixupOffset(1), File.DataOffset(0) + 8u);
    EXPECT_EQ(File.MarshallingOffset(1), File.FixupOffset(1) + 12u);
    EXPECT_EQ(File.DataOffset(1), File.MarshallingOffset(1) + 16u);
    EXPECT_EQ(File.TotalSize(), File.Bytes.size());
    EXPECT_EQ(File.DataOffset(1) + File.DataSize(1), File.Bytes.size());
    EXPECT_EQ(File.CRC(), crc32(0, File.Bytes.data() + 88, File.Bytes.size() - 88));
}

TEST_F(FileBuilder, OutOfRangeSectionsAreReportedAndIgnored) {
    kovalt_file_builder* Builder = Begin();
    ASSERT_NE(Builder, nullptr);
    kovalt_file_location Good = WriteSectionData(Builder, 0, 4, 4, "abc");
    // Index 8 is the first one past the end of a builder with 8 sections.
    kovalt_file_location Bad = {8, 0, 0};
    struct range_case {
        const char* Message;
        std::function<void()> Call;
    };
    const range_case Cases[] = {
        {"InSectionIndex 8 is out of range [0, 8)",
         [&] {
             // The returned location is section 0, offset 0, which looks like a valid place. The
             // log message is what tells the caller that nothing was written.
             kovalt_file_location Where = WriteSectionData(Builder, 8, 4, 4, "abc");
             EXPECT_EQ(Where.SectionIndex, 0);
             EXPECT_EQ(Where.Offset, 0u);
         }},
        {"SectionIndex -1 is out of range [0, 8)", [&] { SetSectionFormat(Builder, -1, 0, 16); }},
        {"From.SectionIndex 8 is out of range [0, 8)", [&] { AddFixup(Builder, Bad, 0, Good); }},
        {"To.SectionIndex 8 is out of range [0, 8)", [&] { AddFixup(Builder, Good, 0, Bad); }},
        {"Type.SectionIndex 8 is out of range [0, 8)",
         [&] { AddMarshalling(Builder, Bad, Good, 1); }},
        {"Object.SectionIndex 8 is out of range [0, 8)",
         [&] { AddMarshalling(Builder, Good, Bad, 1); }},
    };
    for (const range_case& Case : Cases) {
        // A new capture for each case, so that exactly one message per bad call can be required.
        log_capture Capture;
        Case.Call();
        ASSERT_EQ(Capture.Messages.size(), 1u) << Case.Message;
        EXPECT_EQ(Capture.Messages[0].Level, 3);
        EXPECT_EQ(Capture.Messages[0].Category, 8);
        EXPECT_NE(Capture.Messages[0].Text.find(Case.Message), std::string::npos)
            << Capture.Messages[0].Text;
        EXPECT_NE(Capture.Messages[0].Text.find("kovalt_file_builder.cpp("), std::string::npos);
    }
    // Section 0 still looks as it did after the first write, which shows that no rejected call was
    // redirected to it. The builder also remains usable and can be ended normally.
    EXPECT_EQ(Builder->Sections[0].PartSizes[0], 4);
    EXPECT_EQ(Builder->Sections[0].Header.FixupCount, 0u);
    EXPECT_EQ(Builder->Sections[0].Header.Alignment, 4u);
    SetRootLocations(Builder, Good, Good);
    EXPECT_TRUE(EndFileToPath(Builder, Output().c_str()));
}

TEST_F(FileBuilder, TemporaryFilesArePrivateAndRemoved) {
    kovalt_file_builder* First = Begin();
    kovalt_file_builder* Second = Begin(); // same prefix, same directory, at the same time
    ASSERT_NE(First, nullptr);
    ASSERT_NE(Second, nullptr);
    EXPECT_STRNE(First->TemporaryDirectory, Second->TemporaryDirectory);
    struct stat Status;
    ASSERT_EQ(stat(First->TemporaryDirectory, &Status), 0);
    // Access for the owner alone.
    EXPECT_EQ(Status.st_mode & 0777, 0700u);
    // The file for the last section's last part is there before anything has been written.
    EXPECT_TRUE(fs::exists(fs::path(First->TemporaryDirectory) / "KovaltExport_7_2.utf"));

    kovalt_file_location A = WriteSectionData(First, 0, 4, 4, "AAA");
    kovalt_file_location B = WriteSectionData(Second, 0, 4, 4, "BBB");
    SetRootLocations(First, A, A);
    SetRootLocations(Second, B, B);
    // Aborting one builder while the other is still open must not take the other's temporary files
    // with it.
    AbortFile(Second);
    file_view File = Finish(First);
    EXPECT_EQ(File.Data(0)[0], 'A');
    EXPECT_EQ(File.ExpandedSize(0), 4u);
    // Only the output remains: no part, compressed or private directory is left behind.
    EXPECT_EQ(Scratch.Entries(), std::vector<std::string>{"out.kv2"});
    // A null builder is accepted and ignored.
    AbortFile(nullptr);
}

TEST_F(FileBuilder, BeginFileFailsCleanlyWithoutATemporaryDirectory) {
    log_capture Capture;
    // The directory passed in has to exist already; BeginFile does not create it, returns null and
    // logs why.
    EXPECT_EQ(BeginFile(8, 0, (Scratch.Path / "missing").c_str(), "KovaltExport"), nullptr);
    EXPECT_FALSE(Capture.Messages.empty());
    EXPECT_TRUE(Scratch.Entries().empty());
}

TEST_F(FileBuilder, FailedExportLeavesThePreviousFileAlone) {
    {
        // The inner scope closes the stream, so the old contents are on disk before the export
        // begins.
        std::ofstream Previous(Output(), std::ios::binary);
        Previous << "the artist's previous export";
    }
    // Unusual permissions, so that the check after the successful export can tell kept ones from
    // defaults.
    fs::permissions(Output(), fs::perms(0640));
    kovalt_file_builder* Builder = Begin();
    ASSERT_NE(Builder, nullptr);
    // An unknown type is accepted here and makes the export fail later, in EndFileToPath, when the
    // section is packaged.
    SetSectionFormat(Builder, 3, 9, 4); // a compression type that does not exist
    kovalt_file_location Root = WriteSectionData(Builder, 3, 4, 4, "abc");
    SetRootLocations(Builder, Root, Root);
    {
        log_capture Capture;
        EXPECT_FALSE(EndFileToPath(Builder, Output().c_str()));
        EXPECT_TRUE(Capture.Contains("Unrecognized compression type 9"));
    }
    std::vector<uint8_t> Kept = ReadWholeFile(Output());
    EXPECT_EQ(std::string(Kept.begin(), Kept.end()), "the artist's previous export");
    // The failed export has also cleared away its own temporary files.
    EXPECT_EQ(Scratch.Entries(), std::vector<std::string>{"out.kv2"});

    // A successful export replaces it in place and keeps its permissions.
    Builder = Begin();
    Root = WriteSectionData(Builder, 0, 4, 4, "abc");
    SetRootLocations(Builder, Root, Root);
    file_view File = Finish(Builder);
    EXPECT_EQ(File.TotalSize(), File.Bytes.size());
    EXPECT_EQ(fs::status(Output()).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(Scratch.Entries(), std::vector<std::string>{"out.kv2"});
}

TEST_F(FileBuilder, ExportThroughASymbolicLinkReplacesTheTarget) {
    fs::create_directories(Scratch.Path / "real");
    // The link points to a file that does not exist yet, so the export has to create the target
    // and leave the link itself in place.
    fs::create_symlink(Scratch.Path / "real" / "scene.kv2", Scratch.Path / "link.kv2");
    kovalt_file_builder* Builder = Begin();
    kovalt_file_location Root = WriteSectionData(Builder, 0, 4, 4, "abc");
    SetRootLocations(Builder, Root, Root);
    EXPECT_TRUE(EndFileToPath(Builder, (Scratch.Path / "link.kv2").c_str()));
    EXPECT_TRUE(fs::is_symlink(Scratch.Path / "link.kv2"));
    EXPECT_EQ(fs::file_size(Scratch.Path / "real" / "scene.kv2"), 440u + 4u);
}

TEST_F(FileBuilder, UnwritableDestinationAbandonsTheBuilder) {
    kovalt_file_builder* Builder = Begin();
    kovalt_file_location Root = WriteSectionData(Builder, 0, 4, 4, "abc");
    SetRootLocations(Builder, Root, Root);
    log_capture Capture;
    EXPECT_FALSE(EndFileToPath(Builder, (Scratch.Path / "no" / "such" / "dir.kv2").c_str()));
    // Neither the builder's temporary files nor the missing directories of the destination are
    // left in the scratch directory.
    EXPECT_TRUE(Scratch.Entries().empty());
    // Null arguments give false, not a crash.
    EXPECT_FALSE(EndFile(nullptr, nullptr));
}

TEST_F(FileBuilder, EndFileIntoAnOpenWriterLeavesItAtTheEnd) {
    fs::path Path = Scratch.Path / "direct.kv2";
    kovalt_file_writer* Writer = OpenFileForWriting(Path.c_str(), true);
    ASSERT_NE(Writer, nullptr);
    kovalt_file_builder* Builder = Begin(3);
    std::vector<uint32_t> Big(100000);
    for (size_t Index = 0; Index < Big.size(); ++Index) {
        // The product is cut to its low 32 bits, which gives values scattered over the whole
        // range, so misplaced or swapped blocks do not compare equal.
        Big[Index] = static_cast<uint32_t>(Index * 2654435761u);
    }
    kovalt_file_location Root = WriteSectionData(Builder, 2, 4, Big.size() * 4, Big.data());
    SetRootLocations(Builder, Root, Root);
    EXPECT_TRUE(EndFile(Builder, Writer));
    // 88 + 3 * 44 + 400000 = 400220: the position is the file's end, even though the header at its
    // start holds the total size and checksum.
    EXPECT_EQ(TellWriter(Writer), static_cast<int64_t>(88 + 3 * 44 + Big.size() * 4));
    // EndFile leaves the writer open; whoever opened it closes it.
    EXPECT_TRUE(CloseFileWriter(Writer));
    file_view File(ReadWholeFile(Path));
    EXPECT_EQ(File.TotalSize(), File.Bytes.size());
    EXPECT_EQ(File.CRC(), crc32(0, File.Bytes.data() + 88, File.Bytes.size() - 88));
    EXPECT_EQ(std::memcmp(File.Data(2), Big.data(), Big.size() * 4), 0);
}

// Data appended by reference is not copied at once, so First and Second have to stay unchanged
// until Finish returns. The file must nevertheless hold the same bytes as if everything had been
// copied in order, whether or not the section is compressed.
TEST_F(FileBuilder, LargeBlocksKeptInMemoryLandInPlace) {
    std::vector<uint8_t> First(100000);
    std::vector<uint8_t> Second(70001);
    for (size_t Index = 0; Index < First.size(); ++Index) {
        // The shifted term changes the pattern every 512 bytes, so a block landing at the wrong
        // offset is noticed.
        First[Index] = static_cast<uint8_t>(Index * 7 + (Index >> 9));
    }
    for (size_t Index = 0; Index < Second.size(); ++Index) {
        Second[Index] = static_cast<uint8_t>(Index % 251);
    }
    // What section 1's 32-bit part must hold with alignment 16.
    std::vector<uint8_t> Expected(16, 0);
    std::memcpy(Expected.data(), "eight by", 8);
    // "eight by" is padded to 16, and First then ends at 100016, already a multiple of 16, so
    // "four" starts there. Its end at 100020 is padded to 100032, where Second begins.
    Expected.insert(Expected.end(), First.begin(), First.end());
    Expected.resize((Expected.size() + 15) / 16 * 16, 0);
    size_t FourAt = Expected.size();
    Expected.insert(Expected.end(), {'f', 'o', 'u', 'r'});
    Expected.resize((Expected.size() + 15) / 16 * 16, 0);
    Expected.insert(Expected.end(), Second.begin(), Second.end());
    // No padding before "two": it is a second append to the same record, and alignment applies to
    // records. The part ends at 170036 and is rounded up to 170048.
    Expected.insert(Expected.end(), {'t', 'w', 'o'});
    Expected.resize((Expected.size() + 15) / 16 * 16, 0);

    struct memory_case {
        uint32_t Compression;
        bool FormattedLate; // compression chosen after the blocks were kept in memory
    };
    for (memory_case Case : {memory_case{NoCompression, false},
                             {Pakko1Compression, false},
                             {Pakko1Compression, true}}) {
        uint32_t Compression = Case.Compression;
        SCOPED_TRACE(testing::Message() << Compression << (Case.FormattedLate ? " late" : ""));
        kovalt_file_builder* Builder = Begin(2);
        // In the late case the section starts out uncompressed, so the blocks are kept in memory,
        // and the compression is switched on afterwards.
        SetSectionFormat(Builder, 1, Case.FormattedLate ? NoCompression : Compression, 16);
        WriteSectionData(Builder, 1, 4, 8, "eight by");
        kovalt_file_location Big = BeginSectionData(Builder, 1, 4);
        AppendSectionDataByReference(Builder, Big, First.size(), First.data());
        EndSectionData(Builder, Big);
        kovalt_file_location Four = WriteSectionData(Builder, 1, 4, 4, "four");
        kovalt_file_location Last = BeginSectionData(Builder, 1, 0);
        AppendSectionDataByReference(Builder, Last, Second.size(), Second.data());
        AppendSectionDataByReference(Builder, Last, 3, "two"); // too small to keep: copied
        EndSectionData(Builder, Last);
        EXPECT_EQ(Big.Offset, 16u);
        EXPECT_EQ(Four.Offset, FourAt);
        // Blocks are kept as segments in memory when the section is uncompressed at the time of
        // the append. With compression chosen beforehand the list stays empty.
        EXPECT_EQ(Builder->Sections[1].FirstSegment[0] != nullptr,
                  Compression == NoCompression || Case.FormattedLate);
        if (Case.FormattedLate) {
            SetSectionFormat(Builder, 1, Compression, 16);
        }
        kovalt_file_location Root = WriteSectionData(Builder, 0, 4, 4, "abc");
        AddFixup(Builder, Root, 0, Four);
        SetRootLocations(Builder, Root, Root);
        file_view File = Finish(Builder);

        ASSERT_EQ(File.ExpandedSize(1), Expected.size());
        EXPECT_EQ(File.Compression(1), Compression);
        EXPECT_EQ(File.CRC(), crc32(0, File.Bytes.data() + 88, File.Bytes.size() - 88));
        std::vector<uint8_t> Expanded(File.ExpandedSize(1));
        // The decoder wants the sizes of the three parts. All records went into part 0, so its
        // size equals the offset of the 16-bit part and the other two are empty.
        const uint32_t Contents[3] = {File.First16BitOffset(1), 0, 0};
        std::string Error;
        // Called for the uncompressed case too, so all three cases share one comparison.
        ASSERT_TRUE(kovalt2::DecompressSection(Compression, File.Data(1), File.DataSize(1),
                                               Expanded.data(), Expanded.size(), Contents, 3,
                                               Error))
            << Error;
        EXPECT_TRUE(Expanded == Expected);
        EXPECT_EQ(Scratch.Entries(), std::vector<std::string>{"out.kv2"});
    }
}

TEST(SectionName, StandardNamesAndOthers) {
    EXPECT_STREQ(SectionName(0), "0 - StandardMainSection");
    EXPECT_STREQ(SectionName(3), "3 - StandardDeformableVertexSection");
    EXPECT_STREQ(SectionName(7), "7 - StandardUnloadedSection");
    log_capture Capture;
    // An index past the named sections still returns a printable string, along with a logged
    // message under category 9 where the builder's range errors use 8.
    EXPECT_STREQ(SectionName(8), "(non-standard section)");
    ASSERT_EQ(Capture.Messages.size(), 1u);
    EXPECT_EQ(Capture.Messages[0].Category, 9);
    EXPECT_NE(Capture.Messages[0].Text.find("SectionIndex 8 is out of range [0, 8)"),
              std::string::npos);
}

TEST(CRC32, MatchesZlibOnEveryLengthAndAlignment) {
    std::vector<uint8_t> Bytes(1000);
    for (size_t Index = 0; Index < Bytes.size(); ++Index) {
        Bytes[Index] = static_cast<uint8_t>(Index * 37 + (Index >> 3));
    }
    // Starts 0 to 8 cover every position relative to an 8-byte boundary. The furthest read ends at
    // 8 + 991 = 999, inside the 1000 bytes.
    for (size_t Start = 0; Start < 9; ++Start) {
        for (size_t Length : {0, 1, 7, 8, 9, 63, 64, 500, 991}) {
            EXPECT_EQ(CRC32(Bytes.data() + Start, Length),
                      crc32(0, Bytes.data() + Start, static_cast<uInt>(Length)));
        }
    }
    // The published check value of CRC-32 for these nine digits, independent of zlib.
    EXPECT_EQ(CRC32("123456789", 9), 0xCBF43926u);
    // Long runs take the folding path; every remainder length and a running start value.
    std::vector<uint8_t> Long((1 << 20) + 100);
    for (size_t Index = 0; Index < Long.size(); ++Index) {
        Long[Index] = static_cast<uint8_t>((Index * 2654435761u) >> 13);
    }
    for (size_t Length : {64, 65, 79, 80, 127, 128, 129, 200, 4095, 4096, 1 << 20}) {
        SCOPED_TRACE(Length);
        // Starting 3 bytes in makes the long runs unaligned as well.
        EXPECT_EQ(CRC32(Long.data() + 3, Length - 3),
                  crc32(0, Long.data() + 3, static_cast<uInt>(Length - 3)));
        // UpdateCRC32 works on the raw register: the caller starts with all ones and inverts the
        // final value, which CRC32 does by itself. Splitting the data after 100 bytes must not
        // change the result.
        uint32_t Running =
            UpdateCRC32(UpdateCRC32(0xFFFFFFFFu, Long.data(), 100), Long.data() + 100, Length);
        EXPECT_EQ(~Running, crc32(0, Long.data(), static_cast<uInt>(Length + 100)));
    }
}

TEST(FileLayer, WriterReaderCopyAndSizes) {
    scratch_directory Scratch("FileLayer");
    fs::path Path = Scratch.Path / "a.bin";
    kovalt_file_writer* Writer = OpenFileForWriting(Path.c_str(), true);
    ASSERT_NE(Writer, nullptr);
    std::vector<uint8_t> Big(200000, 0x5A);
    EXPECT_TRUE(WriteBytes(Writer, 3, "abc"));
    // The checksum covers what is written between Begin and End, so the leading "abc" stays out of
    // it.
    BeginWriterCRC(Writer);
    EXPECT_TRUE(WriteBytes(Writer, Big.size(), Big.data()));
    EXPECT_TRUE(WriteBytes(Writer, 2, "de"));
    uint32_t CRC = EndWriterCRC(Writer);
    uLong Expected =
        crc32(crc32(0, Big.data(), Big.size()), reinterpret_cast<const Bytef*>("de"), 2);
    EXPECT_EQ(CRC, Expected);
    EXPECT_EQ(TellWriter(Writer), 200005);
    // Moves back to overwrite the "b". The checksum has been collected by now and is not affected.
    EXPECT_EQ(SeekWriterTo(Writer, 1), 1);
    EXPECT_TRUE(WriteBytes(Writer, 1, "B"));
    EXPECT_EQ(SeekWriterToEnd(Writer, 0), 200005);
    EXPECT_TRUE(CloseFileWriter(Writer));
    EXPECT_EQ(GetFileSize(Path.c_str()), 200005u);

    // Opening without truncation keeps the contents.
    Writer = OpenFileForWriting(Path.c_str(), false);
    // The end position shows that the old 200005 bytes are still there.
    EXPECT_EQ(SeekWriterToEnd(Writer, 0), 200005);
    EXPECT_TRUE(CloseFileWriter(Writer));

    kovalt_file_reader* Reader = OpenFileForReading(Path.c_str());
    ASSERT_NE(Reader, nullptr);
    // Zeroed with one byte to spare, so the three bytes read form a terminated string.
    char Head[4] = {};
    EXPECT_EQ(ReadAt(Reader, 0, 3, Head), 3);
    EXPECT_STREQ(Head, "aBc");
    // A read across the end returns the bytes there are, 200005 - 200003 = 2, and one that starts
    // past the end returns 0.
    EXPECT_EQ(ReadAt(Reader, 200003, 10, Head), 2);
    EXPECT_EQ(ReadAt(Reader, 300000, 10, Head), 0);
    // The reader remembers the source file that opened it.
    EXPECT_NE(std::string(Reader->SourceFile).find("file_builder_test.cpp"), std::string::npos);
    CloseFileReader(Reader);

    fs::path Copy = Scratch.Path / "b.bin";
    Writer = OpenFileForWriting(Copy.c_str(), true);
    // Much smaller than the file, so the copy takes many rounds.
    std::vector<uint8_t> Buffer(4096);
    int64_t Copied = -1;
    EXPECT_TRUE(CopyFileInto(Writer, Path.c_str(), Buffer.size(), Buffer.data(), &Copied));
    EXPECT_EQ(Copied, 200005);
    // A missing source makes the copy fail and resets the count to 0, as the next check shows.
    EXPECT_FALSE(
        CopyFileInto(Writer, (Scratch.Path / "none").c_str(), 4096, Buffer.data(), &Copied));
    EXPECT_EQ(Copied, 0);
    EXPECT_TRUE(CloseFileWriter(Writer));
    EXPECT_EQ(ReadWholeFile(Copy), ReadWholeFile(Path));

    log_capture Capture;
    // A missing file has size 0, the same as an empty one; the logged message tells the two apart.
    EXPECT_EQ(GetFileSize((Scratch.Path / "none").c_str()), 0u);
    EXPECT_TRUE(Capture.Contains("Unable to get file size for"));
    EXPECT_EQ(OpenFileForReading((Scratch.Path / "none").c_str()), nullptr);
    DeleteFile(Copy.c_str());
    DeleteFile(Copy.c_str()); // already gone: no error
    EXPECT_FALSE(fs::exists(Copy));
}

TEST(FileLayer, TemporaryDirectoryUsesForwardSlashes) {
    // Copied into a string, because setenv may invalidate the pointer getenv returned. The
    // variable belongs to the whole process, so it is put back for later tests; an empty value
    // counts as unset.
    std::string Saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", "C:\\Temp\\kovalt", 1);
    EXPECT_STREQ(GetTemporaryDirectory(), "C:/Temp/kovalt");
    unsetenv("TMPDIR");
    EXPECT_STREQ(GetTemporaryDirectory(), "/tmp");
    if (!Saved.empty()) {
        setenv("TMPDIR", Saved.c_str(), 1);
    }
}

} // namespace

// Packaging reports each compressed section before it is compressed, then the write, with the
// bytes done rising to the total of the compressed sections.
TEST_F(FileBuilder, PackagingReportsEachCompressedSectionThenTheWrite) {
    kovalt_file_builder* Builder = Begin(3);
    ASSERT_NE(Builder, nullptr);
    SetSectionFormat(Builder, 0, 2, 4); // Pakko-1
    SetSectionFormat(Builder, 2, 2, 4);
    std::vector<uint8_t> Bytes(5000, 7);
    // Writes the first 1000 of the 5000 bytes; section 2 takes them all. Together they make the
    // total of 6000.
    kovalt_file_location Object = WriteSectionData(Builder, 0, 4, 1000, Bytes.data());
    WriteSectionData(Builder, 1, 0, 3000, Bytes.data()); // not compressed: not counted
    WriteSectionData(Builder, 2, 0, 5000, Bytes.data());
    SetRootLocations(Builder, Object, Object);
    struct step {
        std::string Text;
        int64_t Done, Total;
    };
    std::vector<step> Steps;
    // The lambda captures nothing, so that it converts to a plain function pointer, and reaches
    // Steps through the data argument. Steps must outlive the Finish call, during which the
    // reports arrive.
    SetFileProgress(
        Builder,
        [](void* Data, const char* Text, int64_t Done, int64_t Total) {
            static_cast<std::vector<step>*>(Data)->push_back({Text, Done, Total});
        },
        &Steps);
    Finish(Builder);
    ASSERT_EQ(Steps.size(), 3u);
    // Section numbers in the text count from 1, and the uncompressed section is included in "of 3"
    // although it gets no step of its own.
    EXPECT_EQ(Steps[0].Text, "Compressing section 1 of 3 (1000 bytes)");
    EXPECT_EQ(Steps[1].Text, "Compressing section 3 of 3 (5000 bytes)");
    EXPECT_EQ(Steps[2].Text, "Writing the file");
    // Each report gives the bytes finished before its step: none, then section 0's 1000, then 1000
    // + 5000.
    const int64_t Done[] = {0, 1000, 6000};
    for (size_t I = 0; I < Steps.size(); ++I) {
        EXPECT_EQ(Steps[I].Done, Done[I]) << I;
        EXPECT_EQ(Steps[I].Total, 6000) << I;
    }
}
