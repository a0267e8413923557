#pragma once
// The on-disk layout of a container file: signature, header, section table, fix-up and
// marshalling entries (all 32-bit little-endian words), the standard sections and the CRC.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kovalt {

// Records are written as the host holds them; the format is little-endian.
static_assert(std::endian::native == std::endian::little);

constexpr int FileSignatureSize = 16;
extern const uint8_t FileSignature[FileSignatureSize];

constexpr uint32_t FileFormatVersion = 6;
constexpr uint32_t FileHeaderFormat = 0;
// Bytes from the start of the file to the section table.
constexpr int32_t FileHeaderBaseSize = 88;
// The section table's offset counted from FormatVersion (offset 32).
constexpr uint32_t FileSectionTableOffset = 56;
// Bytes covered by the signature block (Signature, HeaderSize, HeaderFormat, Reserved).
constexpr int32_t FileSignatureBlockSize = 32;
// Bytes of the header from FormatVersion to the end of ExtraTags.
constexpr int32_t FileHeaderTailSize = 56;
constexpr int32_t FileSectionHeaderSize = 44;
constexpr int32_t FileFixupSize = 12;
constexpr int32_t FileMarshallingSize = 16;
constexpr uint32_t ExporterTypeTag = 0x80000015;

// Compression types of a section.
constexpr uint32_t NoCompression = 0;
constexpr uint32_t Pakko0Compression = 1;
constexpr uint32_t Pakko1Compression = 2;

// A location in file form: a section and an offset in its expanded data.
struct kovalt_file_reference {
    uint32_t SectionIndex;
    uint32_t Offset;
};

// The header words from FormatVersion to ExtraTags (offset 32 to 88).
struct kovalt_file_header_tail {
    uint32_t FormatVersion;
    uint32_t TotalSize;
    uint32_t CRC; // CRC-32 of the bytes from offset 88 to the end of the file
    uint32_t SectionTableOffset;
    uint32_t SectionCount;
    kovalt_file_reference RootType;
    kovalt_file_reference RootObject;
    uint32_t TypeTag;
    uint32_t ExtraTags[4];
};
static_assert(sizeof(kovalt_file_header_tail) == FileHeaderTailSize);

struct kovalt_file_section_header {
    uint32_t Compression;
    uint32_t DataOffset;
    uint32_t DataSize;
    uint32_t ExpandedSize;
    uint32_t Alignment;
    uint32_t First16BitOffset;
    uint32_t First8BitOffset;
    uint32_t FixupOffset;
    uint32_t FixupCount;
    uint32_t MarshallingOffset;
    uint32_t MarshallingCount;
};
static_assert(sizeof(kovalt_file_section_header) == FileSectionHeaderSize);

struct kovalt_file_fixup {
    uint32_t FromOffset;
    kovalt_file_reference To;
};
static_assert(sizeof(kovalt_file_fixup) == FileFixupSize);

struct kovalt_file_marshalling {
    uint32_t Count;
    uint32_t ObjectOffset;
    kovalt_file_reference Type;
};
static_assert(sizeof(kovalt_file_marshalling) == FileMarshallingSize);

constexpr int StandardSectionCount = 8;
enum kovalt_standard_section {
    StandardMainSection = 0,
    StandardRigidVertexSection = 1,
    StandardRigidIndexSection = 2,
    StandardDeformableVertexSection = 3,
    StandardDeformableIndexSection = 4,
    StandardTextureSection = 5,
    StandardDiscardableSection = 6,
    StandardUnloadedSection = 7,
};

// The standard name of a section index, or "(non-standard section)" after logging.
const char* SectionName(int SectionIndex);

// Standard CRC-32 (reflected polynomial 0xEDB88320). Running form: start from 0xFFFFFFFF,
// feed the bytes, complement at the end.
uint32_t UpdateCRC32(uint32_t Running, const void* Data, size_t Size);
// The CRC-32 of a whole buffer (initial value and final complement applied).
uint32_t CRC32(const void* Data, size_t Size);

} // namespace kovalt
