// Compressed section data comes from files anyone can hand the reader: decoding must stay
// inside the stored data and the expanded buffer whatever the stream holds, and everything
// the run-time encoder writes must decode to exactly its input.
//
// Input: one byte of mode, then
//   mode bit 7 clear: three 16-bit content sizes and a stored stream, decoded as Pakko-0
//     (bit 0 clear) or Pakko-1 (bit 0 set);
//   mode bit 7 set: contents coded by the encoder (with the price-driven parse when bit 1 is
//     set) and decoded back, which must match; the rest of the input is split into three
//     contents at two 16-bit cut points.
#include "kovalt2/lib/kovalt2_decompress.h"
#include "kovalt_max7/rt/kovalt_section_encoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t Read16(const uint8_t* Data) {
    return uint32_t(Data[0]) | uint32_t(Data[1]) << 8;
}

void DecodeHostile(uint32_t Type, const uint8_t* Data, size_t Size) {
    if (Size < 6) {
        return;
    }
    uint32_t Sizes[3] = {Read16(Data), Read16(Data + 2), Read16(Data + 4)};
    size_t Expanded = size_t(Sizes[0]) + Sizes[1] + Sizes[2];
    // Exactly sized buffers, so that ASan sees any access beyond either of them.
    std::vector<uint8_t> Stored(Data + 6, Data + Size);
    auto* Output = static_cast<uint8_t*>(std::malloc(Expanded ? Expanded : 1));
    std::string Error;
    bool Ok = kovalt2::DecompressSection(Type, Stored.data(), Stored.size(), Output, Expanded,
                                         Sizes, 3, Error);
    if (!Ok && Error.empty()) {
        std::abort(); // a refusal always says why
    }
    std::free(Output);
}

void RoundTrip(uint32_t Type, kovalt::compression_effort Effort, const uint8_t* Data, size_t Size) {
    if (Size < 4) {
        return;
    }
    size_t Rest = Size - 4;
    size_t Cut1 = Rest ? Read16(Data) % (Rest + 1) : 0;
    size_t Cut2 = Cut1 + (Rest - Cut1 ? Read16(Data + 2) % (Rest - Cut1 + 1) : 0);
    const uint8_t* Content = Data + 4;
    uint32_t Sizes[3] = {uint32_t(Cut1), uint32_t(Cut2 - Cut1), uint32_t(Rest - Cut2)};
    kovalt::section_encoder* Encoder = kovalt::BeginSectionEncoder(Type, uint32_t(Rest), 3, Effort);
    if (!Encoder) {
        std::abort();
    }
    size_t Offset = 0;
    for (uint32_t ContentSize : Sizes) {
        kovalt::EncodeSectionContent(Encoder, Content + Offset, ContentSize);
        Offset += ContentSize;
    }
    const uint8_t* Stored = nullptr;
    uint32_t StoredSize = 0;
    if (!kovalt::EndSectionEncoder(Encoder, &Stored, &StoredSize)) {
        std::abort();
    }
    std::vector<uint8_t> Back(Rest);
    std::string Error;
    if (!kovalt2::DecompressSection(Type, Stored, StoredSize, Back.data(), Rest, Sizes, 3, Error) ||
        (Rest && std::memcmp(Back.data(), Content, Rest) != 0)) {
        std::abort();
    }
    kovalt::FreeSectionEncoder(Encoder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) {
        return 0;
    }
    uint32_t Type = (Data[0] & 1) ? kovalt::CompressionPakko1 : kovalt::CompressionPakko0;
    if (Data[0] & 0x80) {
        RoundTrip(Type,
                  (Data[0] & 2) ? kovalt::compression_effort::Best
                                : kovalt::compression_effort::Reference,
                  Data + 1, Size - 1);
    } else {
        DecodeHostile(Type, Data + 1, Size - 1);
    }
    return 0;
}
