// The kv2 commands. Each returns the process exit code.
#pragma once

#include <ostream>
#include <string>

namespace kv2 {

// 0 shown, 1 the file failed a check, 2 the file cannot be read.
int RunInfo(const std::string& path, std::ostream& out, std::ostream& err);
int RunInfoJson(const std::string& path, std::ostream& out, std::ostream& err);
int RunDump(const std::string& path, bool json, std::ostream& out, std::ostream& err);
// One record or member, reached from the root by member names and element indices
// ("Meshes/0/PrimaryVertexData"); 2 as well when the path leads nowhere.
int RunDumpPath(const std::string& path, const std::string& recordPath, bool json,
                std::ostream& out, std::ostream& err);
// 0 every check passed, 1 one line per failure, 2 the file cannot be read.
int RunVerify(const std::string& path, std::ostream& out, std::ostream& err);
// 0 written, 1 the file failed a check or could not be converted or written, 2 bad output
// name or unreadable input. `model` -1 converts every model, `animation` -1 every animation.
int RunToGltf(const std::string& path, const std::string& outPath, int model, int animation,
              std::ostream& out, std::ostream& err);

// The tag that the exporter gives its files.
inline constexpr uint32_t kExporterTypeTag = 0x80000015;

} // namespace kv2
