/*
 * Writes an image file from a finished header and from pixels converted into the file's layout.
 * The whole image is converted in memory first; header and rows then go to a replacement file,
 * whose fate is settled by one success flag at the end. ImageFitsFile is a separate test of the
 * dimensions that WriteImageFileRows does not repeat.
 */
#include "kovalt_max7/shared/kovalt_image_file_output.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_texture.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_writer.h"

#include <climits>
#include <cstring>

namespace kovalt {

namespace {

bool WriteRows(kovalt_file_writer* Writer, const uint8_t* Converted, const image_file_rows& Rows) {
    bool Ok = true;
    for (int Row = 0; Ok && Row < Rows.Height; ++Row) {
        // The converted buffer is always top-down; only the reading order changes. With BottomUp
        // and a Height of 4, the first row written is converted row 3 and the last is row 0.
        int Source = Rows.BottomUp ? Rows.Height - 1 - Row : Row;
        Ok = WriteBytes(Writer, Rows.FileStride, Converted + int64_t(Source) * Rows.FileStride);
    }
    return Ok;
}

} // namespace

bool ImageFitsFile(const char* FileName, int Width, int Height, int RowStride, int HeaderSize) {
    // Summed in 64 bits because the product can leave the 32-bit range: a stride of 80000 over
    // 60000 rows gives 4.8 billion bytes, which the limit below refuses.
    int64_t Bytes = int64_t(RowStride) * Height + HeaderSize;
    if (Width > 0 && Height > 0 && RowStride > 0 && Bytes <= int64_t(UINT32_MAX)) {
        return true;
    }
    KOVALT_LOG_ERROR(LogCategoryImageFile,
                     "Unable to write bitmap to \"%s\": %d x %d pixels do not fit the file",
                     FileName, Width, Height);
    return false;
}

bool WriteImageFileRows(const char* FileName, const void* Header, int HeaderSize,
                        const image_file_rows& Rows) {
    // Written under an exclusive temporary name beside the file (through its links), synced and
    // renamed over it: a failed or cancelled write leaves the previous image as it was.
    kovalt_file_replacement Replacement;
    if (!BeginFileReplacement(&Replacement, FileName)) {
        KOVALT_LOG_ERROR(LogCategoryImageFile, "Unable to write bitmap to \"%s\"", FileName);
        return false;
    }
    int64_t BufferSize = int64_t(Rows.FileStride) * Rows.Height;
    uint8_t* Converted = static_cast<uint8_t*>(KOVALT_ALLOCATE(BufferSize));
    bool Ok = Converted != nullptr;
    if (!Ok) {
        KOVALT_LOG_ERROR(LogCategoryImageFile, "Unable to allocate %d bytes for bitmap conversion",
                         int(BufferSize > INT_MAX ? INT_MAX : BufferSize));
    } else {
        std::memset(Converted, 0, size_t(BufferSize)); // row padding is written as zeros
        ConvertPixelLayout(Rows.Width, Rows.Height, *Rows.SourceLayout, Rows.SourceStride,
                           Rows.SourcePixels, *Rows.FileLayout, Rows.FileStride, Converted);
        Ok = WriteBytes(Replacement.Writer, HeaderSize, Header) &&
             WriteRows(Replacement.Writer, Converted, Rows);
    }
    KOVALT_DEALLOCATE(Converted);
    // Reached after every successful begin, failures included, because Ok decides whether the new
    // file takes the old one's place.
    return EndFileReplacement(&Replacement, Ok);
}

} // namespace kovalt
