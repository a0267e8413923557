#pragma once
// The texture builder: turns RGBA8888 source images into one `texture` record with a chain of
// MIP levels, stored raw (in a chosen pixel layout), as S3TC blocks or with the Vesk codec.
//
// Calling order: one of the begin operations, any number of TextureBuilderEncodeImage,
// TextureBuilderResultSize, then TextureBuilderFinish into memory of that size (aligned like
// any allocation). Finish always frees the builder.

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

#include <cstdint>

namespace kovalt {

// One encoded MIP level inside the builder.
struct texture_builder_level {
    int32_t Stride;
    int64_t ByteCount;
    uint8_t* Pixels;
};

// One encoded image: a single allocation holding the record, its level entries and the bytes
// of all its levels, largest level first.
struct texture_builder_image {
    texture_builder_image* Next;
    int32_t LevelCount;
    texture_builder_level* Levels;
    uint8_t* Bytes;
};

// Which encoders a builder uses.
enum texture_encoder : int32_t {
    // The S3TC block encoders and the corner-aligned resampler of kovalt_image_operations.
    ReferenceTextureEncoder = 0,
    // The encoders of kovalt_s3tc_high_quality, and MIP levels resampled on pixel centres.
    HighQualityTextureEncoder = 1,
};

struct texture_builder {
    int32_t Encoding;
    int32_t TextureType;
    int32_t Width; // the target size: the size of MIP level 0
    int32_t Height;
    pixel_layout Layout;
    int32_t SubFormat; // S3TC sub-format (S3TCBestAlpha until chosen), Vesk flags, or 0
    int32_t RawRowAlignment;
    int32_t VeskCompression;
    int32_t VeskFlags;
    int32_t ResampleFilter;
    texture_encoder Encoder;

    int32_t ImageCount;
    int32_t LevelEntryCount;
    int64_t PixelByteTotal;
    texture_builder_image* FirstImage;
    texture_builder_image* LastImage;
};

// Each returns null when the builder cannot be allocated.
texture_builder* TextureBuilderBeginRaw(int Width, int Height, const pixel_layout& Layout,
                                        int RowAlignment);
texture_builder* TextureBuilderBeginS3TC(int Width, int Height, int32_t SubFormat);
texture_builder* TextureBuilderBeginBestS3TC(int Width, int Height);
texture_builder* TextureBuilderBeginVesk(int Width, int Height, int32_t Compression, int32_t Flags);

// Chooses the encoders of the levels encoded from now on (ReferenceTextureEncoder until set).
void TextureBuilderSetEncoder(texture_builder* Builder, texture_encoder Encoder);

// Adds one image of SourceWidth x SourceHeight RGBA8888 pixels (rows SourceStride bytes
// apart) with MIPLevelCount levels; every level is resampled from the full source unless it
// has the source's size.
void TextureBuilderEncodeImage(texture_builder* Builder, int SourceWidth, int SourceHeight,
                               int SourceStride, int MIPLevelCount, const uint8_t* SourcePixels);

// Bytes of the finished texture block: the record, its image array, every level entry and
// every level's bytes.
int64_t TextureBuilderResultSize(texture_builder* Builder);

// Lays the texture out in Memory (TextureBuilderResultSize bytes) and returns the record at
// its start; null when Memory is null. Frees the builder in every case.
texture* TextureBuilderFinish(texture_builder* Builder, void* Memory);

// Bytes per row of a raw level: Width x BytesPerPixel rounded up to the row alignment.
int32_t RawRowStride(const texture_builder* Builder, int Width);

} // namespace kovalt
