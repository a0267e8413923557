/*
 * Collects the data of a multi-section file piece by piece and assembles it at the end. Each
 * section has three parts, split by byte order class, and each part grows in its own temporary
 * file, while large blocks of uncompressed sections may stay in the caller's memory and are only
 * noted in a list. Locations name a section, a part and an offset in that part; FileReference
 * turns them into section offsets, which are final only when no more data is added. BeginFile
 * comes first, then section formats, data, fix-ups, marshalling entries and root locations in
 * between, and EndFile, EndFileToPath or AbortFile last, each of which frees the builder. Failures
 * on the way clear the builder's Ok flag, so the calls between need no checks and EndFile reports
 * the result.
 */
#include "kovalt_max7/rt/kovalt_file_builder.h"

#include "kovalt_max7/rt/kovalt_file_compressor.h"
#include "kovalt_max7/rt/kovalt_file_operations.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_operations.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_reader.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kovalt {

namespace {

// The three counts below set how many list entries a stack block holds; the stacks grow by further
// blocks, so they are no limits on the number of entries.
constexpr int FixupsPerBlock = 256;
constexpr int MarshallingsPerBlock = 256;
constexpr int SegmentsPerBlock = 64;
constexpr int64_t MaximumFileOffset = UINT32_MAX; // offsets in the file are 32-bit

// Zero bytes for alignment gaps.
constexpr int ZeroBlockSize = 4096;
const uint8_t ZeroBlock[ZeroBlockSize] = {};

// The name is built from the section, the part and the builder's directory and prefix whenever it
// is needed, so writing, copying, compressing and deleting must all go through here to agree on
// it.
void PartFileName(const kovalt_file_builder* Builder, int SectionIndex, int Part,
                  char Name[FileBuilderNameSize]) {
    FormatString(FileBuilderNameSize, Name, "%s/%s_%d_%d.utf", Builder->TemporaryDirectory,
                 Builder->FilePrefix, SectionIndex, Part);
}

void CompressedFileName(const kovalt_file_builder* Builder, int SectionIndex,
                        char Name[FileBuilderNameSize]) {
    FormatString(FileBuilderNameSize, Name, "%s/%s_%d.ctf", Builder->TemporaryDirectory,
                 Builder->FilePrefix, SectionIndex);
}

// Covers negative indices too, and with a SectionCount of 0 no index is in range. The public calls
// use it before they touch Sections.
bool SectionInRange(const kovalt_file_builder* Builder, int32_t SectionIndex) {
    return SectionIndex >= 0 && SectionIndex < Builder->SectionCount;
}

// Part 0 takes classes 0 and 4, part 1 takes class 2, part 2 the rest. The parts follow each other
// in this order in the section, and EndFile stores the starts of parts 1 and 2 in the header as
// First16BitOffset and First8BitOffset, so the mapping is part of the file's layout.
int PartOfClass(int32_t ByteOrderClass) {
    switch (ByteOrderClass) {
    case 0:
    case 4:
        return 0;
    case 2:
        return 1;
    default:
        return 2; // bytes and every mixed class
    }
}

bool ClosePartFiles(kovalt_file_builder* Builder) {
    bool Ok = true;
    for (int Section = 0; Section < Builder->SectionCount; ++Section) {
        // The loop goes on after a failed close so that the other files are closed too. The
        // reference lets it clear the stored pointer, so a second call finds nothing to close.
        for (kovalt_file_writer*& PartFile : Builder->Sections[Section].PartFiles) {
            if (PartFile && !CloseFileWriter(PartFile)) {
                Ok = false;
            }
            PartFile = nullptr;
        }
    }
    return Ok;
}

// Tries every name the builder can have created, whether or not the file exists: a compressed file
// is there only for a section that was compressed. The directory goes last, after its contents.
void DeleteTemporaryFiles(const kovalt_file_builder* Builder) {
    char Name[FileBuilderNameSize];
    for (int Section = 0; Section < Builder->SectionCount; ++Section) {
        CompressedFileName(Builder, Section, Name);
        DeleteFile(Name);
        for (int Part = 0; Part < FilePartCount; ++Part) {
            PartFileName(Builder, Section, Part, Name);
            DeleteFile(Name);
        }
    }
    RemoveDirectory(Builder->TemporaryDirectory);
}

// The sections share the builder's allocation (see BeginFile), so one deallocation covers both.
// The stacks own their blocks separately and are freed first, while the builder that holds them
// still exists.
void FreeBuilder(kovalt_file_builder* Builder) {
    StackFreeAll(&Builder->SegmentStack);
    StackFreeAll(&Builder->FixupStack);
    StackFreeAll(&Builder->MarshallingStack);
    KOVALT_DEALLOCATE(Builder);
}

// Discards everything: closes and deletes the temporary files, frees the builder.
void DiscardBuilder(kovalt_file_builder* Builder) {
    // The order matters: closing and deleting both read the builder, for the writers, the
    // directory and the prefix, so it is freed last.
    ClosePartFiles(Builder);
    DeleteTemporaryFiles(Builder);
    FreeBuilder(Builder);
}

bool OpenPartFiles(kovalt_file_builder* Builder) {
    char Name[FileBuilderNameSize];
    for (int Section = 0; Section < Builder->SectionCount; ++Section) {
        for (int Part = 0; Part < FilePartCount; ++Part) {
            PartFileName(Builder, Section, Part, Name);
            Builder->Sections[Section].PartFiles[Part] = OpenFileForWriting(Name, true);
            // The files opened so far stay in PartFiles; BeginFile then calls DiscardBuilder,
            // which closes and deletes them.
            if (!Builder->Sections[Section].PartFiles[Part]) {
                return false;
            }
        }
    }
    return true;
}

// Appends bytes to a part while the builder is Ok; a failed write, or a part that would pass
// the 32-bit offsets of the format, clears Ok.
void AppendToPart(kovalt_file_builder* Builder, kovalt_file_section* Section, int SectionIndex,
                  int Part, int64_t Size, const void* Data) {
    // Once Ok is cleared nothing more is written, so the first failure is the one that gets logged
    // and later calls fall through quietly. Empty blocks are accepted and add nothing.
    if (!Builder->Ok || Size <= 0) {
        return;
    }
    // The sum is taken in 64 bits, so it cannot wrap before the comparison. A part may reach
    // exactly 4,294,967,295 bytes.
    if (Section->PartSizes[Part] + Size > MaximumFileOffset) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder,
                         "Section %d holds more than 4 GB; the file cannot address it",
                         SectionIndex);
        Builder->Ok = false;
        return;
    }
    if (!WriteBytes(Section->PartFiles[Part], Size, Data)) {
        Builder->Ok = false;
        return;
    }
    // PartSizes counts only bytes that were really written or kept by reference, since it gives
    // the offset of the next block.
    Section->PartSizes[Part] += Size;
}

