#include "kovalt_max7/rt/kovalt_log.h"

#include <mutex>

#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/posix/posix_kovalt_windows.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kovalt {

namespace {

// Messages raised while a message is being delivered (a failed log file call reported through
// LogPlatformError, or a callback that logs) get their own buffer, so they do not overwrite the
// message being delivered. Deeper nesting than this is dropped.
constexpr int MaxLogDepth = 4;

char LogBuffers[MaxLogDepth][LogBufferSize];
int LogDepth = 0;

char LogFileName[LogFileNameSize] = "";
bool LogFileGuard = true; // cleared while a message is being appended to the log file
kovalt_log_callback LogCallback = {nullptr, nullptr};

bool WriteAll(int File, const char* Bytes, int64_t Count) {
    while (Count > 0) {
        ssize_t Written = write(File, Bytes, static_cast<size_t>(Count));
        if (Written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        Bytes += Written;
        Count -= Written;
    }
    return true;
}

void AppendToLogFile(const char* Message, int Length) {
    LogFileGuard = false;
    errno = 0;
    int File = open(LogFileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (File < 0) {
        LogPlatformError(false, KOVALT_LOCATION, "open");
    } else {
        if (SeekFile(File, 0, SeekFromEnd) >= 0) {
            if (!WriteAll(File, Message, Length) || !WriteAll(File, "\n", 1)) {
                LogPlatformError(false, KOVALT_LOCATION, "write");
            }
        }
        if (close(File) != 0) {
            LogPlatformError(false, KOVALT_LOCATION, "close");
        }
    }
    LogFileGuard = true;
}

} // namespace

void LogArgs(int Level, int Category, const char* Format, va_list Arguments) {
    if (Level == LogLevelDiscard || !IsLogging()) {
        return;
    }
    // Work spread over threads may log (an allocation that fails, say): one message at a time,
    // and a callback that logs again from within takes the lock once more.
    static std::recursive_mutex Serial;
    std::lock_guard<std::recursive_mutex> Lock(Serial);
    if (LogDepth >= MaxLogDepth) {
        return;
    }
    char* Message = LogBuffers[LogDepth++];
    int Length = FormatStringArgs(LogBufferSize, Message, Format, Arguments);
    if (LogFileName[0] && LogFileGuard) {
        int SavedErrno = errno;
        AppendToLogFile(Message, Length);
        errno = SavedErrno;
    }
    if (LogCallback.Function) {
        LogCallback.Function(Level, Category, Message, LogCallback.UserData);
    }
    --LogDepth;
}

const char* LogMessageText(const char* Message) {
    const char* Close = Message ? FindStringIgnoringCase(Message, "): ") : nullptr;
    if (!Close) {
        return Message;
    }
    for (const char* Cursor = Close - 1; Cursor > Message; --Cursor) {
        if (*Cursor == '(') {
            return Close + 3;
        }
        if (!IsDigitAscii(*Cursor)) {
            break;
        }
    }
    return Message;
}

void Log(int Level, int Category, const char* Format, ...) {
    va_list Arguments;
    va_start(Arguments, Format);
    LogArgs(Level, Category, Format, Arguments);
    va_end(Arguments);
}

bool SetLogFile(const char* FileName, bool Truncate) {
    if (!FileName) {
        LogFileName[0] = 0;
        return true;
    }
    // Bounded into a local copy first, so that an overflow warning goes to the old log file.
    char NewName[LogFileNameSize];
    CopyStringBounded(NewName, LogFileNameSize, FileName);
    CopyString(NewName, LogFileName);
    if (!LogFileName[0]) {
        return true;
    }
    int Flags = O_WRONLY | O_CREAT | O_CLOEXEC | (Truncate ? O_TRUNC : 0);
    int File = open(LogFileName, Flags, 0644);
    if (File < 0) {
        return false;
    }
    close(File);
    return true;
}

const char* GetLogFileName() {
    return LogFileName;
}

kovalt_log_callback GetLogCallback() {
    return LogCallback;
}

void SetLogCallback(kovalt_log_callback Callback) {
    LogCallback = Callback;
}

bool IsLogging() {
    return LogFileName[0] != 0 || LogCallback.Function != nullptr;
}

} // namespace kovalt
