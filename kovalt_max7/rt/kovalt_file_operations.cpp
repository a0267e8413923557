/*
 * Streams a file into an open writer one buffer at a time, with the count of bytes written so far
 * serving as the next read offset.
 */
#include "kovalt_max7/rt/kovalt_file_operations.h"

#include "kovalt_max7/rt/posix/posix_kovalt_file_reader.h"

namespace kovalt {

bool CopyFileInto(kovalt_file_writer* Writer, const char* Path, int32_t BufferSize, void* Buffer,
                  int64_t* Copied) {
    *Copied = 0;
    kovalt_file_reader* Reader = OpenFileForReading(Path);
    if (!Reader) {
        return false;
    }
    bool Ok = true;
    for (;;) {
        int64_t Read = ReadAt(Reader, *Copied, BufferSize, Buffer);
        if (Read == 0) {
            break;
        }
        if (!WriteBytes(Writer, Read, Buffer)) {
            Ok = false;
            break;
        }
        *Copied += Read;
    }
    // Both loop exits arrive here, so a failed write still closes the reader.
    CloseFileReader(Reader);
    return Ok;
}

} // namespace kovalt