// Fills a part with zeros up to the next multiple of the section's alignment. With an alignment of
// 16 and a size of 40 the remainder is 8, so 8 zeros bring it to 48; at 48 nothing is added. The
// alignment must not be 0, which BeginFile and SetSectionFormat see to.
void PadPart(kovalt_file_builder* Builder, int SectionIndex, int Part) {
    kovalt_file_section* Section = &Builder->Sections[SectionIndex];
    int64_t Alignment = Section->Header.Alignment;
    int64_t Remainder = Section->PartSizes[Part] % Alignment;
    int64_t Gap = Remainder == 0 ? 0 : Alignment - Remainder;
    // A gap larger than the zero block is written in several pieces; testing Ok ends the loop as
    // soon as one fails.
    while (Gap > 0 && Builder->Ok) {
        int64_t Piece = Gap < ZeroBlockSize ? Gap : ZeroBlockSize;
        AppendToPart(Builder, Section, SectionIndex, Part, Piece, ZeroBlock);
        Gap -= Piece;
    }
}

// Copies CopySize bytes of the part file from FilePosition; false unless all arrive.
bool CopyFileBytes(kovalt_file_reader* Reader, int64_t FilePosition, int64_t CopySize,
                   kovalt_file_writer* Writer, uint8_t* CopyBuffer) {
    while (CopySize > 0) {
        int64_t Piece = CopySize < FileBuilderCopyBufferSize ? CopySize : FileBuilderCopyBufferSize;
        // A short read counts as failure, because the offsets already worked out rely on the full
        // number of bytes.
        if (ReadAt(Reader, FilePosition, Piece, CopyBuffer) != Piece ||
            !WriteBytes(Writer, Piece, CopyBuffer)) {
            return false;
        }
        FilePosition += Piece;
        CopySize -= Piece;
    }
    return true;
}

