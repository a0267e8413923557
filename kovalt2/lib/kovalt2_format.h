// The container file layout: header, section table, fix-up and marshalling entries, and the
// CRC that covers everything after the fixed header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kovalt2/lib/kovalt2_types.h"

namespace kovalt2 {

inline constexpr uint8_t kSignature[16] = {0xB8, 0x67, 0xB0, 0xCA, 0xF8, 0x6D, 0xB1, 0x0F,
                                           0x84, 0x72, 0x8C, 0x7E, 0x5E, 0x19, 0x00, 0x1E};
inline constexpr uint32_t kFixedHeaderSize = 88;
inline constexpr uint32_t kSectionHeaderSize = 44;
inline constexpr uint32_t kFixupEntrySize = 12;
inline constexpr uint32_t kMarshallingEntrySize = 16;
inline constexpr uint32_t kFormatVersion = 6;
inline constexpr uint32_t kSectionTableOffset = 56; // counted from offset 32
inline constexpr uint32_t kMemberRecordSize = 32;
inline constexpr uint32_t kMaxAlignment = 65536;

struct FileHeader {
    uint32_t headerSize = 0;
    uint32_t headerFormat = 0;
    uint32_t reserved[2] = {};
    uint32_t formatVersion = 0;
    uint32_t totalSize = 0;
    uint32_t crc = 0;
    uint32_t sectionTableOffset = 0;
    uint32_t sectionCount = 0;
    FileLocation rootType;
    FileLocation rootObject;
    uint32_t typeTag = 0;
    uint32_t extraTags[4] = {};
};

struct SectionHeader {
    uint32_t compression = 0;
    uint32_t dataOffset = 0;
    uint32_t dataSize = 0;
    uint32_t expandedSize = 0;
    uint32_t alignment = 0;
    uint32_t first16BitOffset = 0;
    uint32_t first8BitOffset = 0;
    uint32_t fixupOffset = 0;
    uint32_t fixupCount = 0;
    uint32_t marshallingOffset = 0;
    uint32_t marshallingCount = 0;
};

struct FixupEntry {
    uint32_t fromOffset = 0;
    uint32_t toSection = 0;
    uint32_t toOffset = 0;
};

struct MarshallingEntry {
    uint32_t count = 0;
    uint32_t objectOffset = 0;
    FileLocation type;
};

inline uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // the format is little-endian, like every machine this runs on
}

inline int32_t ReadI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// `bytes` holds at least kFixedHeaderSize bytes.
FileHeader ParseFileHeader(const uint8_t* bytes);
// `bytes` holds at least kSectionHeaderSize bytes.
SectionHeader ParseSectionHeader(const uint8_t* bytes);
FixupEntry ParseFixup(const uint8_t* bytes);
MarshallingEntry ParseMarshalling(const uint8_t* bytes);

// CRC-32 (reflected polynomial 0xEDB88320); `crc` continues a running value, 0 to start.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

// "0 - StandardMainSection" ... for the eight standard sections, else "(non-standard section)".
const char* SectionName(uint32_t index);
// "none", "Pakko-0", "Pakko-1", or "unknown".
const char* CompressionName(uint32_t compression);

} // namespace kovalt2
