/*
 * Reads existing files through a POSIX descriptor at positions the caller names.
 * OpenFileForReading builds the reader and installs the two static functions in it; ReadAt and
 * CloseFileReader then dispatch through those pointers. The reader owns its descriptor from
 * opening to closing, and a read keeps no position between calls, so successive reads do not
 * depend on each other.
 */
#include "kovalt_max7/rt/posix/posix_kovalt_file_reader.h"

#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/posix/posix_kovalt_windows.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kovalt {

namespace {

void ClosePosixReader(kovalt_file_reader* Reader) {
    if (close(Reader->Handle) != 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CloseHandle");
    }
    KOVALT_DEALLOCATE(Reader);
}

int64_t ReadPosixAt(kovalt_file_reader* Reader, int64_t Position, int64_t Size, void* Buffer) {
    if (Position < 0 || Size < 0) {
        return 0;
    }
    uint8_t* Bytes = static_cast<uint8_t*>(Buffer);
    int64_t Total = 0;
    while (Total < Size) {
        // pread may deliver less than asked, so each round resumes after the bytes already read:
        // with 100 wanted and 60 delivered, the next call asks for 40 at Position + 60.
        ssize_t Read = pread(Reader->Handle, Bytes + Total, static_cast<size_t>(Size - Total),
                             static_cast<off_t>(Position + Total));
        if (Read < 0 && errno == EINTR) {
            continue;
        }
        // An error discards the bytes of earlier rounds: the result is then 0, not a partial
        // count.
        if (Read < 0) {
            KOVALT_LOG_PLATFORM_ERROR(false, "ReadFile");
            return 0;
        }
        if (Read == 0) {
            break; // end of file
        }
        Total += Read;
    }
    return Total;
}

} // namespace

kovalt_file_reader* OpenFileForReading(const char* Path, const char* SourceFile, int SourceLine) {
    int Handle = open(Path, O_RDONLY | O_CLOEXEC);
    if (Handle < 0) {
        KOVALT_LOG_PLATFORM_ERROR(false, "CreateFile");
        return nullptr;
    }
    kovalt_file_reader* Reader = KOVALT_ALLOCATE_TYPE(kovalt_file_reader);
    if (!Reader) {
        // No reader owns the descriptor yet, so it would stay open if it were not closed here.
        close(Handle);
        return nullptr;
    }
    Reader->SourceFile = SourceFile;
    Reader->SourceLine = SourceLine;
    Reader->Close = ClosePosixReader;
    Reader->ReadAt = ReadPosixAt;
    Reader->Handle = Handle;
    return Reader;
}

int64_t ReadAt(kovalt_file_reader* Reader, int64_t Position, int64_t Size, void* Buffer) {
    return Reader ? Reader->ReadAt(Reader, Position, Size, Buffer) : 0;
}

void CloseFileReader(kovalt_file_reader* Reader) {
    if (Reader) {
        Reader->Close(Reader);
    }
}

} // namespace kovalt