// Writes a part's bytes: the part file with the blocks kept in memory put back in place.
bool CopyPart(kovalt_file_builder* Builder, int SectionIndex, int Part, kovalt_file_writer* Writer,
              void* CopyBuffer) {
    const kovalt_file_section& Section = Builder->Sections[SectionIndex];
    char Name[FileBuilderNameSize];
    PartFileName(Builder, SectionIndex, Part, Name);
    kovalt_file_reader* Reader = OpenFileForReading(Name);
    if (!Reader) {
        return false;
    }
    auto* Buffer = static_cast<uint8_t*>(CopyBuffer);
    bool Ok = true;
    // Two positions are kept because blocks held in memory count in the part but take no room in
    // the part file. Say 100 bytes went to the file, then 5000 were kept in memory, then 20 went
    // to the file: the part has 5120 bytes, the part file 120. The loop copies 100 file bytes and
    // writes the 5000 from memory, leaving Position at 5100 and FilePosition at 100; the last copy
    // takes the remaining 20.
    int64_t Position = 0;     // in the part
    int64_t FilePosition = 0; // in the part file
    for (const kovalt_file_memory_segment* Segment = Section.FirstSegment[Part]; Ok && Segment;
         Segment = Segment->Next) {
        // The segments are listed in rising PartOffset, as each was added at the end of its part,
        // so this distance is never negative. It is 0 for two segments in a row.
        int64_t Before = Segment->PartOffset - Position;
        Ok = CopyFileBytes(Reader, FilePosition, Before, Writer, Buffer) &&
             WriteBytes(Writer, Segment->Size, Segment->Data);
        FilePosition += Before;
        Position = Segment->PartOffset + Segment->Size;
    }
    // A part that reads back shorter than it was written would shift every later record.
    Ok = Ok &&
         CopyFileBytes(Reader, FilePosition, Section.PartSizes[Part] - Position, Writer, Buffer);
    if (!Ok) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "Unable to copy %s into the file", Name);
    }
    CloseFileReader(Reader);
    return Ok;
}

// Puts the blocks kept in memory into the part files themselves, for the compressor, which
// reads the parts as files.
bool MergeSegmentsIntoPartFiles(kovalt_file_builder* Builder, int SectionIndex, void* CopyBuffer) {
    // Blocks are kept in memory only while a section is uncompressed, so there is something to
    // merge only when compression was chosen after such a block was added.
    kovalt_file_section& Section = Builder->Sections[SectionIndex];
    for (int Part = 0; Part < FilePartCount; ++Part) {
        if (!Section.FirstSegment[Part]) {
            continue;
        }
        char Name[FileBuilderNameSize];
        char Merged[FileBuilderNameSize];
        PartFileName(Builder, SectionIndex, Part, Name);
        FormatString(FileBuilderNameSize, Merged, "%s.merged", Name);
        kovalt_file_writer* Writer = OpenFileForWriting(Merged, true);
        bool Ok = Writer && CopyPart(Builder, SectionIndex, Part, Writer, CopyBuffer);
        // The close is evaluated first so that it happens even when the copy failed, and its own
        // result counts, since a failed close may mean lost bytes.
        Ok = CloseFileWriter(Writer) && Ok;
        // The merged file takes over the part's name, under which CompressSection looks for it.
        // The old part file is replaced only once the new one is complete.
        Ok = Ok && RenameFile(Merged, Name);
        if (!Ok) {
            DeleteFile(Merged);
            return false;
        }
        // The blocks are now in the part file, so leaving them listed would insert them twice in a
        // later copy. PartSizes stays as it is because it already counted them.
        Section.FirstSegment[Part] = Section.LastSegment[Part] = nullptr;
    }
    return true;
}

// Uncompressed sections need no work here: their parts are copied straight into the file.
// Compressed ones are coded into the section's compressed file, whose size is DataSize.
bool CompressSection(kovalt_file_builder* Builder, int SectionIndex, void* CopyBuffer) {
    kovalt_file_section& Section = Builder->Sections[SectionIndex];
    kovalt_file_section_header& Header = Section.Header;
    // An empty section gets no compressed file, whatever its format; CopySectionData skips it by
    // its DataSize of 0.
    if (Header.ExpandedSize == 0) {
        Header.DataSize = 0;
        return true;
    }
    if (Header.Compression == NoCompression) {
        Header.DataSize = Header.ExpandedSize;
        return true;
    }
    if (!MergeSegmentsIntoPartFiles(Builder, SectionIndex, CopyBuffer)) {
        return false;
    }
    char Name[FileBuilderNameSize];
    CompressedFileName(Builder, SectionIndex, Name);
    kovalt_file_writer* Output = OpenFileForWriting(Name, true);
    if (!Output) {
        return false;
    }
    kovalt_file_compressor* Compressor = BeginCompression(Header.ExpandedSize, FilePartCount,
                                                          static_cast<int32_t>(Header.Compression),
                                                          Output, Builder->CompressionEffort);
    bool Ok = Compressor != nullptr;
    // The parts are fed in the order in which FileReference adds up their sizes, so that offsets
    // into the expanded section find the right bytes. EndFile has already made sure that the sizes
    // fit in 32 bits.
    for (int Part = 0; Ok && Part < FilePartCount; ++Part) {
        PartFileName(Builder, SectionIndex, Part, Name);
        Ok = CompressFileContent(Compressor, static_cast<uint32_t>(Section.PartSizes[Part]), Name,
                                 FileBuilderCopyBufferSize, CopyBuffer);
    }
    uint32_t DataSize = 0;
    if (Compressor) {
        // The compressor is ended even after a failed part, so the call stands before the test of
        // Ok. It also delivers the coded size, which LayOutSections needs before anything is
        // written to the file.
        Ok = EndCompression(Compressor, &DataSize) && Ok;
    }
    Ok = CloseFileWriter(Output) && Ok;
    Header.DataSize = Ok ? DataSize : 0;
    return Ok;
}

