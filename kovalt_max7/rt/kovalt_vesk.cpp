/*
 * Encodes one texture level as a 20-byte header followed by either a WebP file or the bare pixels.
 * VeskEncodeLevel drives the work: libwebp collects its output in a growing memory buffer, which
 * is copied behind the header only when it fits the size bound. A side that is too long, an
 * encoder failure or an oversized result ends in StorePixels instead, which allocates nothing and
 * fills the bound exactly. Output must therefore hold VeskLevelSizeBound bytes whichever path is
 * taken.
 */
#include "kovalt_max7/rt/kovalt_vesk.h"

#include "kovalt_max7/rt/kovalt_log.h"

#include <webp/encode.h>

#include <cstring>

namespace kovalt {

namespace {

// The longest side libwebp accepts, 2^14 - 1.
constexpr int WebPLargestSide = 16383;

int StoredChannels(int32_t Flags) {
    return (Flags & VeskAlphaFlag) ? 4 : 3;
}

// Shifts out the low byte first, so the result is little-endian on any host: 300 (0x12C) becomes
// 2C 01 00 00.
void Put32(uint8_t* Out, uint32_t Value) {
    for (int Byte = 0; Byte < 4; ++Byte) {
        Out[Byte] = uint8_t(Value >> (8 * Byte));
    }
}

void WriteHeader(uint8_t* Out, int32_t Flags, uint8_t Storage, int Width, int Height,
                 uint32_t PayloadSize) {
    std::memcpy(Out, (Flags & VeskCodec1Flag) ? "VSK1" : "VSK0", 4);
    Out[4] = uint8_t(Flags & 7);
    Out[5] = Storage;
    Out[6] = uint8_t(StoredChannels(Flags));
    Out[7] = 0;
    Put32(Out + 8, uint32_t(Width));
    Put32(Out + 12, uint32_t(Height));
    Put32(Out + 16, PayloadSize);
}

// Copies row by row, so padding at the end of a source row is dropped. With three channels the
// copy takes the first three bytes of each 4-byte pixel and steps over alpha: a 2 x 2 level then
// takes 20 + 12 = 32 bytes.
int64_t StorePixels(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width, int Height,
                    int32_t Flags) {
    int Channels = StoredChannels(Flags);
    int64_t Payload = int64_t(Width) * Height * Channels;
    WriteHeader(Output, Flags, VeskStoredPixels, Width, Height, uint32_t(Payload));
    uint8_t* Out = Output + VeskHeaderSize;
    for (int Y = 0; Y < Height; ++Y) {
        const uint8_t* Row = Pixels + int64_t(Y) * Stride;
        for (int X = 0; X < Width; ++X) {
            std::memcpy(Out, Row + 4 * X, Channels);
            Out += Channels;
        }
    }
    return VeskHeaderSize + Payload;
}

void ConfigureEncoder(WebPConfig* Config, int32_t Flags, int32_t Compression) {
    int Quality = VeskQuality(Compression);
    if (Flags & VeskCodec1Flag) {
        WebPConfigPreset(Config, WEBP_PRESET_DEFAULT, float(Quality));
        Config->use_sharp_yuv = (Flags & VeskWithoutYUVFlag) ? 1 : 0;
    } else {
        WebPConfigInit(Config);
        Config->lossless = 1;
        Config->quality = 75; // effort of the lossless coder
        Config->method = 4;
        // Near-lossless preprocessing moves colours even beside kept transparent pixels, so
        // with alpha (and without YUV) it stays off: those levels are bit-exact.
        bool Exact = (Flags & (VeskWithoutYUVFlag | VeskAlphaFlag)) != 0;
        // In libwebp 100 turns this preprocessing off and lower values permit larger changes.
        Config->near_lossless = Exact ? 100 : Quality;
    }
    // Keep the colours under fully transparent pixels.
    Config->exact = (Flags & VeskAlphaFlag) ? 1 : 0;
}

// Encodes the level as a WebP file; false when the library fails (nothing to free then).
bool EncodeWebP(const uint8_t* Pixels, int Stride, int Width, int Height, int32_t Flags,
                int32_t Compression, WebPMemoryWriter* Writer) {
    WebPConfig Config;
    ConfigureEncoder(&Config, Flags, Compression);
    WebPPicture Picture;
    if (!WebPPictureInit(&Picture)) {
        return false;
    }
    // ARGB input: the encoder then converts to YUV itself, with the configured method.
    Picture.use_argb = 1;
    Picture.width = Width;
    Picture.height = Height;
    bool Imported = (Flags & VeskAlphaFlag) ? WebPPictureImportRGBA(&Picture, Pixels, Stride)
                                            : WebPPictureImportRGBX(&Picture, Pixels, Stride);
    // Initialised even when the import failed, because the failure path below clears the writer
    // and needs valid fields to do so.
    WebPMemoryWriterInit(Writer);
    Picture.writer = WebPMemoryWrite;
    Picture.custom_ptr = Writer;
    bool Encoded = Imported && WebPEncode(&Config, &Picture);
    if (!Encoded) {
        KOVALT_LOG_WARNING(LogCategoryTexture,
                           "Still-image encoder failed (error %d); level stored uncompressed",
                           int(Picture.error_code));
        WebPMemoryWriterClear(Writer);
    }
    // Releases only the picture's own pixels; after a success the encoded bytes stay in Writer and
    // the caller must clear it.
    WebPPictureFree(&Picture);
    return Encoded;
}

} // namespace

int VeskQuality(int32_t Compression) {
    if (Compression < VeskMinimumCompression) {
        Compression = VeskMinimumCompression;
    }
    if (Compression > VeskMaximumCompression) {
        Compression = VeskMaximumCompression;
    }
    // The integer division truncates the part that is subtracted: 2 gives 100 - 1 = 99, 33 gives
    // 100 - 50 = 50, and 64 gives exactly 0.
    return 100 - (Compression - 1) * 100 / 63;
}

int64_t VeskLevelSizeBound(int Width, int Height, int32_t Flags, int32_t /*Compression*/) {
    if (Width <= 0 || Height <= 0) {
        return 0;
    }
    // This is the exact size of the uncompressed form; compression has no influence because larger
    // WebP output is discarded.
    return VeskHeaderSize + int64_t(Width) * Height * StoredChannels(Flags);
}

int64_t VeskEncodeLevel(uint8_t* Output, const uint8_t* Pixels, int Stride, int Width, int Height,
                        int32_t Flags, int32_t Compression) {
    if (Width <= 0 || Height <= 0) {
        return 0;
    }
    int64_t Bound = VeskLevelSizeBound(Width, Height, Flags, Compression);
    if (Width > WebPLargestSide || Height > WebPLargestSide) {
        return StorePixels(Output, Pixels, Stride, Width, Height, Flags);
    }
    WebPMemoryWriter Writer;
    if (!EncodeWebP(Pixels, Stride, Width, Height, Flags, Compression, &Writer)) {
        return StorePixels(Output, Pixels, Stride, Width, Height, Flags);
    }
    int64_t Written;
    // Equal size still keeps the WebP file: a 4 x 4 RGB level has the bound 20 + 48 = 68, so 48
    // bytes of WebP are kept and 49 are not.
    if (int64_t(VeskHeaderSize + Writer.size) > Bound) {
        Written = StorePixels(Output, Pixels, Stride, Width, Height, Flags);
    } else {
        WriteHeader(Output, Flags, VeskStoredWebP, Width, Height, uint32_t(Writer.size));
        std::memcpy(Output + VeskHeaderSize, Writer.mem, Writer.size);
        Written = VeskHeaderSize + int64_t(Writer.size);
    }
    WebPMemoryWriterClear(&Writer);
    return Written;
}

} // namespace kovalt
