/*
 * Loads a container file, adds its own checks to the problems the loader found, and turns the
 * outcome into text and an exit code. An unreadable file ends the run before any check; otherwise
 * each listed problem becomes one line, and the totals are printed when there is none.
 */
#include <cstdio>

#include "kovalt2/cli/kv2_commands.h"
#include "kovalt2/lib/kovalt2_file.h"
#include "kovalt2/lib/kovalt2_vesk.h"

namespace kv2 {

namespace {

std::string Hex(uint32_t v) {
    // Eight padded digits, the prefix and the terminator take 11 of the 16 bytes; 0x2A gives
    // "0x0000002A".
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", v);
    return buffer;
}

} // namespace

int RunVerify(const std::string& path, std::ostream& out, std::ostream& err) {
    kovalt2::LoadResult result = kovalt2::LoadFile(path);
    if (result.unreadable) {
        err << "kv2: " << result.ErrorText() << "\n";
        return 2;
    }
    std::vector<kovalt2::Problem> problems = result.problems;
    // Any tag loads, but every file of ours carries the exporter's.
    if (result.header && result.header->typeTag != kExporterTypeTag) {
        problems.push_back({"type tag", "type tag " + Hex(result.header->typeTag) +
                                            " is not the exporter's " + Hex(kExporterTypeTag)});
    }
    // The texture check walks the root record, so it needs both a loaded file and a root that is a
    // file_info.
    if (result.file && result.file->FileInfo()) {
        kovalt2::CheckVeskTextures(*result.file->FileInfo(), &problems);
    }
    for (const kovalt2::Problem& p : problems) {
        out << p.Line() << "\n";
    }
    if (result.unlistedProblems != 0) {
        out << "(" << result.unlistedProblems << " more problems not listed)\n";
    }
    if (!problems.empty()) {
        return 1;
    }
    uint64_t records = 0;
    for (const kovalt2::RecordKindCount& c : result.file->RecordCounts()) {
        records += c.records;
    }
    out << path << ": ok (" << result.file->Sections().size() << " sections, " << records
        << " records, " << result.file->StringCount() << " strings)\n";
    return 0;
}

} // namespace kv2