bool CopySectionData(kovalt_file_builder* Builder, int SectionIndex, kovalt_file_writer* Writer,
                     void* CopyBuffer) {
    const kovalt_file_section& Section = Builder->Sections[SectionIndex];
    if (Section.Header.DataSize == 0) {
        return true;
    }
    if (Section.Header.Compression != NoCompression) {
        char Name[FileBuilderNameSize];
        int64_t Copied = 0;
        CompressedFileName(Builder, SectionIndex, Name);
        return CopyFileInto(Writer, Name, FileBuilderCopyBufferSize, CopyBuffer, &Copied) &&
               Copied == Section.Header.DataSize;
    }
    for (int Part = 0; Part < FilePartCount; ++Part) {
        if (!CopyPart(Builder, SectionIndex, Part, Writer, CopyBuffer)) {
            return false;
        }
    }
    return true;
}

// Section headers get their final offsets; false when the file would pass 4 GB.
bool LayOutSections(kovalt_file_builder* Builder) {
    // Positions count from the start of this file's header, not of the stream, so the result is
    // the same when the writer did not begin at 0. The first section's entries follow directly
    // after the header and the section table.
    int64_t Position = FileHeaderBaseSize + int64_t{FileSectionHeaderSize} * Builder->SectionCount;
    for (int Index = 0; Index < Builder->SectionCount; ++Index) {
        kovalt_file_section_header& Header = Builder->Sections[Index].Header;
        // Each section takes its fix-ups, then its marshalling entries, then its data, the order
        // in which AssembleFile writes them. If Position is 1000 and the fix-ups take 240 bytes
        // and the marshalling entries 160, these start at 1000 and 1240, the data at 1400, and the
        // next section where the data ends.
        int64_t FixupOffset = Position;
        Position += int64_t{FileFixupSize} * Header.FixupCount;
        int64_t MarshallingOffset = Position;
        int64_t DataOffset = Position + int64_t{FileMarshallingSize} * Header.MarshallingCount;
        Position = DataOffset + Header.DataSize;
        // Checked for each section before the casts below, so the stored offsets are not
        // truncated.
        if (Position > MaximumFileOffset) {
            KOVALT_LOG_ERROR(LogCategoryFileBuilder,
                             "The file would be larger than 4 GB; its offsets cannot address it");
            return false;
        }
        Header.FixupOffset = static_cast<uint32_t>(FixupOffset);
        Header.MarshallingOffset = static_cast<uint32_t>(MarshallingOffset);
        Header.DataOffset = static_cast<uint32_t>(DataOffset);
    }
    return true;
}

// Writes the headers as they are in memory, so LayOutSections must have filled in the offsets
// before.
bool WriteSectionTables(kovalt_file_builder* Builder, kovalt_file_writer* Writer) {
    for (int Index = 0; Index < Builder->SectionCount; ++Index) {
        if (!WriteBytes(Writer, FileSectionHeaderSize, &Builder->Sections[Index].Header)) {
            return false;
        }
    }
    return true;
}

// The number of entries written must match FixupCount and MarshallingCount, which LayOutSections
// used to place the data; AddFixup and AddMarshalling raise the count with every entry they link
// in.
bool WriteSectionEntries(kovalt_file_builder* Builder, int SectionIndex,
                         kovalt_file_writer* Writer) {
    const kovalt_file_section& Section = Builder->Sections[SectionIndex];
    for (const kovalt_file_fixup_record* Fixup = Section.FirstFixup; Fixup; Fixup = Fixup->Next) {
        // Only the offset of From is stored, because the entry stands in the table of From's own
        // section. To may lie in any section and keeps its section index as well.
        kovalt_file_fixup Entry = {FileReference(Builder, Fixup->From).Offset,
                                   FileReference(Builder, Fixup->To)};
        if (!WriteBytes(Writer, sizeof(Entry), &Entry)) {
            return false;
        }
    }
    for (const kovalt_file_marshalling_record* Marshalling = Section.FirstMarshalling; Marshalling;
         Marshalling = Marshalling->Next) {
        // As with fix-ups, the object's section is implied by the table that holds the entry,
        // while the type is a full reference.
        kovalt_file_marshalling Entry = {static_cast<uint32_t>(Marshalling->Count),
                                         FileReference(Builder, Marshalling->Object).Offset,
                                         FileReference(Builder, Marshalling->Type)};
        if (!WriteBytes(Writer, sizeof(Entry), &Entry)) {
            return false;
        }
    }
    return true;
}

