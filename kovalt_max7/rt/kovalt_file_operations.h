#pragma once
// File operations built on the platform writer and reader.

#include "kovalt_max7/rt/posix/posix_kovalt_file_writer.h"

#include <cstdint>

namespace kovalt {

// Copies the whole file at Path to Writer through Buffer. Copied receives the bytes written.
// False when the file cannot be opened or a write fails.
bool CopyFileInto(kovalt_file_writer* Writer, const char* Path, int32_t BufferSize, void* Buffer,
                  int64_t* Copied);

} // namespace kovalt
