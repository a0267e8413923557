/*
 * Decodes the fixed-layout records of the container file from raw bytes, computes its CRC and
 * names its sections and compression types. The parse functions only pick out fields: the caller
 * must supply enough bytes and check the values afterwards. The CRC tables are built on first use
 * and shared by later calls.
 */
#include "kovalt2/lib/kovalt2_format.h"

#include <array>

namespace kovalt2 {

// The first 16 bytes, the signature, are skipped. The last tag ends at 72 + 16 = 88, which is
// kFixedHeaderSize.
FileHeader ParseFileHeader(const uint8_t* b) {
    FileHeader h;
    h.headerSize = ReadU32(b + 16);
    h.headerFormat = ReadU32(b + 20);
    h.reserved[0] = ReadU32(b + 24);
    h.reserved[1] = ReadU32(b + 28);
    h.formatVersion = ReadU32(b + 32);
    h.totalSize = ReadU32(b + 36);
    h.crc = ReadU32(b + 40);
    h.sectionTableOffset = ReadU32(b + 44);
    h.sectionCount = ReadU32(b + 48);
    h.rootType = {ReadU32(b + 52), ReadU32(b + 56)};
    h.rootObject = {ReadU32(b + 60), ReadU32(b + 64)};
    h.typeTag = ReadU32(b + 68);
    for (int i = 0; i < 4; ++i) {
        h.extraTags[i] = ReadU32(b + 72 + 4 * i);
    }
    return h;
}

SectionHeader ParseSectionHeader(const uint8_t* b) {
    SectionHeader s;
    // The order of this array is the order in the file: entry i is read from byte 4 * i, and the
    // 11 entries make up the 44 bytes of kSectionHeaderSize. Moving one misreads the table.
    uint32_t* fields[] = {&s.compression, &s.dataOffset,        &s.dataSize,        &s.expandedSize,
                          &s.alignment,   &s.first16BitOffset,  &s.first8BitOffset, &s.fixupOffset,
                          &s.fixupCount,  &s.marshallingOffset, &s.marshallingCount};
    for (size_t i = 0; i < std::size(fields); ++i) {
        *fields[i] = ReadU32(b + 4 * i);
    }
    return s;
}

FixupEntry ParseFixup(const uint8_t* b) {
    return {ReadU32(b), ReadU32(b + 4), ReadU32(b + 8)};
}

MarshallingEntry ParseMarshalling(const uint8_t* b) {
    return {ReadU32(b), ReadU32(b + 4), {ReadU32(b + 8), ReadU32(b + 12)}};
}

namespace {

// Eight tables for slicing-by-8: table[k][b] is the CRC of byte b followed by k zero bytes.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

CrcTables MakeCrcTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            // One bit is divided out per round. For i = 128 seven shifts leave 1, and the eighth
            // round gives 0xEDB88320.
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t[0][i] = c;
    }
    // Needs t[0] complete, because the low byte of an earlier entry may select any of its 256
    // values.
    for (uint32_t i = 0; i < 256; ++i) {
        for (int k = 1; k < 8; ++k) {
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
    }
    return t;
}

const CrcTables& Tables() {
    // A local static is initialized once, even when several threads make the first call.
    static const CrcTables tables = MakeCrcTables();
    return tables;
}

} // namespace

uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
    const CrcTables& t = Tables();
    const auto* p = static_cast<const uint8_t*>(data);
    // Inverting on entry and on exit cancels out between calls, so passing an earlier result as
    // crc continues it over the next bytes. With a size of 0 the crc comes back unchanged.
    uint32_t c = ~crc;
    while (size >= 8) {
        // The running CRC is folded into the first four bytes. The first byte has seven more after
        // it in this block and so uses t[7], while the last uses t[0].
        uint32_t lo = ReadU32(p) ^ c;
        uint32_t hi = ReadU32(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    // Handles the 0 to 7 bytes left over: a size of 19 takes two rounds of eight above and three
    // single steps here.
    while (size-- > 0) {
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    }
    return ~c;
}

const char* SectionName(uint32_t index) {
    static const char* const kNames[] = {"0 - StandardMainSection",
                                         "1 - StandardRigidVertexSection",
                                         "2 - StandardRigidIndexSection",
                                         "3 - StandardDeformableVertexSection",
                                         "4 - StandardDeformableIndexSection",
                                         "5 - StandardTextureSection",
                                         "6 - StandardDiscardableSection",
                                         "7 - StandardUnloadedSection"};
    return index < std::size(kNames) ? kNames[index] : "(non-standard section)";
}

const char* CompressionName(uint32_t compression) {
    switch (compression) {
    case 0:
        return "none";
    case 1:
        return "Pakko-0";
    case 2:
        return "Pakko-1";
    default:
        return "unknown";
    }
}

} // namespace kovalt2