bool WriteHeader(kovalt_file_builder* Builder, kovalt_file_writer* Writer, uint32_t TotalSize,
                 uint32_t CRC) {
    uint32_t SignatureBlock[FileSignatureBlockSize / 4] = {};
    std::memcpy(SignatureBlock, FileSignature, FileSignatureSize);
    // The size of the header together with the section table, the same value at which
    // LayOutSections starts placing entries.
    SignatureBlock[4] = FileHeaderBaseSize + FileSectionHeaderSize * Builder->SectionCount;
    SignatureBlock[5] = FileHeaderFormat;
    kovalt_file_header_tail Tail = {};
    Tail.FormatVersion = FileFormatVersion;
    Tail.TotalSize = TotalSize;
    Tail.CRC = CRC;
    Tail.SectionTableOffset = FileSectionTableOffset;
    Tail.SectionCount = static_cast<uint32_t>(Builder->SectionCount);
    Tail.RootType = FileReference(Builder, Builder->RootType);
    Tail.RootObject = FileReference(Builder, Builder->RootObject);
    Tail.TypeTag = Builder->TypeTag;
    std::memcpy(Tail.ExtraTags, Builder->ExtraTags, sizeof(Tail.ExtraTags));
    return WriteBytes(Writer, sizeof(SignatureBlock), SignatureBlock) &&
           WriteBytes(Writer, sizeof(Tail), &Tail);
}

// Header, tables and data; false on the first failure.
bool AssembleFile(kovalt_file_builder* Builder, kovalt_file_writer* Writer, void* CopyBuffer) {
    int64_t Start = TellWriter(Writer);
    // The header's room is skipped first, because its size and CRC fields are known only after the
    // rest is written.
    if (Start < 0 || SeekWriterBy(Writer, FileHeaderBaseSize) < 0 || !LayOutSections(Builder)) {
        return false;
    }
    // The CRC starts after the header, so it covers the section table, the entries and the section
    // data, but not the header that stores it.
    BeginWriterCRC(Writer);
    bool Ok = WriteSectionTables(Builder, Writer);
    for (int Index = 0; Ok && Index < Builder->SectionCount; ++Index) {
        Ok = WriteSectionEntries(Builder, Index, Writer) &&
             CopySectionData(Builder, Index, Writer, CopyBuffer);
    }
    // Ended before the test of Ok, so the writer does not stay in CRC mode after a failure.
    uint32_t CRC = EndWriterCRC(Writer);
    if (!Ok) {
        return false;
    }
    int64_t End = TellWriter(Writer);
    if (End < 0 || SeekWriterTo(Writer, Start) < 0) {
        return false;
    }
    Ok = WriteHeader(Builder, Writer, static_cast<uint32_t>(End - Start), CRC);
    // The writer is put back at the end of the file, even if the header failed, so the caller can
    // go on from there.
    return SeekWriterTo(Writer, End) >= 0 && Ok;
}

} // namespace

kovalt_file_builder* BeginFile(int32_t SectionCount, uint32_t TypeTag,
                               const char* TemporaryDirectory, const char* FilePrefix) {
    if (SectionCount < 0) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "SectionCount %d is negative", SectionCount);
        return nullptr;
    }
    kovalt_file_builder* Builder = nullptr;
    // The builder and its SectionCount sections come from a single group allocation. A count of 0
    // is allowed and gives a file with no sections.
    int64_t Owner = GroupAddPiece(&Builder, sizeof(kovalt_file_builder));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(Owner, kovalt_file_builder, SectionCount, Sections, SectionCount,
                                  sizeof(kovalt_file_section));
    if (!KOVALT_GROUP_ALLOCATE()) {
        return nullptr;
    }
    InitStack(&Builder->FixupStack, sizeof(kovalt_file_fixup_record), FixupsPerBlock);
    InitStack(&Builder->MarshallingStack, sizeof(kovalt_file_marshalling_record),
              MarshallingsPerBlock);
    InitStack(&Builder->SegmentStack, sizeof(kovalt_file_memory_segment), SegmentsPerBlock);
    Builder->TypeTag = TypeTag;
    std::memset(Builder->ExtraTags, 0, sizeof(Builder->ExtraTags));
    CopyStringBounded(Builder->FilePrefix, FileBuilderNameSize, FilePrefix);
    Builder->RootObject = {};
    Builder->RootType = {};
    Builder->CompressionEffort = compression_effort::Reference;
    // Stays false until the part files are open, so nothing can be appended to a half-built
    // builder.
    Builder->Ok = false;
    Builder->ProgressFunction = nullptr;
    Builder->ProgressData = nullptr;
    for (int Index = 0; Index < SectionCount; ++Index) {
        kovalt_file_section& Section = Builder->Sections[Index];
        // The zeros matter: null PartFiles let ClosePartFiles skip files that were not opened, and
        // null list ends mark empty lists.
        std::memset(&Section, 0, sizeof(Section));
        // A valid alignment is needed from the start, since PadPart divides by it even when
        // SetSectionFormat is not called.
        Section.Header.Alignment = 4;
    }
    FormatString(FileBuilderNameSize, Builder->TemporaryDirectory, "%s/%s.XXXXXX",
                 TemporaryDirectory, FilePrefix);
    if (!CreatePrivateDirectory(Builder->TemporaryDirectory)) {
        FreeBuilder(Builder);
        return nullptr;
    }
    // From here on there is a directory on disk, so a failure needs DiscardBuilder, where
    // FreeBuilder was enough before.
    if (!OpenPartFiles(Builder)) {
        DiscardBuilder(Builder);
        return nullptr;
    }
    Builder->Ok = true;
    return Builder;
}

