#pragma once
// The run-time's platform layer: platform error text and file seeking.
// The platform's last error is errno; its message text is strerror's.

#include <cstdint>

namespace kovalt {

// Reads errno; when it is not 0 logs (level 3 when IsError, else 2; category 2)
// "<file>(<line>): <OperationName> failed with error "<text>" at <SourceFile>(<SourceLine>)".
void LogPlatformError(bool IsError, const char* SourceFile, int SourceLine,
                      const char* OperationName);

enum kovalt_seek_method {
    SeekFromStart,
    SeekFromCurrent,
    SeekFromEnd,
};

// Moves the file position of the POSIX file descriptor FileHandle; returns the new position, or
// -1 after reporting the failure through LogPlatformError (as a warning).
int64_t SeekFile(int FileHandle, int64_t Distance, kovalt_seek_method Method);

} // namespace kovalt

// Report the failed platform call OperationName from the calling line.
#define KOVALT_LOG_PLATFORM_ERROR(IsError, OperationName)                                          \
    ::kovalt::LogPlatformError((IsError), __FILE__, __LINE__, (OperationName))
