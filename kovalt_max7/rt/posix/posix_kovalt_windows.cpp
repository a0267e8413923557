/*
 * Turns errno into a log message and wraps lseek so that its failures are reported the same way.
 * The readers and writers reach the logging through KOVALT_LOG_PLATFORM_ERROR directly after a
 * failed call, while errno still belongs to it.
 */
#include "kovalt_max7/rt/posix/posix_kovalt_windows.h"

#include "kovalt_max7/rt/kovalt_log.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kovalt {

void LogPlatformError(bool IsError, const char* SourceFile, int SourceLine,
                      const char* OperationName) {
    // errno is copied first, since the calls below may change it.
    int Error = errno;
    if (Error == 0) {
        return;
    }
    // The system knows a code when it has a description for it; its text then comes in the
    // user's language.
    char TextBuffer[256];
    const char* Text = "unknown win32 error";
    if (strerrordesc_np(Error)) {
        // This form of strerror_r may return a fixed string and leave TextBuffer untouched, so the
        // returned pointer is the one to use.
        Text = strerror_r(Error, TextBuffer, sizeof(TextBuffer));
    }
    Log(IsError ? LogLevelError : LogLevelWarning, LogCategoryPlatform,
        KOVALT_LOG_PREFIX "%s failed with error \"%s\" at %s(%d)", KOVALT_LOCATION, OperationName,
        Text, SourceFile, SourceLine);
}

int64_t SeekFile(int FileHandle, int64_t Distance, kovalt_seek_method Method) {
    int Whence =
        Method == SeekFromStart ? SEEK_SET : (Method == SeekFromCurrent ? SEEK_CUR : SEEK_END);
    errno = 0;
    // A Distance of 0 from the current position moves nothing and just returns the offset, which
    // is how TellWriter works.
    off_t Position = lseek(FileHandle, static_cast<off_t>(Distance), Whence);
    if (Position < 0) {
        LogPlatformError(false, KOVALT_LOCATION, "SeekFile");
        return -1;
    }
    return static_cast<int64_t>(Position);
}

} // namespace kovalt