// The effort is read only when EndFile compresses the sections, so the last value set before then
// applies to the whole file.
void SetCompressionEffort(kovalt_file_builder* Builder, compression_effort Effort) {
    Builder->CompressionEffort = Effort;
}

void SetFileProgress(kovalt_file_builder* Builder,
                     void (*Function)(void* UserData, const char* Step, int64_t Done,
                                      int64_t Total),
                     void* UserData) {
    if (Builder) {
        Builder->ProgressFunction = Function;
        Builder->ProgressData = UserData;
    }
}

// Should be called before data is added to the section: the alignment affects only padding done
// afterwards, and the compression decides whether large blocks may be kept by reference. Invalid
// arguments are logged and leave both settings unchanged.
void SetSectionFormat(kovalt_file_builder* Builder, int32_t SectionIndex, uint32_t Compression,
                      int32_t Alignment) {
    if (!SectionInRange(Builder, SectionIndex)) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "SectionIndex %d is out of range [0, %d)",
                         SectionIndex, Builder->SectionCount);
        return;
    }
    if (Alignment < 1) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "Alignment %d of section %d is not positive",
                         Alignment, SectionIndex);
        return;
    }
    Builder->Sections[SectionIndex].Header.Compression = Compression;
    Builder->Sections[SectionIndex].Header.Alignment = static_cast<uint32_t>(Alignment);
}

// Returns where the next bytes of the part will go, but reserves nothing. The appends and
// EndSectionData for one block must therefore be finished before another block is begun in the
// same part, or both would get the same offset.
kovalt_file_location BeginSectionData(kovalt_file_builder* Builder, int32_t SectionIndex,
                                      int32_t ByteOrderClass) {
    if (!SectionInRange(Builder, SectionIndex)) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "InSectionIndex %d is out of range [0, %d)",
                         SectionIndex, Builder->SectionCount);
        return {};
    }
    int Part = PartOfClass(ByteOrderClass);
    return {SectionIndex, Part,
            static_cast<uint32_t>(Builder->Sections[SectionIndex].PartSizes[Part])};
}

// The bytes go to the current end of the part; Location.Offset is not used, so repeated calls with
// the same location continue the block.
void AppendSectionData(kovalt_file_builder* Builder, kovalt_file_location Location, int64_t Size,
                       const void* Data) {
    if (SectionInRange(Builder, Location.SectionIndex)) {
        AppendToPart(Builder, &Builder->Sections[Location.SectionIndex], Location.SectionIndex,
                     Location.Part, Size, Data);
    }
}

// Keeps only the address and size of a large block, so Data must stay alive and unchanged until
// EndFile has run.
void AppendSectionDataByReference(kovalt_file_builder* Builder, kovalt_file_location Location,
                                  int64_t Size, const void* Data) {
    if (!SectionInRange(Builder, Location.SectionIndex)) {
        return;
    }
    kovalt_file_section& Section = Builder->Sections[Location.SectionIndex];
    int Part = Location.Part;
    int32_t Index;
    // Small blocks are copied, as are blocks of compressed sections, whose compressor reads files.
    // If no list entry can be allocated, copying still gives the same result.
    if (Size < FileReferenceThreshold || Section.Header.Compression != NoCompression ||
        !StackNewUnit(&Builder->SegmentStack, &Index)) {
        AppendToPart(Builder, &Section, Location.SectionIndex, Part, Size, Data);
        return;
    }
    if (!Builder->Ok) {
        return;
    }
    if (Section.PartSizes[Part] + Size > MaximumFileOffset) {
        AppendToPart(Builder, &Section, Location.SectionIndex, Part, Size, Data); // reports it
        return;
    }
    // The list links point straight at stack units, which works because the stack's blocks do not
    // move when it grows.
    auto* Segment =
        static_cast<kovalt_file_memory_segment*>(StackUnit(&Builder->SegmentStack, Index));
    *Segment = {Section.PartSizes[Part], Size, Data, nullptr};
    (Section.LastSegment[Part] ? Section.LastSegment[Part]->Next : Section.FirstSegment[Part]) =
        Segment;
    Section.LastSegment[Part] = Segment;
    // The block counts in the part although the part file does not grow; CopyPart makes up the
    // difference.
    Section.PartSizes[Part] += Size;
}

