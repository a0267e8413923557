/*
 * Gathers small writes in a memory buffer and sends them to a POSIX descriptor in larger pieces,
 * optionally keeping a CRC-32 of the bytes handed in. Both open functions end in WrapHandle, which
 * takes over the descriptor. WriteBytes fills the buffer, and FlushWriter empties it before a
 * large write, a seek or the close. A failed write is remembered in the writer, so CloseFileWriter
 * still reports it when later calls succeed.
 */
#include "kovalt_max7/rt/posix/posix_kovalt_file_writer.h"

#include "kovalt_max7/rt/kovalt_file_format.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/posix/posix_kovalt_windows.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kovalt {

namespace {

kovalt_file_writer* WrapHandle(int Handle) {
    kovalt_file_writer* Writer = nullptr;
    // The struct and its buffer are pieces of one group allocation, which is why CloseFileWriter
    // deallocates only the writer.
    GroupAddPiece(&Writer, sizeof(kovalt_file_writer));
    KOVALT_GROUP_ADD_MEMBER_PIECE(0, kovalt_file_writer, Buffer, FileWriterBufferSize);
    if (!KOVALT_GROUP_ALLOCATE()) {
        // The descriptor was handed over to this function, so a failed allocation must close it;
        // the callers just pass the null on.
        close(Handle);
        return nullptr;
    }
    Writer->Handle = Handle;
    Writer->CRCEnabled = false;
    Writer->CRC = 0;
    Writer->BufferUsed = 0;
    Writer->Failed = false;
    return Writer;
}

// Writes straight to the file, retrying partial writes; a write that makes no progress is a
// failure.
bool WriteToHandle(kovalt_file_writer* Writer, int64_t Size, const uint8_t* Data) {
    while (Size > 0) {
        ssize_t Written = write(Writer->Handle, Data, static_cast<size_t>(Size));
        if (Written < 0 && errno == EINTR) {
            continue;
        }
        if (Written <= 0) {
            if (Written == 0) {
                // A write of 0 bytes does not set errno, and LogPlatformError stays silent when
                // errno is 0, so a code is supplied here.
                errno = ENOSPC;
            }
            KOVALT_LOG_PLATFORM_ERROR(false, "WriteFile");
            Writer->Failed = true;
            return false;
        }
        Data += Written;
        Size -= Written;
    }
    return true;
}

bool FlushWriter(kovalt_file_writer* Writer) {
    if (Writer->BufferUsed == 0) {
        return true;
    }
    int32_t Used = Writer->BufferUsed;
    // The buffer counts as empty even if the write below fails: the lost bytes are not sent again,
    // and Failed keeps the loss on record.
    Writer->BufferUsed = 0;
    return WriteToHandle(Writer, Used, Writer->Buffer);
}

int64_t SeekWriter(kovalt_file_writer* Writer, int64_t Distance, kovalt_seek_method Method) {
    // Buffered bytes belong at the present file offset, so they must go out before it moves. This
    // also makes TellWriter count them.
    if (!Writer || !FlushWriter(Writer)) {
        return -1;
    }
    return SeekFile(Writer->Handle, Distance, Method);
}

} // namespace

kovalt_file_writer* OpenFileForWriting(const char* Path, bool Truncate) {
    int Flags = O_WRONLY | O_CREAT | O_CLOEXEC | (Truncate ? O_TRUNC : 0);
    int Handle = open(Path, Flags, 0666);
    if (Handle < 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CreateFile");
        return nullptr;
    }
    return WrapHandle(Handle);
}

kovalt_file_writer* OpenUniqueFileForWriting(char* Template, uint32_t Mode) {
    int Handle = mkostemp(Template, O_CLOEXEC);
    if (Handle < 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CreateFile");
        return nullptr;
    }
    // umask can be read only by setting it, so it is set to 0 and put back at once. Mode 0666
    // under a umask of 022 gives 0644.
    mode_t Mask = umask(0);
    umask(Mask);
    if (fchmod(Handle, static_cast<mode_t>(Mode) & ~Mask) != 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CreateFile");
    }
    return WrapHandle(Handle);
}

bool CloseFileWriter(kovalt_file_writer* Writer) {
    if (!Writer) {
        return true;
    }
    // The flush comes first because it can itself set Failed. Whatever the result, the descriptor
    // is still closed and the writer freed below.
    bool Ok = FlushWriter(Writer) && !Writer->Failed;
    // Some file systems report a failed write only when the file is closed.
    if (close(Writer->Handle) != 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CloseHandle");
        Ok = false;
    }
    KOVALT_DEALLOCATE(Writer);
    return Ok;
}

bool WriteBytes(kovalt_file_writer* Writer, int64_t Size, const void* Data) {
    if (!Writer || Size < 0) {
        return false;
    }
    const uint8_t* Bytes = static_cast<const uint8_t*>(Data);
    // The CRC is taken before buffering, so it covers the bytes in the order they are handed in,
    // not when they reach the file.
    if (Writer->CRCEnabled) {
        Writer->CRC = UpdateCRC32(Writer->CRC, Bytes, static_cast<size_t>(Size));
    }
    // With 65000 bytes buffered, 536 more just fit. 537 force a flush and then start the buffer
    // anew, while a block of 65536 or more skips the buffer.
    if (Writer->BufferUsed + Size <= FileWriterBufferSize) {
        std::memcpy(Writer->Buffer + Writer->BufferUsed, Bytes, static_cast<size_t>(Size));
        Writer->BufferUsed += static_cast<int32_t>(Size);
        return true;
    }
    if (!FlushWriter(Writer)) {
        return false;
    }
    if (Size >= FileWriterBufferSize) {
        return WriteToHandle(Writer, Size, Bytes);
    }
    std::memcpy(Writer->Buffer, Bytes, static_cast<size_t>(Size));
    Writer->BufferUsed = static_cast<int32_t>(Size);
    return true;
}

int64_t TellWriter(kovalt_file_writer* Writer) {
    return SeekWriter(Writer, 0, SeekFromCurrent);
}

int64_t SeekWriterTo(kovalt_file_writer* Writer, int64_t Position) {
    return SeekWriter(Writer, Position, SeekFromStart);
}

int64_t SeekWriterBy(kovalt_file_writer* Writer, int64_t Distance) {
    return SeekWriter(Writer, Distance, SeekFromCurrent);
}

int64_t SeekWriterToEnd(kovalt_file_writer* Writer, int64_t Distance) {
    return SeekWriter(Writer, Distance, SeekFromEnd);
}

void BeginWriterCRC(kovalt_file_writer* Writer) {
    Writer->CRCEnabled = true;
    Writer->CRC = 0xFFFFFFFFu;
}

uint32_t EndWriterCRC(kovalt_file_writer* Writer) {
    Writer->CRCEnabled = false;
    return ~Writer->CRC;
}

} // namespace kovalt
