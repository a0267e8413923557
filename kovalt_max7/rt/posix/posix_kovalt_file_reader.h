#pragma once
// The file reader of the run-time: positioned reads of an existing file.

#include <cstdint>

namespace kovalt {

struct kovalt_file_reader;
using kovalt_close_reader_function = void(kovalt_file_reader* Reader);
using kovalt_read_at_function = int64_t(kovalt_file_reader* Reader, int64_t Position, int64_t Size,
                                        void* Buffer);

struct kovalt_file_reader {
    const char* SourceFile; // who opened it
    int SourceLine;
    kovalt_close_reader_function* Close;
    kovalt_read_at_function* ReadAt;
    int Handle;
};

// Read access to an existing file (shared reading), or null after reporting the failure. The
// reader remembers the calling source line.
kovalt_file_reader* OpenFileForReading(const char* Path, const char* SourceFile = __builtin_FILE(),
                                       int SourceLine = __builtin_LINE());

// Bytes read (fewer at the end of the file); 0 when the position cannot be reached.
int64_t ReadAt(kovalt_file_reader* Reader, int64_t Position, int64_t Size, void* Buffer);

// Closes and frees; null is ignored.
void CloseFileReader(kovalt_file_reader* Reader);

} // namespace kovalt
