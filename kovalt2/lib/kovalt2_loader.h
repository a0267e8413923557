// The loader: checks a file's bytes and builds a File from them. Used through LoadFile and
// LoadMemory (kovalt2_file.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kovalt2/lib/kovalt2_file.h"

namespace kovalt2 {

// Checks `bytes` and fills `result`: the file when every check passed, else the problems.
void LoadBytes(const uint8_t* bytes, size_t size, LoadResult& result);

} // namespace kovalt2