// Pads after the block, so the next one in this part starts aligned. It also keeps the size of the
// part a multiple of the alignment, on which the start of the next part in the section depends.
void EndSectionData(kovalt_file_builder* Builder, kovalt_file_location Location) {
    if (SectionInRange(Builder, Location.SectionIndex)) {
        PadPart(Builder, Location.SectionIndex, Location.Part);
    }
}

kovalt_file_location WriteSectionData(kovalt_file_builder* Builder, int32_t SectionIndex,
                                      int32_t ByteOrderClass, int64_t Size, const void* Data) {
    kovalt_file_location Location = BeginSectionData(Builder, SectionIndex, ByteOrderClass);
    // Checked again because BeginSectionData returns an empty location for a bad index, and
    // nothing must be written through that.
    if (SectionInRange(Builder, SectionIndex)) {
        AppendSectionData(Builder, Location, Size, Data);
        EndSectionData(Builder, Location);
    }
    return Location;
}

// Moves a location within its part, for example to a pointer member inside a record. A negative
// Delta works too, since unsigned addition wraps around.
kovalt_file_location OffsetLocation(kovalt_file_location Location, int32_t Delta) {
    Location.Offset += static_cast<uint32_t>(Delta);
    return Location;
}

// Records that the pointer at From plus FromOffset refers to To. Both stay locations until the
// file is written, because the part sizes that FileReference adds can still grow.
void AddFixup(kovalt_file_builder* Builder, kovalt_file_location From, int32_t FromOffset,
              kovalt_file_location To) {
    if (!SectionInRange(Builder, From.SectionIndex)) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "From.SectionIndex %d is out of range [0, %d)",
                         From.SectionIndex, Builder->SectionCount);
        return;
    }
    if (!SectionInRange(Builder, To.SectionIndex)) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "To.SectionIndex %d is out of range [0, %d)",
                         To.SectionIndex, Builder->SectionCount);
        return;
    }
    int32_t Index;
    if (!StackNewUnit(&Builder->FixupStack, &Index)) {
        // A lost fix-up would leave a null pointer in the file: the file is not written.
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "Unable to record fix-up %d",
                         StackUnitCount(&Builder->FixupStack));
        Builder->Ok = false;
        return;
    }
    auto* Fixup = static_cast<kovalt_file_fixup_record*>(StackUnit(&Builder->FixupStack, Index));
    *Fixup = {OffsetLocation(From, FromOffset), To, nullptr};
    // The entry goes to the section that contains the pointer, not to the one it points to.
    kovalt_file_section& Section = Builder->Sections[From.SectionIndex];
    (Section.LastFixup ? Section.LastFixup->Next : Section.FirstFixup) = Fixup;
    Section.LastFixup = Fixup;
    ++Section.Header.FixupCount;
}

void AddMarshalling(kovalt_file_builder* Builder, kovalt_file_location Type,
                    kovalt_file_location Object, int32_t Count) {
    if (!SectionInRange(Builder, Type.SectionIndex)) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "Type.SectionIndex %d is out of range [0, %d)",
                         Type.SectionIndex, Builder->SectionCount);
        return;
    }
    if (!SectionInRange(Builder, Object.SectionIndex)) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "Object.SectionIndex %d is out of range [0, %d)",
                         Object.SectionIndex, Builder->SectionCount);
        return;
    }
    int32_t Index;
    if (!StackNewUnit(&Builder->MarshallingStack, &Index)) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "Unable to record marshalling entry %d",
                         StackUnitCount(&Builder->MarshallingStack));
        // As with a lost fix-up, a lost entry makes the whole file fail.
        Builder->Ok = false;
        return;
    }
    auto* Marshalling =
        static_cast<kovalt_file_marshalling_record*>(StackUnit(&Builder->MarshallingStack, Index));
    *Marshalling = {Count, Type, Object, nullptr};
    // The entry is filed under the object's section, where the data it describes lies; the type
    // may be in another one.
    kovalt_file_section& Section = Builder->Sections[Object.SectionIndex];
    (Section.LastMarshalling ? Section.LastMarshalling->Next : Section.FirstMarshalling) =
        Marshalling;
    Section.LastMarshalling = Marshalling;
    ++Section.Header.MarshallingCount;
}

// The locations are only stored here and turned into references when WriteHeader runs, so they may
// be set before all the data is added.
void SetRootLocations(kovalt_file_builder* Builder, kovalt_file_location RootType,
                      kovalt_file_location RootObject) {
    Builder->RootType = RootType;
    Builder->RootObject = RootObject;
}

