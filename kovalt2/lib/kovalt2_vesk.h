#pragma once
// Decoder of Vesk still-image texture levels (texture Encoding 3). The stored form of a level
// is a 20-byte header and a payload:
//
//   offset  size  field
//        0     4  signature "VSK0" or "VSK1", the codec
//        4     1  the flags the level was written with (bit 0 alpha, bit 1 without the YUV
//                 conversion, bit 2 Vesk1)
//        5     1  storage: 0 a WebP file follows, 1 uncompressed pixels follow
//        6     1  channels stored: 3 (R, G, B) or 4 (R, G, B, A)
//        7     1  0
//        8     4  width (little-endian)
//       12     4  height
//       16     4  payload byte count
//       20     -  payload: a WebP file, or the pixels row by row without padding
//
// A level of width or height 0 is stored as 0 bytes.

#include "kovalt2/lib/kovalt2_file.h"
#include "kovalt2/lib/kovalt2_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kovalt2 {

struct vesk_level_header {
    int Codec;    // 0 or 1
    int Flags;    // as written
    int Storage;  // 0 WebP, 1 uncompressed
    int Channels; // 3 or 4
    int Width;
    int Height;
    uint32_t PayloadSize;
};

// Reads and checks the header; false (with a reason in Error) when the bytes are not a Vesk
// level or the payload is cut short.
bool ReadVeskLevelHeader(const uint8_t* Data, size_t Size, vesk_level_header* Header,
                         std::string* Error);

// Decodes a level into Width x Height RGBA8888 pixels (alpha 255 when none is stored). An
// empty level (Size 0) decodes to no pixels with Width and Height 0.
bool DecodeVeskLevel(const uint8_t* Data, size_t Size, std::vector<uint8_t>* Rgba, int* Width,
                     int* Height, std::string* Error);

// Checks every Vesk level of every texture of a file: each decodes, at the size of its MIP
// level (the texture's size halved per level). Appends one problem per failing level.
void CheckVeskTextures(const file_info& Info, std::vector<Problem>* Problems);

} // namespace kovalt2
