/*
 * Supplies the container format's signature bytes, printable section names and CRC-32. Checksums
 * go through UpdateCRC32, which gives inputs of 64 bytes or more to a carry-less-multiply routine
 * where the processor has one, and passes the tail, or otherwise the whole input, to a table loop.
 * Both routines take and return the same uncomplemented running value, so data can be fed in
 * pieces of any size without changing the result.
 */
#include "kovalt_max7/rt/kovalt_file_format.h"

#include "kovalt_max7/rt/kovalt_log.h"

#include <array>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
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
        // Callers get printable text even for a bad index, not null.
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
        // Eight steps push one byte through the reflected CRC. Byte 128 shifts down to 1 in seven
        // steps, and the eighth yields 0xEDB88320.
        for (int Bit = 0; Bit < 8; ++Bit) {
            Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
        }
        Tables[0][Byte] = Value;
    }
    for (uint32_t Byte = 0; Byte < 256; ++Byte) {
        // Each slice extends the previous one by a zero byte, so Tables[Slice] gives the effect of
        // a byte followed by Slice more bytes.
        for (int Slice = 1; Slice < 8; ++Slice) {
            uint32_t Previous = Tables[Slice - 1][Byte];
            Tables[Slice][Byte] = (Previous >> 8) ^ Tables[0][Previous & 0xFF];
        }
    }
    return Tables;
}

constexpr crc_tables CRCTables = MakeCRCTables();

uint32_t UpdateCRC32Tables(uint32_t Running, const uint8_t* Bytes, size_t Size) {
    uint32_t CRC = Running;
    while (Size >= 8) {
        uint32_t Low;
        uint32_t High;
        // memcpy allows Bytes to have any alignment.
        std::memcpy(&Low, Bytes, 4);
        std::memcpy(&High, Bytes + 4, 4);
        Low ^= CRC; // little-endian host: the first byte is the lowest
        // The first byte still has seven bytes after it in this block, so it uses table 7; the
        // last has none and uses table 0.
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

#if defined(__x86_64__)
__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* At) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldInto(__m128i Value, __m128i Constant,
                                                                 __m128i Next) {
    // The low and high halves are each multiplied by their own constant, which carries Value
    // forward over the distance the constant stands for. XOR is addition here, so it also merges
    // in Next.
    __m128i Low = _mm_clmulepi64_si128(Value, Constant, 0x00);
    __m128i High = _mm_clmulepi64_si128(Value, Constant, 0x11);
    return _mm_xor_si128(_mm_xor_si128(Low, High), Next);
}

// Carry-less multiplication folds 64 bytes a step (the folding method for reflected CRCs):
// several times the speed of the tables on the hundreds of megabytes of a large export.
// Size is a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t
UpdateCRC32Folding(uint32_t Running, const uint8_t* Bytes, size_t Size) {
    const __m128i Fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i Fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i Fold32 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i Barrett = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i Mask32 = _mm_set_epi32(0, 0, 0, -1);
    // The running CRC enters through the first four bytes, just as the table loop XORs it into
    // Low.
    __m128i X1 = _mm_xor_si128(Load(Bytes), _mm_cvtsi32_si128(static_cast<int>(Running)));
    __m128i X2 = Load(Bytes + 16);
    __m128i X3 = Load(Bytes + 32);
    __m128i X4 = Load(Bytes + 48);
    Bytes += 64;
    Size -= 64;
    // Four independent lanes each jump 64 bytes ahead, hence Fold4; Fold1 below moves a lane by
    // 16.
    for (; Size >= 64; Bytes += 64, Size -= 64) {
        X1 = FoldInto(X1, Fold4, Load(Bytes));
        X2 = FoldInto(X2, Fold4, Load(Bytes + 16));
        X3 = FoldInto(X3, Fold4, Load(Bytes + 32));
        X4 = FoldInto(X4, Fold4, Load(Bytes + 48));
    }
    // The lanes are merged in data order, each fold carrying X1 onto the block that follows it.
    X1 = FoldInto(X1, Fold1, X2);
    X1 = FoldInto(X1, Fold1, X3);
    X1 = FoldInto(X1, Fold1, X4);
    for (; Size >= 16; Bytes += 16, Size -= 16) {
        X1 = FoldInto(X1, Fold1, Load(Bytes));
    }
    // 128 bits to 64, then to 32 (appending the 32 zero bits of the CRC), then Barrett.
    X1 = _mm_xor_si128(_mm_clmulepi64_si128(Fold1, X1, 0x01), _mm_srli_si128(X1, 8));
    X1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(X1, Mask32), Fold32, 0x00),
                       _mm_srli_si128(X1, 4));
    // The upper Barrett constant gives the quotient, and the lower one, the polynomial, turns it
    // into the multiple that cancels the low word. The remainder is left in 32-bit lane 1.
    __m128i T = _mm_clmulepi64_si128(_mm_and_si128(X1, Mask32), Barrett, 0x10);
    T = _mm_clmulepi64_si128(_mm_and_si128(T, Mask32), Barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(X1, T), 1));
}

bool HasCarrylessMultiply() {
    // The static keeps the processor query to one run.
    static const bool Supported =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return Supported;
}
#endif

} // namespace

uint32_t UpdateCRC32(uint32_t Running, const void* Data, size_t Size) {
    const uint8_t* Bytes = static_cast<const uint8_t*>(Data);
#if defined(__x86_64__)
    if (Size >= 64 && HasCarrylessMultiply()) {
        // The folding routine needs whole 16-byte blocks: of 100 bytes it takes 96 (64 to fill the
        // lanes, then two single folds), and the tables finish the last 4.
        size_t Folded = Size & ~size_t{15};
        Running = UpdateCRC32Folding(Running, Bytes, Folded);
        Bytes += Folded;
        Size -= Folded;
    }
#endif
    return UpdateCRC32Tables(Running, Bytes, Size);
}

uint32_t CRC32(const void* Data, size_t Size) {
    // Empty input gives 0, the complement of the untouched start value.
    return ~UpdateCRC32(0xFFFFFFFFu, Data, Size);
}

} // namespace kovalt