kovalt_file_reference FileReference(const kovalt_file_builder* Builder,
                                    kovalt_file_location Location) {
    kovalt_file_reference Reference = {static_cast<uint32_t>(Location.SectionIndex),
                                       Location.Offset};
    if (SectionInRange(Builder, Location.SectionIndex)) {
        const kovalt_file_section& Section = Builder->Sections[Location.SectionIndex];
        // Adds the sizes of the parts in front of the location's own. With part sizes of 100, 40
        // and 60, offset 8 in part 2 becomes 148, and offset 8 in part 0 stays 8. Data added later
        // to a lower part would change the result, so references go into the file only from
        // EndFile on.
        for (int Part = 0; Part < Location.Part && Part < FilePartCount; ++Part) {
            Reference.Offset += static_cast<uint32_t>(Section.PartSizes[Part]);
        }
    }
    return Reference;
}

// Frees the builder and deletes its temporary files on success and failure alike, so the builder
// must not be used afterwards. The Writer is left open for the caller.
bool EndFile(kovalt_file_builder* Builder, kovalt_file_writer* Writer) {
    if (!Builder) {
        return false;
    }
    // The writers are closed first because the parts are now opened again by name for reading, and
    // bytes not yet written out would be missing there.
    if (!ClosePartFiles(Builder)) {
        Builder->Ok = false;
    }
    for (int Index = 0; Index < Builder->SectionCount; ++Index) {
        kovalt_file_section& Section = Builder->Sections[Index];
        // Each part was checked alone, but offsets in the section span all three: parts of 2 GB
        // each pass AppendToPart and together still exceed the limit.
        int64_t Expanded = Section.PartSizes[0] + Section.PartSizes[1] + Section.PartSizes[2];
        if (Expanded > MaximumFileOffset) {
            KOVALT_LOG_ERROR(LogCategoryFileBuilder,
                             "Section %d holds more than 4 GB; the file cannot address it", Index);
            Builder->Ok = false;
        }
        Section.Header.First16BitOffset = static_cast<uint32_t>(Section.PartSizes[0]);
        Section.Header.First8BitOffset =
            static_cast<uint32_t>(Section.PartSizes[0] + Section.PartSizes[1]);
        Section.Header.ExpandedSize = static_cast<uint32_t>(Expanded);
    }
    // Compression takes most of the packaging: the bytes to compress measure the progress.
    int64_t ToCompress = 0, Compressed = 0;
    for (int Index = 0; Index < Builder->SectionCount; ++Index) {
        const kovalt_file_section_header& Header = Builder->Sections[Index].Header;
        ToCompress += Header.Compression == NoCompression ? 0 : Header.ExpandedSize;
    }
    // Done is the number of bytes finished before the step. For two compressed sections of 100 and
    // 300 bytes the calls report 0, 100 and finally 400 of 400.
    auto Report = [&](const char* Step) {
        if (Builder->ProgressFunction) {
            Builder->ProgressFunction(Builder->ProgressData, Step, Compressed, ToCompress);
        }
    };
    void* CopyBuffer = KOVALT_ALLOCATE(FileBuilderCopyBufferSize);
    // With Ok already false, the loop and AssembleFile are skipped and only the clean-up below
    // runs.
    bool Ok = CopyBuffer != nullptr && Builder->Ok;
    for (int Index = 0; Ok && Index < Builder->SectionCount; ++Index) {
        const kovalt_file_section_header& Header = Builder->Sections[Index].Header;
        if (Header.Compression != NoCompression && Header.ExpandedSize != 0) {
            char Step[96];
            FormatString(int(sizeof Step), Step, "Compressing section %d of %d (%u bytes)",
                         Index + 1, Builder->SectionCount, Header.ExpandedSize);
            Report(Step);
        }
        Ok = CompressSection(Builder, Index, CopyBuffer);
        Compressed += Header.Compression == NoCompression ? 0 : Header.ExpandedSize;
    }
    if (Ok) {
        Report("Writing the file");
    }
    Ok = Ok && Writer && AssembleFile(Builder, Writer, CopyBuffer);
    KOVALT_DEALLOCATE(CopyBuffer);
    DeleteTemporaryFiles(Builder);
    FreeBuilder(Builder);
    return Ok;
}

bool EndFileToPath(kovalt_file_builder* Builder, const char* Path) {
    if (!Builder) {
        return false;
    }
    kovalt_file_replacement Replacement;
    if (!BeginFileReplacement(&Replacement, Path)) {
        // EndFile will not be reached, so the builder is freed here; the caller gives it up in
        // either case.
        AbortFile(Builder);
        return false;
    }
    bool Ok = EndFile(Builder, Replacement.Writer);
    // The replacement is ended after a failed write too, and is told of the failure through Ok.
    return EndFileReplacement(&Replacement, Ok);
}

// Ends a builder without writing a file, in place of EndFile; null is ignored.
void AbortFile(kovalt_file_builder* Builder) {
    if (Builder) {
        DiscardBuilder(Builder);
    }
}

} // namespace kovalt
