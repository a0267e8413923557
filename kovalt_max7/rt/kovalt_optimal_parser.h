#pragma once
// The price-driven LZ77 parse of the section compressors (the "Best" effort).
//
// A content is parsed block by block. Within a block every position is a node of a shortest
// path: from each node the literal and every expressible match length of the matches found
// there are edges, priced in bits with the coder's models as they stand at the start of the
// block (each field through its model's current table, escapes included). The cheapest path
// through the block is then coded, which updates the models, and the next block is priced
// with them. A match of NiceLength bytes or more is taken at once, so long repeats cost no
// search inside them. The stored format is the same as the reference parse's: only the token
// choice differs.
//
// A codec provides, beside what the reference parser uses: LengthPrice(Ctx, Symbol),
// LiteralPrice(P, Byte) and OffsetPrice(O, B).

#include "kovalt_max7/rt/kovalt_lz_parser.h"
#include "kovalt_max7/rt/kovalt_match_finder.h"

#include <cfloat>
#include <cstdint>

namespace kovalt {

constexpr uint32_t OptimalBlockSize = 2048;
constexpr uint32_t OptimalNiceLength = 192;
constexpr int OptimalChain4Depth = 32;
constexpr int OptimalChain3Depth = 16;
constexpr int OptimalChain2Depth = 8;
constexpr int OptimalMaxCandidates =
    1 + OptimalChain4Depth + OptimalChain3Depth + OptimalChain2Depth;

// One node of the block's path: the cheapest way found to reach it, and the length model
// context that way leaves.
struct optimal_node {
    float Price;
    uint32_t Ctx;
    uint32_t Length;   // of the token arriving here: 0 for a literal
    uint32_t Distance; // of that token when it is a match
};

// Memory of the parse, allocated with the encoder: one block of nodes and its token path.
struct optimal_parse_memory {
    optimal_node Nodes[OptimalBlockSize + 1];
    uint32_t Path[OptimalBlockSize];
};

struct match_candidate {
    uint32_t Length;
    uint32_t Distance;
};

// The expressible match lengths in increasing order: 2 to 61, 128, 192, 256 and 512 (after
// which it gives a length no match reaches).
constexpr uint32_t NextExpressibleLength(uint32_t Length) {
    if (Length < 61) {
        return Length + 1;
    }
    if (Length < 128) {
        return 128;
    }
    if (Length < 192) {
        return 192;
    }
    if (Length < 256) {
        return 256;
    }
    return Length < 512 ? 512 : MaxMatchLength + 1;
}

template <class Codec> struct optimal_parser {
    static constexpr uint32_t Window = Codec::Window;
    using finder = match_finder<Window>;

    Codec& Coder;
    finder& Finder;
    optimal_parse_memory& Memory;
    const uint8_t* Data;
    uint32_t Size;

    // Adds the chain's matches at P, nearest first.
    template <int Depth>
    void WalkChain(match_candidate* Found, int& Count, uint32_t P, int32_t Candidate,
                   const int32_t* Previous, uint32_t Limit) const {
        Finder.template WalkChain<Depth>(P, Candidate, Previous, Limit,
                                         [&](uint32_t Length, uint32_t Distance) {
                                             Found[Count++] = {Length, Distance};
                                             return Length != Limit;
                                         });
    }

    // The matches at P of at most Limit bytes, shortest first. Farther matches of a length
    // stay in, since their offsets may be cheaper.
    int FindMatches(uint32_t P, uint32_t Limit, match_candidate* Found) {
        int Count = 0;
        if (uint32_t Run = Finder.RunLength(P)) {
            Found[Count++] = {Run < Limit ? Run : Limit, 1};
        }
        if (P + 4 <= Size && Limit >= 4) {
            WalkChain<OptimalChain4Depth>(Found, Count, P, Finder.Head4[Finder.Hash4(P)],
                                          Finder.Previous4, Limit);
        }
        if (P + 3 <= Size && Limit >= 3) {
            WalkChain<OptimalChain3Depth>(Found, Count, P, Finder.Head3[Finder.Hash3(P)],
                                          Finder.Previous3, 3);
        }
        WalkChain<OptimalChain2Depth>(Found, Count, P, Finder.Head2[Finder.Hash2(P)],
                                      Finder.Previous2, 2);
        for (int i = 1; i < Count; ++i) {
            match_candidate Key = Found[i];
            int j = i - 1;
            for (; j >= 0 && (Found[j].Length > Key.Length ||
                              (Found[j].Length == Key.Length && Found[j].Distance > Key.Distance));
                 --j) {
                Found[j + 1] = Found[j];
            }
            Found[j + 1] = Key;
        }
        return Count;
    }

    void Relax(uint32_t To, float Price, uint32_t Ctx, uint32_t Length, uint32_t Distance) {
        optimal_node& Node = Memory.Nodes[To];
        if (Price < Node.Price) {
            Node = {Price, Ctx, Length, Distance};
        }
    }

    // Relaxes the match edges from node I (content position P); returns the longest match
    // (of length 0 when there is none).
    match_candidate RelaxMatches(uint32_t I, uint32_t P, uint32_t Limit) {
        match_candidate Matches[OptimalMaxCandidates];
        int Count = FindMatches(P, Limit, Matches);
        if (Count == 0) {
            return {0, 0};
        }
        const optimal_node From = Memory.Nodes[I];
        uint32_t B = P < Window ? P : Window;
        // Cheapest offset among the matches from k on, which are those long enough for a
        // length that needs match k.
        float OffsetPrice[OptimalMaxCandidates];
        int Cheapest[OptimalMaxCandidates];
        for (int k = Count - 1; k >= 0; --k) {
            OffsetPrice[k] = Coder.OffsetPrice(Matches[k].Distance - 1, B);
            Cheapest[k] = k;
            if (k + 1 < Count && OffsetPrice[Cheapest[k + 1]] < OffsetPrice[k]) {
                Cheapest[k] = Cheapest[k + 1];
            }
        }
        int k = 0;
        for (uint32_t Length = 2; Length <= Matches[Count - 1].Length;
             Length = NextExpressibleLength(Length)) {
            while (Matches[k].Length < Length) {
                ++k;
            }
            uint32_t Code = MatchLengthCode(Length);
            int Best = Cheapest[k];
            float Price = From.Price + Coder.LengthPrice(From.Ctx, Code + 1) + OffsetPrice[Best];
            Relax(I + Length, Price, Code + 1, Length, Matches[Best].Distance);
        }
        return Matches[Count - 1];
    }

    // Finds the cheapest path through [Start, Start + Length); returns the part it covers
    // (shorter when a long match ended the block early).
    uint32_t PriceBlock(uint32_t Start, uint32_t Length, uint32_t Ctx) {
        optimal_node* Nodes = Memory.Nodes;
        Nodes[0] = {0.0f, Ctx, 0, 0};
        for (uint32_t i = 1; i <= Length; ++i) {
            Nodes[i].Price = FLT_MAX;
        }
        for (uint32_t i = 0; i < Length; ++i) {
            uint32_t P = Start + i;
            Finder.IndexUpTo(P);
            const optimal_node& From = Nodes[i];
            Relax(i + 1,
                  From.Price + Coder.LengthPrice(From.Ctx, 0) + Coder.LiteralPrice(P, Data[P]), 0,
                  0, 0);
            uint32_t Left = Length - i;
            uint32_t Limit = Left < MaxMatchLength ? Left : MaxMatchLength;
            if (Limit < 2) {
                continue;
            }
            match_candidate Longest = RelaxMatches(i, P, Limit);
            if (Longest.Length >= OptimalNiceLength) {
                // Take the long match: its end becomes the end of the block.
                uint32_t Cut = CutMatchLength(Longest.Length);
                Nodes[i + Cut] = {0.0f, MatchLengthCode(Cut) + 1, Cut, Longest.Distance};
                return i + Cut;
            }
        }
        return Length;
    }

    // Codes the path that ends at node End of the block starting at Start; returns the
    // context it leaves.
    uint32_t CodePath(uint32_t Start, uint32_t End, uint32_t Ctx) {
        uint32_t Steps = 0;
        for (uint32_t i = End; i > 0;) {
            Memory.Path[Steps++] = i;
            uint32_t Length = Memory.Nodes[i].Length;
            i -= Length ? Length : 1;
        }
        while (Steps > 0) {
            const optimal_node& Node = Memory.Nodes[Memory.Path[--Steps]];
            uint32_t P = Start + Memory.Path[Steps] - (Node.Length ? Node.Length : 1);
            if (Node.Length == 0) {
                Coder.CodeLiteral(Ctx, P, Data[P]);
                Ctx = 0;
            } else {
                uint32_t Code = MatchLengthCode(Node.Length);
                uint32_t B = P < Window ? P : Window;
                Coder.CodeMatch(Ctx, Code, Node.Distance - 1, B);
                Ctx = Code + 1;
            }
        }
        return Ctx;
    }

    void Run() {
        Finder.Begin(Data, Size);
        uint32_t Ctx = 0;
        for (uint32_t P = 0; P < Size;) {
            uint32_t Left = Size - P;
            uint32_t Length = Left < OptimalBlockSize ? Left : OptimalBlockSize;
            uint32_t Covered = PriceBlock(P, Length, Ctx);
            Ctx = CodePath(P, Covered, Ctx);
            P += Covered;
        }
    }
};

// Codes one content with Coder (whose models were reset for it) by the price-driven parse.
template <class Codec>
void ParseContentOptimally(Codec& Coder, match_finder<Codec::Window>& Finder,
                           optimal_parse_memory& Memory, const uint8_t* Data, uint32_t Size) {
    optimal_parser<Codec> Parser{Coder, Finder, Memory, Data, Size};
    Parser.Run();
}

} // namespace kovalt
