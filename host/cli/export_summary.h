// The summary line of an export: what the written file holds, read back with the reader of its
// format (kovalt2 for .kv2, the MDB reader for .mdb); other formats give their size only.
#pragma once

#include <string>

// "41236 bytes, 2 meshes, 1200 vertices, 2000 triangles, 31 bones, 1 texture, 2 animations",
// "9120 bytes, 3 packets (HOOK 1, RIGD 1, WALK 1), 48 vertices, 40 triangles"; when the file
// cannot be read back the text says so ("... bytes, unreadable: why").
std::string WrittenFileSummary(const std::string& path);
