/*
 * Expands the stored bytes of one section and refuses input whose sizes do not agree.
 * DecompressSection wraps a caller's fixed buffer in a section_output and passes it to
 * DecompressSectionInto, which checks the sizes, copies uncompressed data itself and hands
 * compressed data to DecodePakko0 or DecodePakko1 as a content_plan. Memory comes from
 * section_output, so Reserve must succeed before bytes are written through Data().
 */
#include "kovalt2/lib/kovalt2_decompress.h"

#include "kovalt2/lib/kovalt2_format.h"
#include "kovalt2/lib/kovalt2_pakko_decoders.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kovalt2 {

// MostHeld has 65 entries: each byte covers 16 of them, and entry 64 joins the last group. Group 0
// ends up in the highest byte. With a largest count of 10 in group 0 and 0 elsewhere the result is
// 0x0B010101; counts of 64 and more give 65.
uint32_t ExpectedLengthModelsWord(const uint32_t* MostHeld) {
    uint32_t Word = 0;
    for (uint32_t Group = 0; Group < 4; ++Group) {
        uint32_t Most = *std::max_element(MostHeld + Group * 16, MostHeld + Group * 16 + 16);
        uint32_t Byte = std::min<uint32_t>(65, 1 + Most);
        if (Group == 3) {
            Byte = std::max(Byte, std::min<uint32_t>(65, 1 + MostHeld[64]));
        }
        Word = (Word << 8) | Byte;
    }
    return Word;
}

// P must not exceed Size, or Size - P would wrap. At P 15 in a content of 20 bytes, a distance of
// 15 reaches offset 0 and passes while 16 fails; a length of 5 ends exactly at the end while 6
// fails.
bool MatchFits(uint32_t P, uint64_t Distance, uint32_t Length, uint32_t Size, std::string& Error) {
    if (Distance > P) {
        Error = "a match at offset " + std::to_string(P) + " reaches " + std::to_string(Distance) +
                " bytes back";
        return false;
    }
    if (Length > Size - P) {
        Error = "a match of " + std::to_string(Length) + " bytes at offset " + std::to_string(P) +
                " runs past the end of a content of " + std::to_string(Size) + " bytes";
        return false;
    }
    return true;
}

bool HeaderWordsMatch(const uint8_t* Header, const uint32_t (&Expected)[3], uint32_t Content,
                      std::string& Error) {
    for (int i = 0; i < 3; ++i) {
        if (LoadWord(Header + 4 * i) != Expected[i]) {
            Error = "header word " + std::to_string(i) + " of content " + std::to_string(Content) +
                    " does not match its stream";
            return false;
        }
    }
    return true;
}

section_output::section_output(uint8_t* Fixed, uint64_t Limit)
    : Data_(Fixed), Capacity_(Limit), Limit_(Limit) {}

// Nothing is allocated here: Data() stays null until the first Reserve of at least one byte.
section_output::section_output(uint64_t Limit, uint32_t Alignment)
    : Limit_(Limit), Alignment_(std::max<uint32_t>(Alignment, 16)), Owned_(true) {}

section_output::~section_output() {
    if (Owned_) {
        std::free(Data_);
    }
}

// This is the last use of a growing output: Data_ becomes null so that the destructor frees
// nothing, while Capacity_ keeps its value.
uint8_t* section_output::Release() {
    if (!Owned_) {
        return nullptr;
    }
    return std::exchange(Data_, nullptr);
}

bool section_output::Grow(uint64_t Bytes) {
    if (!Owned_ || Bytes > Limit_) {
        return false;
    }
    constexpr uint64_t First = 64 * 1024;
    // Doubling keeps the copying proportional to the output. With 65536 bytes held, a request for
    // 70000 wants 131072; a limit of 100000 cuts that to 100000, which an alignment of 64 rounds
    // to 100032.
    uint64_t Wanted = std::max<uint64_t>({Bytes, Capacity_ * 2, First});
    Wanted = std::min(Wanted, Limit_);
    // aligned_alloc takes a multiple of the alignment. Capacity_ keeps the unrounded size, so it
    // stays within Limit_.
    const uint64_t Rounded = (Wanted + Alignment_ - 1) / Alignment_ * Alignment_;
    if (Rounded > SIZE_MAX / 2) {
        return false;
    }
    // The old block is freed only once the new one is filled, so a failed allocation leaves the
    // output as it was.
    auto* Grown = static_cast<uint8_t*>(std::aligned_alloc(Alignment_, size_t(Rounded)));
    if (!Grown) {
        return false;
    }
    if (Capacity_ > 0) {
        std::memcpy(Grown, Data_, size_t(Capacity_));
    }
    std::free(Data_);
    Data_ = Grown;
    Capacity_ = Wanted;
    return true;
}

bool DecompressSection(uint32_t Type, const uint8_t* Stored, size_t StoredSize, uint8_t* Expanded,
                       size_t ExpandedSize, const uint32_t* ContentSizes, uint32_t ContentCount,
                       std::string& Error, section_decode_trace* Trace) {
    section_output Output(Expanded, ExpandedSize);
    return DecompressSectionInto(Type, Stored, StoredSize, Output, ExpandedSize, ContentSizes,
                                 ContentCount, Error, Trace);
}

bool DecompressSectionInto(uint32_t Type, const uint8_t* Stored, size_t StoredSize,
                           section_output& Output, size_t ExpandedSize,
                           const uint32_t* ContentSizes, uint32_t ContentCount, std::string& Error,
                           section_decode_trace* Trace) {
    // Added up in 64 bits, so large 32-bit parts cannot wrap round to a matching sum.
    uint64_t Sum = 0;
    for (uint32_t i = 0; i < ContentCount; ++i) {
        Sum += ContentSizes[i];
    }
    if (Sum != ExpandedSize) {
        Error = "section parts of " + std::to_string(Sum) +
                " bytes do not add up to its expanded size of " + std::to_string(ExpandedSize);
        return false;
    }
    // The file builder never compresses an empty section: it stores no content headers.
    if (ExpandedSize == 0 && StoredSize == 0) {
        return true;
    }
    if (Type == SectionCompressionNone) {
        if (StoredSize != ExpandedSize) {
            Error = "uncompressed data of " + std::to_string(StoredSize) +
                    " bytes does not match its expanded size of " + std::to_string(ExpandedSize);
            return false;
        }
        if (!Output.Reserve(ExpandedSize)) {
            Error = "out of memory for " + std::to_string(ExpandedSize) + " expanded bytes";
            return false;
        }
        if (ExpandedSize) {
            std::memcpy(Output.Data(), Stored, ExpandedSize);
        }
        return true;
    }
    if (Type != SectionCompressionPakko0 && Type != SectionCompressionPakko1) {
        Error = "Unrecognized compression type " + std::to_string(Type);
        return false;
    }
    // Three contents take 36 header bytes; the coded stream is whatever follows them.
    uint64_t HeaderBytes = 12ull * ContentCount;
    if (StoredSize < HeaderBytes) {
        Error = std::string(CompressionName(Type)) + " data of " + std::to_string(StoredSize) +
                " bytes is shorter than its " + std::to_string(ContentCount) + " content headers";
        return false;
    }
    content_plan Plan{Stored, Stored + HeaderBytes, StoredSize - HeaderBytes,
                      Output, ContentSizes,         ContentCount};
    bool Ok = Type == SectionCompressionPakko1 ? DecodePakko1(Plan, Error, Trace)
                                               : DecodePakko0(Plan, Error, Trace);
    if (!Ok) {
        Error = std::string(CompressionName(Type)) + " data is corrupt: " + Error;
    }
    return Ok;
}

} // namespace kovalt2
