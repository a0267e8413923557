#include "kovalt_max7/shared/kovalt_image_file_output.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_texture.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_operations.h"
#include "kovalt_max7/rt/posix/posix_kovalt_file_writer.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace kovalt {

namespace {

// Where the bytes really go: through a symbolic link to its target, so the link survives the
// rename; an existing file keeps its permissions.
std::string ResolveImageDestination(const char* FileName, uint32_t* Mode) {
    *Mode = 0666;
    std::string Destination = FileName;
    struct stat Status;
    if (lstat(FileName, &Status) == 0 && S_ISLNK(Status.st_mode)) {
        char Resolved[PATH_MAX];
        if (realpath(FileName, Resolved)) {
            Destination = Resolved;
        }
    }
    if (stat(Destination.c_str(), &Status) == 0) {
        *Mode = Status.st_mode & 07777;
    }
    return Destination;
}

std::string TemporaryNameBeside(const std::string& Destination) {
    size_t Slash = Destination.rfind('/');
    size_t NameStart = Slash == std::string::npos ? 0 : Slash + 1;
    return Destination.substr(0, NameStart) + "." + Destination.substr(NameStart) + ".XXXXXX";
}

bool WriteRows(kovalt_file_writer* Writer, const uint8_t* Converted, const image_file_rows& Rows) {
    bool Ok = true;
    for (int Row = 0; Ok && Row < Rows.Height; ++Row) {
        int Source = Rows.BottomUp ? Rows.Height - 1 - Row : Row;
        Ok = WriteBytes(Writer, Rows.FileStride, Converted + int64_t(Source) * Rows.FileStride);
    }
    return Ok;
}

} // namespace

bool ImageFitsFile(const char* FileName, int Width, int Height, int RowStride, int HeaderSize) {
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
    uint32_t Mode;
    std::string Destination = ResolveImageDestination(FileName, &Mode);
    std::string Temporary = TemporaryNameBeside(Destination);
    kovalt_file_writer* Writer = OpenUniqueFileForWriting(Temporary.data(), Mode);
    if (!Writer) {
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
        Ok = WriteBytes(Writer, HeaderSize, Header) && WriteRows(Writer, Converted, Rows);
    }
    KOVALT_DEALLOCATE(Converted);
    Ok = CloseFileWriter(Writer) && Ok;
    Ok = Ok && RenameFile(Temporary.c_str(), Destination.c_str());
    if (!Ok) {
        DeleteFile(Temporary.c_str());
    }
    return Ok;
}

} // namespace kovalt
