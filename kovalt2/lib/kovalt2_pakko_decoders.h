#pragma once
// The two stream decoders behind DecompressSection (internal to the reader library).

#include "kovalt2/lib/kovalt2_decompress.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kovalt2 {

struct content_plan {
    const uint8_t* Headers; // ContentCount stored headers of 12 bytes
    const uint8_t* Stream;  // the coded stream after them
    size_t StreamSize;
    section_output& Output;
    const uint32_t* ContentSizes;
    uint32_t ContentCount;
};

bool DecodePakko1(const content_plan& Plan, std::string& Error, section_decode_trace* Trace);
bool DecodePakko0(const content_plan& Plan, std::string& Error, section_decode_trace* Trace);

// Little-endian word at Bytes.
inline uint32_t LoadWord(const uint8_t* Bytes) {
    return uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 |
           uint32_t(Bytes[3]) << 24;
}

// Length of a match of length code Code (0..63).
inline uint32_t MatchLengthOfCode(uint32_t Code) {
    switch (Code) {
    case 60:
        return 128;
    case 61:
        return 192;
    case 62:
        return 256;
    case 63:
        return 512;
    default:
        return Code + 2;
    }
}

// The longest token: a match of length code 63.
constexpr uint32_t LongestToken = 512;

// Where a content's decoder writes: Output at Base of the section, with Room bytes it may
// write without asking the section output for more.
struct content_output {
    section_output& Section;
    uint64_t Base;
    uint32_t Size; // of the content
    uint8_t* Output = nullptr;
    uint32_t Room = 0;

    // Room for the next token at offset P; false when memory runs out.
    bool Before(uint32_t P) {
        if (P + uint64_t(LongestToken) <= Room || Room == Size) {
            return true;
        }
        const uint64_t Wanted = Base + std::min<uint64_t>(Size, uint64_t(P) + 4 * LongestToken);
        if (!Section.Reserve(Wanted)) {
            return false;
        }
        Output = Section.Data() + Base;
        Room = uint32_t(std::min<uint64_t>(Size, Section.Capacity() - Base));
        return true;
    }
};

// Copies a match of Length bytes from Distance bytes back; the source may overlap the target,
// so eight bytes move at once only when they were all written before.
inline void CopyMatch(uint8_t* Target, uint32_t Distance, uint32_t Length) {
    const uint8_t* Source = Target - Distance;
    uint32_t i = 0;
    if (Distance >= 8) {
        for (; i + 8 <= Length; i += 8) {
            std::memcpy(Target + i, Source + i, 8);
        }
    }
    for (; i < Length; ++i) {
        Target[i] = Source[i];
    }
}

// Header word 2 from the most symbols each of the 65 length models held.
uint32_t ExpectedLengthModelsWord(const uint32_t* MostHeld);

// Header word 2 from the 65 length models themselves.
template <class Model> uint32_t ExpectedLengthModelsWordOf(const Model (&Length)[65]) {
    uint32_t MostHeld[65];
    for (int i = 0; i < 65; ++i) {
        MostHeld[i] = Length[i].MostHeld;
    }
    return ExpectedLengthModelsWord(MostHeld);
}

// True when a match of Length bytes from Distance back, at offset P of a content of Size bytes,
// stays inside what is written and what is left; otherwise false with Error set.
bool MatchFits(uint32_t P, uint64_t Distance, uint32_t Length, uint32_t Size, std::string& Error);

// True when the three stored header words of content Content equal Expected; otherwise false
// with Error set.
bool HeaderWordsMatch(const uint8_t* Header, const uint32_t (&Expected)[3], uint32_t Content,
                      std::string& Error);

// The section loop shared by both decoders: each content is decoded with freshly reset models
// from one coded stream, its stored header words must match what was decoded, and the stream
// must end where the coder's last content ends.
template <class Coder, class Models, class ContentDecoder>
bool DecodeContents(const content_plan& Plan, std::string& Error, section_decode_trace* Trace) {
    auto ContentModels = std::make_unique<Models>();
    Coder Stream;
    Stream.Begin(Plan.Stream, Plan.StreamSize);
    uint64_t Base = 0;
    for (uint32_t Content = 0; Content < Plan.ContentCount; ++Content) {
        ContentModels->Reset();
        ContentDecoder Decoder{Stream, *ContentModels, Trace, Content, Error};
        uint32_t Size = Plan.ContentSizes[Content];
        content_output Output{Plan.Output, Base, Size};
        if (!Decoder.Run(Output)) {
            return false;
        }
        if (!Decoder.HeaderMatches(Plan.Headers + 12 * Content)) {
            return false;
        }
        Base += Size;
    }
    if (Stream.ExpectedSize() != Plan.StreamSize) {
        Error = "the coded stream holds " + std::to_string(Plan.StreamSize) +
                " bytes where its contents need " + std::to_string(Stream.ExpectedSize());
        return false;
    }
    return true;
}

} // namespace kovalt2
