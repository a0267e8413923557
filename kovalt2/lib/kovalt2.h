// The run-time reader of container files: its entry points. A file is read whole, checked,
// and turned into native records that stay valid until KovaltFreeFile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kovalt2/lib/kovalt2_records.h"

namespace kovalt2 {

class File;

inline constexpr int32_t kMajorRevision = 2;
inline constexpr int32_t kMinorRevision = 6;
inline constexpr int32_t kCustomization = 0;
inline constexpr int32_t kBuildNumber = 10;

// Levels: 2 warning, 3 error. Categories: 8 file loading.
using log_function = void(int32_t Level, int32_t Category, const char* Message, void* UserData);

struct log_callback {
    log_function* Function;
    void* UserData;
};

} // namespace kovalt2

// True when this library is the version the caller was built against.
bool KovaltVersionsMatch_(int32_t MajorRevision, int32_t MinorRevision, int32_t Customization,
                          int32_t BuildNumber);

// Messages of the library go to `Callback` (copied); null restores the default, which writes
// warnings and errors to standard error.
void KovaltSetLogCallback(const kovalt2::log_callback* Callback);

// Reads, checks and loads a whole file; null when it cannot be read or fails a check (the
// reason is logged and given by KovaltGetLastError).
kovalt2::File* KovaltReadEntireFile(const char* FileName);
// The same for a file image in memory; the bytes are not needed after the call.
kovalt2::File* KovaltReadEntireFileFromMemory(const void* Bytes, size_t Size);

// The root record of a loaded file; null when the file's root is not a file_info.
kovalt2::file_info* KovaltGetFileInfo(kovalt2::File* File);

// Releases a file and every record read from it; null is ignored.
void KovaltFreeFile(kovalt2::File* File);

// Why the last read on this thread failed; "" after a success.
const char* KovaltGetLastError();
