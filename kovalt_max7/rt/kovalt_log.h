#pragma once
// The one logging function of the run-time, its optional log file and replaceable callback.
//
// Messages are formatted with FormatString (kovalt_string.h) into a static buffer: logging
// never allocates. By convention a module message starts with the location prefix
// "%s(%d): " filled with the raising source file and line; KOVALT_LOG does that for you:
//
//     KOVALT_LOG(LogLevelError, LogCategoryMemory, "Unable to free %s", Name);
//
// Messages are serialised across threads; the log file name and the callback are set by one
// thread while no other logs.

#include <cstdarg>

namespace kovalt {

// Message levels: 0 discards the message, 1 informs, 2 is a warning, 3 an error.
constexpr int LogLevelDiscard = 0;
constexpr int LogLevelInformation = 1;
constexpr int LogLevelWarning = 2;
constexpr int LogLevelError = 3;

// Message categories: the module that raises the message (0 to 46).
constexpr int LogCategoryPlatform = 2;     // failed platform calls (LogPlatformError)
constexpr int LogCategoryExport = 5;       // export operation and host-scene walk
constexpr int LogCategoryFileBuilder = 8;  // file builder and file-string writing
constexpr int LogCategoryFileFormat = 9;   // file size queries and the section table
constexpr int LogCategoryConversion = 10;  // scene conversion, settings, tool interface
constexpr int LogCategoryCompression = 11; // section compression
constexpr int LogCategoryString = 12;      // strings
constexpr int LogCategoryMesh = 14;        // mesh builder and vertex data
constexpr int LogCategoryTopology = 15;    // vertex normalisation and triangle topology
constexpr int LogCategorySkeleton = 17;    // skeleton builder
constexpr int LogCategoryTexture = 20;     // textures and image operations
constexpr int LogCategoryPointerHash = 22; // pointer hash
constexpr int LogCategoryBasis = 38;       // basis conversion
constexpr int LogCategoryMemory = 40;      // memory
constexpr int LogCategoryVoxelGrid = 42;   // voxel grid
constexpr int LogCategoryImageFile = 43;   // image file writers
constexpr int LogCategoryCurve = 45;       // curves
constexpr int LogCategoryTrackGroup = 46;  // track groups

// Size of the static formatting buffer; longer messages are cut to LogBufferSize - 1 characters.
constexpr int LogBufferSize = 32768;
// Longest log file name kept (including the terminator).
constexpr int LogFileNameSize = 512;

typedef void kovalt_log_function(int Level, int Category, const char* Message, void* UserData);

struct kovalt_log_callback {
    kovalt_log_function* Function; // null: no callback
    void* UserData;                // passed back to Function untouched
};

// Formats the message and sends it to the log file (when set) and to the callback (when set).
// Level 0, or no log file and no callback, returns without formatting anything.
void Log(int Level, int Category, const char* Format, ...);
void LogArgs(int Level, int Category, const char* Format, va_list Arguments);

// Sets the log file that every message is appended to (opened and closed per message).
// Null or "" turns the log file off and returns true. Otherwise the file is created at once
// (emptied when Truncate); false when it cannot be created, the name staying set.
bool SetLogFile(const char* FileName, bool Truncate);
// The current log file name, "" when there is none.
const char* GetLogFileName();

kovalt_log_callback GetLogCallback();
void SetLogCallback(kovalt_log_callback Callback); // the record is copied

// True when a log file name or a callback function is set.
bool IsLogging();

// The text of a message without the "file(line): " prefix of the module that raised it: what a
// user is shown, while the log file keeps the whole line.
const char* LogMessageText(const char* Message);

} // namespace kovalt

// Source location arguments for a "%s(%d): " prefix.
#define KOVALT_LOCATION __FILE__, __LINE__
#define KOVALT_LOG_PREFIX "%s(%d): "

// Log with the location prefix of the calling line.
#define KOVALT_LOG(Level, Category, Format, ...)                                                   \
    ::kovalt::Log(Level, Category, KOVALT_LOG_PREFIX Format, __FILE__,                             \
                  __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define KOVALT_LOG_ERROR(Category, Format, ...)                                                    \
    KOVALT_LOG(::kovalt::LogLevelError, Category, Format __VA_OPT__(, ) __VA_ARGS__)
#define KOVALT_LOG_WARNING(Category, Format, ...)                                                  \
    KOVALT_LOG(::kovalt::LogLevelWarning, Category, Format __VA_OPT__(, ) __VA_ARGS__)
