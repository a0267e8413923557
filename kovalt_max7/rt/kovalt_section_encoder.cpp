/*
 * Turns the contents of one section into a single stored block: a table of content headers
 * followed by one coded stream. The section type picks the codec, with its own models, match
 * finder and entropy coder, and the effort picks the parser. Callers begin an encoder, pass in
 * each content in order, end it to flush the coder and get the bytes, then free it. The coder
 * state and output persist from content to content, while the models are reset for each one.
 */
#include "kovalt_max7/rt/kovalt_section_encoder.h"

#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_optimal_parser.h"
#include "kovalt_max7/rt/kovalt_pakko0_codec.h"
#include "kovalt_max7/rt/kovalt_pakko1_codec.h"

#include <cstring>

namespace kovalt {

// Only one codec's set is in use, chosen by Type: Models1, Finder1 and Range, or Models0, Finder0
// and Arithmetic. The pointers of the other set stay null.
struct section_encoder {
    uint32_t Type;
    uint32_t ContentCount;
    uint32_t ContentsDone;
    bool Ended;
    coded_output Output;
    range_encoder Range;
    arithmetic_encoder Arithmetic;
    pakko1_models* Models1;
    pakko0_models* Models0;
    match_finder<Pakko1Window>* Finder1;
    match_finder<Pakko0Window>* Finder0;
    optimal_parse_memory* Optimal; // null for the reference parse
    uint8_t* Buffer;
    void* Block; // the group allocation holding all of the above
};

namespace {

// The coded data of a section is normally at most 9/8 of its input; the headroom covers the
// coder's flush on tiny sections, and the buffer grows beyond it if ever needed.
constexpr uint64_t OutputHeadroom = 64;

// Writes the low byte first whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
void StoreWord(uint8_t* Target, uint32_t Word) {
    for (int i = 0; i < 4; ++i) {
        Target[i] = static_cast<uint8_t>(Word >> (8 * i));
    }
}

// Coder is passed by value but holds pointers to the models and the entropy coder, so the coder's
// state carries over to the next content.
template <class Codec, class Finder>
void CodeContent(Codec Coder, Finder& MatchFinder, optimal_parse_memory* Optimal,
                 const uint8_t* Data, uint32_t Size, uint8_t* Header) {
    Coder.ResetModels();
    if (Optimal) {
        ParseContentOptimally(Coder, MatchFinder, *Optimal, Data, Size);
    } else {
        ParseContent(Coder, MatchFinder, Data, Size);
    }
    uint32_t Words[3];
    Coder.ContentHeader(Words);
    for (int i = 0; i < 3; ++i) {
        StoreWord(Header + 4 * i, Words[i]);
    }
}

} // namespace

section_encoder* BeginSectionEncoder(uint32_t Type, uint32_t ExpandedSize, uint32_t ContentCount,
                                     compression_effort Effort) {
    if (Type != CompressionPakko0 && Type != CompressionPakko1) {
        return nullptr;
    }
    section_encoder* Encoder = nullptr;
    uint64_t HeaderBytes = uint64_t(ContentHeaderSize) * ContentCount;
    // The product is taken in 64 bits so that a large ExpandedSize can't wrap. For 2 contents and
    // 1000 bytes: 24 + 9007 / 8 + 64 = 24 + 1125 + 64 = 1213.
    uint64_t BufferSize = HeaderBytes + (9 * uint64_t(ExpandedSize) + 7) / 8 + OutputHeadroom;
    uint8_t* Buffer = nullptr;
    pakko1_models* Models1 = nullptr;
    pakko0_models* Models0 = nullptr;
    match_finder<Pakko1Window>* Finder1 = nullptr;
    match_finder<Pakko0Window>* Finder0 = nullptr;
    optimal_parse_memory* Optimal = nullptr;
    // The piece pointers are gathered in locals because the encoder record is itself a piece and
    // can't be written before the group is allocated.
    GroupAddPiece(&Encoder, sizeof(section_encoder));
    if (Type == CompressionPakko1) {
        GroupAddPiece(&Models1, sizeof(pakko1_models));
        GroupAddPiece(&Finder1, sizeof(match_finder<Pakko1Window>));
    } else {
        GroupAddPiece(&Models0, sizeof(pakko0_models));
        GroupAddPiece(&Finder0, sizeof(match_finder<Pakko0Window>));
    }
    if (Effort == compression_effort::Best) {
        GroupAddPiece(&Optimal, sizeof(optimal_parse_memory));
    }
    GroupAddPiece(&Buffer, static_cast<int64_t>(BufferSize));
    void* Block = KOVALT_GROUP_ALLOCATE();
    if (!Block) {
        return nullptr;
    }
    *Encoder = {};
    Encoder->Block = Block;
    Encoder->Type = Type;
    Encoder->ContentCount = ContentCount;
    Encoder->Models1 = Models1;
    Encoder->Models0 = Models0;
    Encoder->Finder1 = Finder1;
    Encoder->Finder0 = Finder0;
    Encoder->Optimal = Optimal;
    Encoder->Buffer = Buffer;
    BeginCodedOutput(Encoder->Output, Buffer, static_cast<size_t>(BufferSize));
    // Reserves the header table by moving the output size past it, so with 2 contents the coded
    // stream starts at byte 24.
    std::memset(Buffer, 0, static_cast<size_t>(HeaderBytes));
    Encoder->Output.Size = static_cast<size_t>(HeaderBytes);
    if (Type == CompressionPakko1) {
        BeginRangeEncoder(Encoder->Range, Encoder->Output);
    } else {
        BeginArithmeticEncoder(Encoder->Arithmetic, Encoder->Output);
    }
    return Encoder;
}

bool EncodeSectionContent(section_encoder* Encoder, const uint8_t* Data, uint32_t Size) {
    // Stopping at ContentCount also keeps the header copy below inside the reserved table.
    if (Encoder->Ended || Encoder->ContentsDone >= Encoder->ContentCount) {
        return false;
    }
    // The headers live in the output, which may have moved when it grew.
    uint32_t Index = Encoder->ContentsDone++;
    uint8_t Header[ContentHeaderSize];
    if (Encoder->Type == CompressionPakko1) {
        CodeContent(pakko1_codec{Encoder->Models1, &Encoder->Range}, *Encoder->Finder1,
                    Encoder->Optimal, Data, Size, Header);
    } else {
        CodeContent(pakko0_codec{Encoder->Models0, &Encoder->Arithmetic}, *Encoder->Finder0,
                    Encoder->Optimal, Data, Size, Header);
    }
    std::memcpy(Encoder->Output.Data + ContentHeaderSize * Index, Header, ContentHeaderSize);
    return !Encoder->Output.Failed;
}

bool EndSectionEncoder(section_encoder* Encoder, const uint8_t** Data, uint32_t* Size) {
    if (!Encoder->Ended) {
        Encoder->Ended = true;
        if (Encoder->Type == CompressionPakko1) {
            EndRangeEncoder(Encoder->Range);
        } else {
            EndArithmeticEncoder(Encoder->Arithmetic);
        }
    }
    *Data = Encoder->Output.Data;
    *Size = static_cast<uint32_t>(Encoder->Output.Size);
    // Size is cut to 32 bits above, so a longer output has to be reported as failure.
    return !Encoder->Output.Failed && Encoder->ContentsDone == Encoder->ContentCount &&
           Encoder->Output.Size <= UINT32_MAX;
}

void FreeSectionEncoder(section_encoder* Encoder) {
    if (!Encoder) {
        return;
    }
    // Must come before the group is released, since Output lies inside that block.
    EndCodedOutput(Encoder->Output);
    KOVALT_DEALLOCATE(Encoder->Block);
}

} // namespace kovalt
