#pragma once
// What the four image file writers share: the conversion of the caller's pixels into the file's
// layout and the write through a temporary file beside the destination, renamed over it once
// every byte is on disk, so a failed write never replaces a good file with a half one.

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"

#include <cstdint>

namespace kovalt {

struct image_file_rows {
    int Width;
    int Height;
    const pixel_layout* SourceLayout;
    int SourceStride; // bytes
    const void* SourcePixels;
    const pixel_layout* FileLayout;
    int FileStride; // bytes per written row, padding zeroed
    bool BottomUp;  // the bottom row is written first
};

// Writes Header (everything before the first row), then the converted rows. Reports
// "Unable to write bitmap to ..." when the file cannot be created and "Unable to allocate %d
// bytes for bitmap conversion" when the buffer cannot be had (level 3, category 43).
bool WriteImageFileRows(const char* FileName, const void* Header, int HeaderSize,
                        const image_file_rows& Rows);

// Little-endian stores into a header being assembled.
inline void PutImageU16(uint8_t* At, uint32_t Value) {
    At[0] = uint8_t(Value);
    At[1] = uint8_t(Value >> 8);
}
inline void PutImageU32(uint8_t* At, uint32_t Value) {
    PutImageU16(At, Value & 0xFFFF);
    PutImageU16(At + 2, Value >> 16);
}

// False, after reporting it, when the image is empty or its bytes do not fit the 32-bit sizes
// of the file's header.
bool ImageFitsFile(const char* FileName, int Width, int Height, int RowStride, int HeaderSize);

// Row bytes rounded up to a multiple of 4.
inline int PaddedImageRowStride(int Width, int BytesPerPixel) {
    return (Width * BytesPerPixel + 3) & ~3;
}

} // namespace kovalt
