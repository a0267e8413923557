#pragma once
// The file builder: assembles one container file from records streamed into its sections.
//
// Every section has three parts (32-bit, 16-bit and byte/mixed records), each streamed to its
// own temporary file in a directory private to the builder, so section contents never stay in
// memory. Pointers between records become fix-ups, mixed-class records marshalling entries.
// EndFile lays out header, section table, fix-ups, marshalling entries and data and writes the
// file in one pass, the header last.

#include "kovalt_max7/rt/kovalt_file_format.h"
#include "kovalt_max7/rt/kovalt_section_encoder.h"
#include "kovalt_max7/rt/kovalt_stack_allocator.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_writer.h"

#include <cstdint>

namespace kovalt {

constexpr int FileBuilderNameSize = 512;
constexpr int FilePartCount = 3;
constexpr int32_t FileBuilderCopyBufferSize = 65536;

// A place in a section while the file is built. Part 0 holds 32-bit records, 1 16-bit records,
// 2 bytes and mixed records. The empty location is all zero.
struct kovalt_file_location {
    int32_t SectionIndex;
    int32_t Part;
    uint32_t Offset; // within the part
};

struct kovalt_file_fixup_record {
    kovalt_file_location From;
    kovalt_file_location To;
    kovalt_file_fixup_record* Next;
};

struct kovalt_file_marshalling_record {
    int32_t Count;
    kovalt_file_location Type;
    kovalt_file_location Object;
    kovalt_file_marshalling_record* Next;
};

// Bytes of a part that stay in the caller's memory until the file is assembled (see
// AppendSectionDataByReference); the part file holds everything else.
struct kovalt_file_memory_segment {
    int64_t PartOffset; // where the bytes belong in the part
    int64_t Size;
    const void* Data;
    kovalt_file_memory_segment* Next;
};

struct kovalt_file_section {
    kovalt_file_section_header Header; // written to the file as it stands
    int64_t PartSizes[FilePartCount];
    kovalt_file_writer* PartFiles[FilePartCount];
    kovalt_file_memory_segment* FirstSegment[FilePartCount];
    kovalt_file_memory_segment* LastSegment[FilePartCount];
    kovalt_file_fixup_record* FirstFixup;
    kovalt_file_fixup_record* LastFixup;
    kovalt_file_marshalling_record* FirstMarshalling;
    kovalt_file_marshalling_record* LastMarshalling;
};

struct kovalt_file_builder {
    kovalt_stack_allocator FixupStack;
    kovalt_stack_allocator MarshallingStack;
    kovalt_stack_allocator SegmentStack;
    uint32_t TypeTag;
    uint32_t ExtraTags[4];
    // The builder's own directory, made inside the directory given to BeginFile, so that two
    // exports at once never share (or get redirected through) a temporary file.
    char TemporaryDirectory[FileBuilderNameSize];
    char FilePrefix[FileBuilderNameSize];
    kovalt_file_location RootObject;
    kovalt_file_location RootType;
    int32_t SectionCount;
    kovalt_file_section* Sections;
    compression_effort CompressionEffort; // of every compressed section
    bool Ok;                              // true while no write has failed
    // Told how the packaging goes (SetFileProgress); null when no one asked.
    void (*ProgressFunction)(void* UserData, const char* Step, int64_t Done, int64_t Total);
    void* ProgressData;
};

// A builder with every part file open, or null (everything undone).
kovalt_file_builder* BeginFile(int32_t SectionCount, uint32_t TypeTag,
                               const char* TemporaryDirectory, const char* FilePrefix);

// Sets a section's compression type and record alignment (at least 1). Format a section
// before writing to it: every later write pads to the current alignment.
void SetSectionFormat(kovalt_file_builder* Builder, int32_t SectionIndex, uint32_t Compression,
                      int32_t Alignment);

// How hard the compressed sections are parsed (Reference unless set).
void SetCompressionEffort(kovalt_file_builder* Builder, compression_effort Effort);

// While the file is packaged (EndFile), Function hears of each step: the section being
// compressed, then the write, with the bytes of compressed sections done of their total.
void SetFileProgress(kovalt_file_builder* Builder,
                     void (*Function)(void* UserData, const char* Step, int64_t Done,
                                      int64_t Total),
                     void* UserData);

// Appends Size bytes to the part of the byte-order class and pads the part to the section's
// alignment. Returns where the bytes went (the empty location on a bad index).
kovalt_file_location WriteSectionData(kovalt_file_builder* Builder, int32_t SectionIndex,
                                      int32_t ByteOrderClass, int64_t Size, const void* Data);

// The same in pieces, for records produced a little at a time: Begin gives the location,
// Append adds bytes right behind what went before, End pads. Nothing else may be written to
// the section between Begin and End.
kovalt_file_location BeginSectionData(kovalt_file_builder* Builder, int32_t SectionIndex,
                                      int32_t ByteOrderClass);
void AppendSectionData(kovalt_file_builder* Builder, kovalt_file_location Location, int64_t Size,
                       const void* Data);
void EndSectionData(kovalt_file_builder* Builder, kovalt_file_location Location);

// Like AppendSectionData, but large blocks of an uncompressed section are not copied into the
// temporary file: they are read from Data when the file is assembled, so the bytes are written
// once. Data must stay valid and unchanged until the builder ends (EndFile, EndFileToPath or
// AbortFile).
constexpr int64_t FileReferenceThreshold = 65536;
void AppendSectionDataByReference(kovalt_file_builder* Builder, kovalt_file_location Location,
                                  int64_t Size, const void* Data);

kovalt_file_location OffsetLocation(kovalt_file_location Location, int32_t Delta);

// Records that the pointer slot at From + FromOffset refers to To.
void AddFixup(kovalt_file_builder* Builder, kovalt_file_location From, int32_t FromOffset,
              kovalt_file_location To);

// Records that Count records of mixed byte order at Object have the type stored at Type.
void AddMarshalling(kovalt_file_builder* Builder, kovalt_file_location Type,
                    kovalt_file_location Object, int32_t Count);

void SetRootLocations(kovalt_file_builder* Builder, kovalt_file_location RootType,
                      kovalt_file_location RootObject);

// Writes the whole file to Writer from its current position, then frees the builder and its
// temporary files. True when every write succeeded.
bool EndFile(kovalt_file_builder* Builder, kovalt_file_writer* Writer);

// Writes the file to Path. The file is assembled beside Path under a temporary name and moved
// over Path only when every write succeeded, so a failed export leaves an existing file as it
// was. False when the file cannot be created (the builder is abandoned) or written.
bool EndFileToPath(kovalt_file_builder* Builder, const char* Path);

// Closes and deletes the temporary files and frees the builder; null is ignored.
void AbortFile(kovalt_file_builder* Builder);

// The file form of a location: its offset counted from the start of the section's data.
kovalt_file_reference FileReference(const kovalt_file_builder* Builder,
                                    kovalt_file_location Location);

} // namespace kovalt
