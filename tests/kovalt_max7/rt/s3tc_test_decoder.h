#pragma once
// A reference S3TC block decoder for the tests: expands DXT1, DXT3 and DXT5 blocks to
// RGBA8888 with the published rules (integer interpolation, truncating division).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovalt_test {

enum class S3TCKind { DXT1, DXT3, DXT5 };

inline uint32_t Read16(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8;
}

// Decodes the colour half of a block into 16 RGBA pixels (row order).
inline void DecodeColourBlock(const uint8_t* Block, bool AllowThreeColour, uint8_t* Rgba) {
    uint32_t C0 = Read16(Block), C1 = Read16(Block + 2);
    int Palette[4][4];
    auto Expand = [](uint32_t C, int* Out) {
        int R = (C >> 11) & 31, G = (C >> 5) & 63, B = C & 31;
        Out[0] = (R << 3) | (R >> 2);
        Out[1] = (G << 2) | (G >> 4);
        Out[2] = (B << 3) | (B >> 2);
        Out[3] = 255;
    };
    Expand(C0, Palette[0]);
    Expand(C1, Palette[1]);
    bool FourColour = !AllowThreeColour || C0 > C1;
    for (int Ch = 0; Ch < 3; ++Ch) {
        int A = Palette[0][Ch], B = Palette[1][Ch];
        if (FourColour) {
            Palette[2][Ch] = (2 * A + B) / 3;
            Palette[3][Ch] = (A + 2 * B) / 3;
        } else {
            Palette[2][Ch] = (A + B) / 2;
            Palette[3][Ch] = 0;
        }
    }
    Palette[2][3] = 255;
    Palette[3][3] = FourColour ? 255 : 0;
    uint32_t Indices = Read16(Block + 4) | Read16(Block + 6) << 16;
    for (int I = 0; I < 16; ++I) {
        const int* P = Palette[(Indices >> (2 * I)) & 3];
        for (int Ch = 0; Ch < 4; ++Ch) {
            Rgba[4 * I + Ch] = uint8_t(P[Ch]);
        }
    }
}

inline void DecodeAlphaBlock(const uint8_t* Block, uint8_t* Rgba) {
    int A0 = Block[0], A1 = Block[1];
    int Codes[8] = {A0, A1};
    if (A0 > A1) {
        for (int K = 1; K <= 6; ++K) {
            Codes[1 + K] = ((7 - K) * A0 + K * A1) / 7;
        }
    } else {
        for (int K = 1; K <= 4; ++K) {
            Codes[1 + K] = ((5 - K) * A0 + K * A1) / 5;
        }
        Codes[6] = 0;
        Codes[7] = 255;
    }
    uint64_t Bits = 0;
    for (int Byte = 0; Byte < 6; ++Byte) {
        Bits |= uint64_t(Block[2 + Byte]) << (8 * Byte);
    }
    for (int I = 0; I < 16; ++I) {
        Rgba[4 * I + 3] = uint8_t(Codes[(Bits >> (3 * I)) & 7]);
    }
}

inline void DecodeExplicitAlphaBlock(const uint8_t* Block, uint8_t* Rgba) {
    for (int I = 0; I < 16; ++I) {
        int Nibble = (Block[I / 2] >> (4 * (I & 1))) & 15;
        Rgba[4 * I + 3] = uint8_t(Nibble * 17);
    }
}

// Decodes one block into 16 RGBA pixels in row order.
inline void DecodeBlock(S3TCKind Kind, const uint8_t* Block, uint8_t* Rgba) {
    if (Kind == S3TCKind::DXT1) {
        DecodeColourBlock(Block, true, Rgba);
        return;
    }
    DecodeColourBlock(Block + 8, false, Rgba);
    if (Kind == S3TCKind::DXT3) {
        DecodeExplicitAlphaBlock(Block, Rgba);
    } else {
        DecodeAlphaBlock(Block, Rgba);
    }
}

inline int BlockBytes(S3TCKind Kind) {
    return Kind == S3TCKind::DXT1 ? 8 : 16;
}

// Decodes the whole blocks of a level into an RGBA8888 image of the level's size; pixels no
// whole block covers stay zero.
inline std::vector<uint8_t> DecodeLevel(S3TCKind Kind, const uint8_t* Blocks, int Width,
                                        int Height) {
    std::vector<uint8_t> Image(size_t(Width) * Height * 4, 0);
    uint8_t Rgba[64];
    for (int BY = 0; BY < Height / 4; ++BY) {
        for (int BX = 0; BX < Width / 4; ++BX) {
            DecodeBlock(Kind, Blocks, Rgba);
            Blocks += BlockBytes(Kind);
            for (int I = 0; I < 16; ++I) {
                uint8_t* Out = &Image[(size_t(BY * 4 + I / 4) * Width + BX * 4 + I % 4) * 4];
                for (int Ch = 0; Ch < 4; ++Ch) {
                    Out[Ch] = Rgba[4 * I + Ch];
                }
            }
        }
    }
    return Image;
}

} // namespace kovalt_test
