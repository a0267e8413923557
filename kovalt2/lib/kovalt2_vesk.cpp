/*
 * Turns stored Vesk texture levels into RGBA pixels and checks the levels of a whole file.
 * DecodeVeskLevel has the header parsed first, then picks one of two payload decoders by the
 * storage byte; both rely on the header checks having passed and test the payload against the
 * header's size before allocating pixels. CheckVeskTextures runs that same decoder over a file's
 * MIP chains and compares the sizes. Failures travel as a false result with an optional reason
 * string.
 */
#include "kovalt2/lib/kovalt2_vesk.h"

#include <webp/decode.h>

#include <cstring>

namespace kovalt2 {

namespace {

constexpr size_t HeaderSize = 20;
constexpr int LargestSide = 1 << 16;

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of P
// matters: bytes 00 01 00 00 give 256.
uint32_t Get32(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

// Returns false so that callers can report and leave in one statement; a null Error just drops the
// reason.
bool Fail(std::string* Error, const char* Reason) {
    if (Error) {
        *Error = Reason;
    }
    return false;
}

bool DecodeStoredPixels(const uint8_t* Payload, const vesk_level_header& H,
                        std::vector<uint8_t>* Rgba, std::string* Error) {
    // The product is taken in 64 bits because the largest accepted level, 65536 x 65536 x 4, is
    // 2^34 and would wrap in 32. Passing this test also bounds the reads below: a 2 x 2 level with
    // 3 channels must carry 12 bytes.
    if (uint64_t(H.PayloadSize) != uint64_t(H.Width) * H.Height * H.Channels) {
        return Fail(Error, "uncompressed Vesk payload does not match the level size");
    }
    size_t Pixels = size_t(H.Width) * H.Height;
    Rgba->resize(Pixels * 4);
    for (size_t I = 0; I < Pixels; ++I) {
        const uint8_t* In = Payload + I * H.Channels;
        uint8_t* Out = Rgba->data() + I * 4;
        Out[0] = In[0];
        Out[1] = In[1];
        Out[2] = In[2];
        Out[3] = H.Channels == 4 ? In[3] : 255;
    }
    return true;
}

bool DecodeWebPPayload(const uint8_t* Payload, const vesk_level_header& H,
                       std::vector<uint8_t>* Rgba, std::string* Error) {
    int Width = 0, Height = 0;
    if (!WebPGetInfo(Payload, H.PayloadSize, &Width, &Height)) {
        return Fail(Error, "Vesk payload is not a WebP image");
    }
    // The output buffer is sized from these dimensions, so they have to agree with the header
    // before anything is allocated or decoded.
    if (Width != H.Width || Height != H.Height) {
        return Fail(Error, "Vesk payload size differs from the level header");
    }
    Rgba->resize(size_t(Width) * Height * 4);
    if (!WebPDecodeRGBAInto(Payload, H.PayloadSize, Rgba->data(), Rgba->size(), Width * 4)) {
        return Fail(Error, "Vesk payload does not decode");
    }
    // With three channels stored, alpha carries no meaning, so it is set to opaque whatever the
    // WebP decoder wrote there.
    if (H.Channels == 3) {
        for (size_t I = 3; I < Rgba->size(); I += 4) {
            (*Rgba)[I] = 255;
        }
    }
    return true;
}

} // namespace

bool ReadVeskLevelHeader(const uint8_t* Data, size_t Size, vesk_level_header* Header,
                         std::string* Error) {
    // Has to come first: the fixed-offset reads below and the subtraction Size - HeaderSize depend
    // on it.
    if (Size < HeaderSize) {
        return Fail(Error, "Vesk level shorter than its header");
    }
    if (std::memcmp(Data, "VSK", 3) != 0 || (Data[3] != '0' && Data[3] != '1')) {
        return Fail(Error, "bad Vesk level signature");
    }
    vesk_level_header H;
    H.Codec = Data[3] - '0';
    H.Flags = Data[4];
    H.Storage = Data[5];
    H.Channels = Data[6];
    uint32_t Width = Get32(Data + 8), Height = Get32(Data + 12);
    H.PayloadSize = Get32(Data + 16);
    if (H.Storage > 1 || (H.Channels != 3 && H.Channels != 4)) {
        return Fail(Error, "unknown Vesk storage or channel count");
    }
    // Tested while still unsigned, so a value above the int range is rejected here rather than
    // turning negative in the casts below.
    if (Width == 0 || Height == 0 || Width > LargestSide || Height > LargestSide) {
        return Fail(Error, "Vesk level size out of range");
    }
    // Bytes left over after the payload are accepted; only a payload longer than the remaining
    // bytes fails.
    if (H.PayloadSize > Size - HeaderSize) {
        return Fail(Error, "Vesk payload runs past the level's bytes");
    }
    H.Width = int(Width);
    H.Height = int(Height);
    *Header = H;
    return true;
}

bool DecodeVeskLevel(const uint8_t* Data, size_t Size, std::vector<uint8_t>* Rgba, int* Width,
                     int* Height, std::string* Error) {
    // The outputs are reset before anything can fail, so a caller sees no pixels and a 0 x 0 size
    // after an error as well as for an empty level.
    Rgba->clear();
    *Width = 0;
    *Height = 0;
    if (Size == 0) {
        return true;
    }
    vesk_level_header H;
    if (!ReadVeskLevelHeader(Data, Size, &H, Error)) {
        return false;
    }
    const uint8_t* Payload = Data + HeaderSize;
    bool Decoded = H.Storage == 1 ? DecodeStoredPixels(Payload, H, Rgba, Error)
                                  : DecodeWebPPayload(Payload, H, Rgba, Error);
    if (!Decoded) {
        // A decoder may have resized the buffer before failing, so it is emptied again.
        Rgba->clear();
        return false;
    }
    *Width = H.Width;
    *Height = H.Height;
    return true;
}

void CheckVeskTextures(const file_info& Info, std::vector<Problem>* Problems) {
    constexpr int32_t VeskEncoding = 3;
    for (int32_t T = 0; T < Info.TextureCount; ++T) {
        const texture* Texture = Info.Textures[T];
        if (!Texture || Texture->Encoding != VeskEncoding) {
            continue;
        }
        for (int32_t I = 0; I < Texture->ImageCount; ++I) {
            const texture_image& Image = Texture->Images[I];
            for (int32_t L = 0; L < Image.MIPLevelCount; ++L) {
                const texture_mip_level& Level = Image.MIPLevels[L];
                std::string Check = "texture " + std::to_string(T) + " image " + std::to_string(I) +
                                    " level " + std::to_string(L);
                std::vector<uint8_t> Rgba;
                int Width = 0, Height = 0;
                std::string Error;
                if (!DecodeVeskLevel(Level.Pixels, size_t(Level.PixelCount), &Rgba, &Width, &Height,
                                     &Error)) {
                    Problems->push_back({Check, Error});
                    continue;
                }
                // A shift of 31 or more is avoided, as 32 would be undefined for an int. Once one
                // side reaches 0 the whole level counts as empty: an 8 x 2 texture expects 8 x 2,
                // 4 x 1, then 0 x 0 rather than 2 x 0, matching the 0 bytes stored for such a
                // level.
                int ExpectedWidth = L < 31 ? Texture->Width >> L : 0;
                int ExpectedHeight = L < 31 ? Texture->Height >> L : 0;
                if (ExpectedWidth == 0 || ExpectedHeight == 0) {
                    ExpectedWidth = ExpectedHeight = 0;
                }
                if (Width != ExpectedWidth || Height != ExpectedHeight) {
                    Problems->push_back({Check, "Vesk level is " + std::to_string(Width) + " x " +
                                                    std::to_string(Height) + ", the MIP level " +
                                                    std::to_string(ExpectedWidth) + " x " +
                                                    std::to_string(ExpectedHeight)});
                }
            }
        }
    }
}

} // namespace kovalt2
