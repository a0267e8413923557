#include "kovalt_max7/rt/kovalt_file_format.h"

#include "kovalt_max7/rt/kovalt_log.h"

#include <array>
#include <cstring>

namespace kovalt {

const uint8_t FileSignature[FileSignatureSize] = {0xB8, 0x67, 0xB0, 0xCA, 0xF8, 0x6D, 0xB1, 0x0F,
                                                  0x84, 0x72, 0x8C, 0x7E, 0x5E, 0x19, 0x00, 0x1E};

const char* SectionName(int SectionIndex) {
    static const char* const Names[StandardSectionCount] = {
        "0 - StandardMainSection",
        "1 - StandardRigidVertexSection",
        "2 - StandardRigidIndexSection",
        "3 - StandardDeformableVertexSection",
        "4 - StandardDeformableIndexSection",
        "5 - StandardTextureSection",
        "6 - StandardDiscardableSection",
        "7 - StandardUnloadedSection",
    };
    if (SectionIndex < 0 || SectionIndex >= StandardSectionCount) {
        KOVALT_LOG_ERROR(LogCategoryFileFormat, "SectionIndex %d is out of range [0, %d)",
                         SectionIndex, StandardSectionCount);
        return "(non-standard section)";
    }
    return Names[SectionIndex];
}

namespace {

// Slicing-by-8 tables: section data runs to hundreds of megabytes, so the CRC must keep up
// with the disk.
using crc_tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr crc_tables MakeCRCTables() {
    crc_tables Tables{};
    for (uint32_t Byte = 0; Byte < 256; ++Byte) {
        uint32_t Value = Byte;
        for (int Bit = 0; Bit < 8; ++Bit) {
            Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
        }
        Tables[0][Byte] = Value;
    }
    for (uint32_t Byte = 0; Byte < 256; ++Byte) {
        for (int Slice = 1; Slice < 8; ++Slice) {
            uint32_t Previous = Tables[Slice - 1][Byte];
            Tables[Slice][Byte] = (Previous >> 8) ^ Tables[0][Previous & 0xFF];
        }
    }
    return Tables;
}

constexpr crc_tables CRCTables = MakeCRCTables();

} // namespace

uint32_t UpdateCRC32(uint32_t Running, const void* Data, size_t Size) {
    const uint8_t* Bytes = static_cast<const uint8_t*>(Data);
    uint32_t CRC = Running;
    while (Size >= 8) {
        uint32_t Low;
        uint32_t High;
        std::memcpy(&Low, Bytes, 4);
        std::memcpy(&High, Bytes + 4, 4);
        Low ^= CRC; // little-endian host: the first byte is the lowest
        CRC = CRCTables[7][Low & 0xFF] ^ CRCTables[6][(Low >> 8) & 0xFF] ^
              CRCTables[5][(Low >> 16) & 0xFF] ^ CRCTables[4][Low >> 24] ^
              CRCTables[3][High & 0xFF] ^ CRCTables[2][(High >> 8) & 0xFF] ^
              CRCTables[1][(High >> 16) & 0xFF] ^ CRCTables[0][High >> 24];
        Bytes += 8;
        Size -= 8;
    }
    while (Size-- > 0) {
        CRC = (CRC >> 8) ^ CRCTables[0][(CRC ^ *Bytes++) & 0xFF];
    }
    return CRC;
}

uint32_t CRC32(const void* Data, size_t Size) {
    return ~UpdateCRC32(0xFFFFFFFFu, Data, Size);
}

} // namespace kovalt
