/*
 * Encodes source images into MIP chains and packs the results into one contiguous texture record.
 * A begin function fixes the target size and encoding; each encoded image then gets its own
 * allocation, linked at the builder's tail, while running counts of images, level entries and
 * bytes accumulate in the builder. Those counts drive the final layout, so the size must be asked
 * for after the last image is encoded. Finishing copies everything out of the per-image
 * allocations and then releases them with the builder.
 */
#include "kovalt_max7/rt/kovalt_texture_builder.h"

#include "kovalt_max7/rt/kovalt_image_operations.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_s3tc_high_quality.h"
#include "kovalt_max7/rt/kovalt_texture.h"
#include "kovalt_max7/rt/kovalt_vesk.h"

#include <cstddef>
#include <cstring>

namespace kovalt {

namespace {

// Value-initialising the record is what gives the image list null ends and the running counts
// zero, which AddImage relies on. A row alignment of 1 means unpadded rows, and the encoder and
// filter set here are defaults; Width and Height are stored without checks.
texture_builder* BeginBuilder(int Width, int Height, int32_t Encoding, const pixel_layout& Layout,
                              int32_t SubFormat) {
    texture_builder* Builder = KOVALT_ALLOCATE_TYPE(texture_builder);
    if (!Builder) {
        return nullptr;
    }
    *Builder = {};
    Builder->Encoding = Encoding;
    Builder->TextureType = ColourMapTexture;
    Builder->Width = Width;
    Builder->Height = Height;
    Builder->Layout = Layout;
    Builder->SubFormat = SubFormat;
    Builder->RawRowAlignment = 1;
    Builder->ResampleFilter = MitchellFilter;
    Builder->Encoder = ReferenceTextureEncoder;
    return Builder;
}

// The size of level Level of the builder's target.
int LevelSide(int Side, int Level) {
    // Halves the side once per level, rounding down and without a floor of 1: a side of 5 gives 5,
    // 2, 1, 0. The limit on Level keeps the shift count below the width of an int, beyond which
    // the shift would be undefined.
    return Level < 31 ? Side >> Level : 0;
}

// Runs once per level in the size pass and again just before encoding, and the two answers must
// agree for the levels to fit the image's allocation. That holds even when an automatic S3TC
// choice is settled in between, because both 8-bit alpha forms take Width x Height bytes.
int64_t LevelByteSize(const texture_builder* Builder, int Width, int Height) {
    switch (Builder->Encoding) {
    case RawTextureEncoding:
        return int64_t(RawRowStride(Builder, Width)) * Height;
    case S3TCTextureEncoding: {
        int32_t SubFormat =
            Builder->SubFormat == S3TCBestAlpha ? S3TCExplicitAlpha : Builder->SubFormat;
        return S3TCLevelSize(SubFormat, Width, Height);
    }
    case VeskTextureEncoding:
        // An upper bound rather than the exact size, since the encoded length is known only after
        // encoding.
        return VeskLevelSizeBound(Width, Height, Builder->VeskFlags, Builder->VeskCompression);
    default:
        KOVALT_LOG_ERROR(LogCategoryTexture, "Unrecognized texture encoding %d.",
                         Builder->Encoding);
        return 0;
    }
}

// The level encoders of one encoder choice.
struct s3tc_level_encoders {
    // Arguments are the output, the RGBA8888 pixels, their row stride in bytes, then width and
    // height.
    int64_t (*DXT1)(uint8_t*, const uint8_t*, int, int, int);
    int64_t (*DXT1Alpha)(uint8_t*, const uint8_t*, int, int, int);
    int64_t (*ExplicitAlpha)(uint8_t*, const uint8_t*, int, int, int);
    int64_t (*InterpolatedAlpha)(uint8_t*, const uint8_t*, int, int, int);
    // The extra pointer receives which of the two alpha forms the encoder kept.
    int64_t (*BestAlpha)(uint8_t*, const uint8_t*, int, int, int, int*);
};

// Both tables are filled by position, and the first four members share one signature, so a swapped
// entry would compile and silently encode the wrong format.
const s3tc_level_encoders ReferenceS3TC = {EncodeDXT1Level, EncodeDXT1AlphaLevel,
                                           EncodeExplicitAlphaLevel, EncodeInterpolatedAlphaLevel,
                                           EncodeBestAlphaLevel};
const s3tc_level_encoders HighQualityS3TC = {
    EncodeHighQualityDXT1Level, EncodeHighQualityDXT1AlphaLevel,
    EncodeHighQualityExplicitAlphaLevel, EncodeHighQualityInterpolatedAlphaLevel,
    EncodeHighQualityBestAlphaLevel};

// Encodes one S3TC level; returns its stride, or -1 for an unknown sub-format.
int32_t EncodeS3TCLevel(texture_builder* Builder, uint8_t* Out, int64_t Size, const uint8_t* Pixels,
                        int Stride, int Width, int Height) {
    const s3tc_level_encoders& Encoders =
        Builder->Encoder == HighQualityTextureEncoder ? HighQualityS3TC : ReferenceS3TC;
    // Bytes that no whole block covers stay zero.
    std::memset(Out, 0, size_t(Size));
    switch (Builder->SubFormat) {
    case S3TCRGB555:
        Encoders.DXT1(Out, Pixels, Stride, Width, Height);
        // The stride is counted per pixel row, not per row of blocks. At width 64 there are 16
        // blocks of 8 bytes, or 128 bytes for four pixel rows, which is 32 each.
        return Width / 2;
    case S3TCRGBA5551:
        Encoders.DXT1Alpha(Out, Pixels, Stride, Width, Height);
        return Width / 2;
    case S3TCExplicitAlpha:
        Encoders.ExplicitAlpha(Out, Pixels, Stride, Width, Height);
        // Blocks here are 16 bytes, so the same count at width 64 gives 256 bytes for four pixel
        // rows, or 64 each.
        return Width;
    case S3TCInterpolatedAlpha:
        Encoders.InterpolatedAlpha(Out, Pixels, Stride, Width, Height);
        return Width;
    case S3TCBestAlpha: {
        // Any outcome other than KeptInterpolatedAlpha is recorded as explicit alpha, so this
        // start value is also the fallback. Settling on one form matters because the finished
        // record has a single SubFormat for all its levels.
        int Kept = KeptExplicitAlpha;
        Encoders.BestAlpha(Out, Pixels, Stride, Width, Height, &Kept);
        // The choice holds for every later level of this and later images.
        Builder->SubFormat =
            Kept == KeptInterpolatedAlpha ? S3TCInterpolatedAlpha : S3TCExplicitAlpha;
        return Width;
    }
    default:
        KOVALT_LOG_ERROR(LogCategoryTexture, "Unrecognized S3TC texture type (%d)",
                         Builder->SubFormat);
        return -1;
    }
}

// Encodes one level at Out; fills its entry (byte count at most Size).
void EncodeLevel(texture_builder* Builder, uint8_t* Out, int64_t Size, const uint8_t* Pixels,
                 int Stride, int Width, int Height, texture_builder_level* Entry) {
    // The entry starts out valid but empty, so an unknown encoding or sub-format leaves a level of
    // zero bytes and the caller's output position does not move.
    Entry->Pixels = Out;
    Entry->Stride = 0;
    Entry->ByteCount = 0;
    switch (Builder->Encoding) {
    case RawTextureEncoding:
        Entry->Stride = RawRowStride(Builder, Width);
        // Row padding is zero.
        std::memset(Out, 0, size_t(Size));
        ConvertPixelLayout(Width, Height, RGBA8888PixelLayout, Stride, Pixels, Builder->Layout,
                           Entry->Stride, Out);
        Entry->ByteCount = Size;
        break;
    case S3TCTextureEncoding: {
        int32_t LevelStride = EncodeS3TCLevel(Builder, Out, Size, Pixels, Stride, Width, Height);
        if (LevelStride >= 0) {
            Entry->Stride = LevelStride;
            Entry->ByteCount = Size;
        }
        break;
    }
    case VeskTextureEncoding:
        // The codec's result becomes the byte count, which may be below the bound passed as Size.
        // Stride stays 0 for these levels.
        Entry->ByteCount = VeskEncodeLevel(Out, Pixels, Stride, Width, Height, Builder->VeskFlags,
                                           Builder->VeskCompression);
        break;
    default:
        KOVALT_LOG_ERROR(LogCategoryTexture, "Unrecognized texture encoding %d.",
                         Builder->Encoding);
        break;
    }
}

// Links an image of LevelCount levels and ByteCount bytes at the end of the builder's list.
texture_builder_image* AddImage(texture_builder* Builder, int LevelCount, int64_t ByteCount) {
    // Registers the record, its level entries and its pixel bytes as pieces of one allocation. The
    // builder is touched only after that allocation succeeds, so a failure leaves its list and
    // counts as they were.
    texture_builder_image* Image = nullptr;
    int64_t ImageOffset = GroupAddPiece(&Image, sizeof(texture_builder_image));
    KOVALT_GROUP_ADD_MEMBER_ARRAY(ImageOffset, texture_builder_image, LevelCount, Levels,
                                  LevelCount, sizeof(texture_builder_level));
    KOVALT_GROUP_ADD_MEMBER_PIECE(ImageOffset, texture_builder_image, Bytes, ByteCount);
    if (!KOVALT_GROUP_ALLOCATE()) {
        return nullptr;
    }
    Image->Next = nullptr;
    for (int Level = 0; Level < LevelCount; ++Level) {
        Image->Levels[Level] = {0, 0, Image->Bytes};
    }
    if (Builder->LastImage) {
        Builder->LastImage->Next = Image;
    } else {
        Builder->FirstImage = Image;
    }
    Builder->LastImage = Image;
    Builder->ImageCount += 1;
    Builder->LevelEntryCount += LevelCount;
    // Provisional: ByteCount comes from the size pass, and TextureBuilderEncodeImage corrects the
    // total once the real sizes are known.
    Builder->PixelByteTotal += ByteCount;
    return Image;
}

// Pieces of the finished texture block, in their order.
struct texture_block {
    texture* Texture;
    texture_mip_level* Levels;
    uint8_t* Bytes;
};

// Shared by measuring and placing, so the size reported to the caller and the layout written later
// cannot drift apart. Level entries and bytes of all images form two common arrays rather than one
// pair per image.
void AddTextureBlockPieces(const texture_builder* Builder, texture_block* Block) {
    int64_t TextureOffset = GroupAddPiece(&Block->Texture, sizeof(texture));
    GroupAddMemberArray(TextureOffset,
                        offsetof(texture, Images) + offsetof(kovalt_array<texture_image>, Count),
                        offsetof(texture, Images) + offsetof(kovalt_array<texture_image>, Items),
                        Builder->ImageCount, sizeof(texture_image));
    GroupAddPiece(&Block->Levels, int64_t(Builder->LevelEntryCount) * sizeof(texture_mip_level));
    GroupAddPiece(&Block->Bytes, Builder->PixelByteTotal);
}

void FreeBuilder(texture_builder* Builder) {
    texture_builder_image* Image = Builder->FirstImage;
    while (Image) {
        // Next has to be read before the image is released, because the link lives inside that
        // allocation.
        texture_builder_image* Next = Image->Next;
        KOVALT_DEALLOCATE(Image);
        Image = Next;
    }
    KOVALT_DEALLOCATE(Builder);
}

} // namespace

texture_builder* TextureBuilderBeginRaw(int Width, int Height, const pixel_layout& Layout,
                                        int RowAlignment) {
    texture_builder* Builder = BeginBuilder(Width, Height, RawTextureEncoding, Layout, 0);
    if (Builder) {
        Builder->RawRowAlignment = RowAlignment > 0 ? RowAlignment : 1;
    }
    return Builder;
}

texture_builder* TextureBuilderBeginS3TC(int Width, int Height, int32_t SubFormat) {
    // The S3TC encoders are not given this layout; it is only copied into the finished record to
    // describe the components the format carries.
    const pixel_layout& Layout = SubFormat == S3TCRGB555     ? BGR565PixelLayout
                                 : SubFormat == S3TCRGBA5551 ? BGRA5551PixelLayout
                                                             : BGRA8888PixelLayout;
    return BeginBuilder(Width, Height, S3TCTextureEncoding, Layout, SubFormat);
}

texture_builder* TextureBuilderBeginBestS3TC(int Width, int Height) {
    return BeginBuilder(Width, Height, S3TCTextureEncoding, BGRA8888PixelLayout, S3TCBestAlpha);
}

texture_builder* TextureBuilderBeginVesk(int Width, int Height, int32_t Compression,
                                         int32_t Flags) {
    const pixel_layout& Layout = (Flags & VeskAlphaFlag) ? RGBA8888PixelLayout : RGB888PixelLayout;
    // The flags are also stored as SubFormat and so reach the finished record. This is why
    // TextureBuilderFinish tests the encoding too before treating a value equal to S3TCBestAlpha
    // as an unsettled choice.
    texture_builder* Builder = BeginBuilder(Width, Height, VeskTextureEncoding, Layout, Flags);
    if (Builder) {
        Builder->VeskCompression = Compression;
        Builder->VeskFlags = Flags;
    }
    return Builder;
}

// May be called between images; those already encoded keep their data. The choice also selects the
// resampling mode, so it affects raw and Vesk levels whenever they are resampled.
void TextureBuilderSetEncoder(texture_builder* Builder, texture_encoder Encoder) {
    if (Builder) {
        Builder->Encoder = Encoder;
    }
}

int32_t RawRowStride(const texture_builder* Builder, int Width) {
    int64_t Bytes = int64_t(Width) * Builder->Layout.BytesPerPixel;
    int64_t Alignment = Builder->RawRowAlignment > 0 ? Builder->RawRowAlignment : 1;
    // Rounds up to the next multiple of the alignment. Five pixels of 3 bytes at alignment 4 give
    // (15 + 3) / 4 * 4 = 16, so each row ends in one padding byte.
    return int32_t((Bytes + Alignment - 1) / Alignment * Alignment);
}

void TextureBuilderEncodeImage(texture_builder* Builder, int SourceWidth, int SourceHeight,
                               int SourceStride, int MIPLevelCount, const uint8_t* SourcePixels) {
    // A negative level count adds nothing, whereas zero still links an image without levels, which
    // appears in the finished record.
    if (!Builder || MIPLevelCount < 0) {
        return;
    }
    // Size pass: every level's bytes, so that the image is one allocation.
    int64_t ByteCount = 0;
    for (int Level = 0; Level < MIPLevelCount; ++Level) {
        ByteCount += LevelByteSize(Builder, LevelSide(Builder->Width, Level),
                                   LevelSide(Builder->Height, Level));
    }
    texture_builder_image* Image = AddImage(Builder, MIPLevelCount, ByteCount);
    if (!Image) {
        return;
    }

    // Encode pass: at most one resampled level exists at a time.
    uint8_t* Out = Image->Bytes;
    int64_t Written = 0;
    for (int Level = 0; Level < MIPLevelCount; ++Level) {
        int Width = LevelSide(Builder->Width, Level), Height = LevelSide(Builder->Height, Level);
        const uint8_t* Pixels = SourcePixels;
        int Stride = SourceStride;
        uint8_t* Resampled = nullptr;
        if (Width != SourceWidth || Height != SourceHeight) {
            Resampled = static_cast<uint8_t*>(KOVALT_ALLOCATE(int64_t(Width) * Height * 4));
            if (!Resampled) {
                KOVALT_LOG_ERROR(LogCategoryTexture, "Out of memory in texture image builder");
                // The remaining levels become empty entries instead of being removed, so the level
                // count stays as registered. Leaving the loop by break still reaches the
                // correction of the byte total below.
                for (int Rest = Level; Rest < MIPLevelCount; ++Rest) {
                    Image->Levels[Rest] = {0, 0, Out};
                }
                break;
            }
            if (SourceWidth <= 0 || SourceHeight <= 0) {
                std::memset(Resampled, 0, size_t(Width) * Height * 4);
            }
            ResampleImage(Builder->ResampleFilter, SourceWidth, SourceHeight, SourceStride,
                          SourcePixels, Width, Height, 4 * Width, Resampled,
                          Builder->Encoder == HighQualityTextureEncoder ? ResamplePixelCentres
                                                                        : ResampleCornersAligned);
            Pixels = Resampled;
            Stride = 4 * Width;
        }
        int64_t Size = LevelByteSize(Builder, Width, Height);
        EncodeLevel(Builder, Out, Size, Pixels, Stride, Width, Height, &Image->Levels[Level]);
        // Advances by what was written, not by the size reserved, so levels lie back to back. With
        // bounds of 1000 and 300 bytes and results of 640 and 200, the second level starts at 640
        // and the builder's total drops by 460.
        Out += Image->Levels[Level].ByteCount;
        Written += Image->Levels[Level].ByteCount;
        KOVALT_DEALLOCATE(Resampled);
    }
    // Only Vesk levels (and levels left empty) differ from the size pass.
    Builder->PixelByteTotal += Written - ByteCount;
}

// The answer reflects the images encoded so far, and encoding another one makes it stale. Builder
// must not be null here.
int64_t TextureBuilderResultSize(texture_builder* Builder) {
    texture_block Block;
    AddTextureBlockPieces(Builder, &Block);
    return KOVALT_GROUP_MEASURE();
}

texture* TextureBuilderFinish(texture_builder* Builder, void* Memory) {
    if (!Builder) {
        return nullptr;
    }
    texture* Texture = nullptr;
    if (Memory) {
        texture_block Block;
        AddTextureBlockPieces(Builder, &Block);
        if (KOVALT_GROUP_PLACE(Memory)) {
            Texture = Block.Texture;
            Texture->FromFileName = "";
            Texture->TextureType = Builder->TextureType;
            Texture->Width = Builder->Width;
            Texture->Height = Builder->Height;
            Texture->Encoding = Builder->Encoding;
            // An automatic S3TC choice that never saw a level reports explicit alpha, the form
            // its levels were sized for.
            Texture->SubFormat =
                Builder->SubFormat == S3TCBestAlpha && Builder->Encoding == S3TCTextureEncoding
                    ? S3TCExplicitAlpha
                    : Builder->SubFormat;
            Texture->Layout = Builder->Layout;
            Texture->ExtendedData = {nullptr, nullptr};
            texture_mip_level* Levels = Block.Levels;
            uint8_t* Bytes = Block.Bytes;
            int ImageIndex = 0;
            for (texture_builder_image* Image = Builder->FirstImage; Image;
                 Image = Image->Next, ++ImageIndex) {
                texture_image& Record = Texture->Images.Items[ImageIndex];
                // Each image's record points at its own run within the common level array. With
                // two images of three levels, the first takes entries 0 to 2 and the second 3 to
                // 5, because Levels keeps advancing across images.
                Record.MIPLevels = {Image->LevelCount, Levels};
                for (int Level = 0; Level < Image->LevelCount; ++Level) {
                    const texture_builder_level& From = Image->Levels[Level];
                    Levels->Stride = From.Stride;
                    Levels->Pixels = {int32_t(From.ByteCount), Bytes};
                    if (From.ByteCount > 0) {
                        // The bytes must be copied because the source allocation is released by
                        // FreeBuilder below; Levels->Pixels already refers to the new place. Empty
                        // levels skip the copy but still use up an entry.
                        std::memcpy(Bytes, From.Pixels, size_t(From.ByteCount));
                    }
                    Bytes += From.ByteCount;
                    ++Levels;
                }
            }
        }
    }
    FreeBuilder(Builder);
    return Texture;
}

} // namespace kovalt
