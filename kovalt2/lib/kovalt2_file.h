// A loaded container file: its checked header and sections, the type definitions it stores
// and the native record tree built from them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kovalt2/lib/kovalt2_format.h"
#include "kovalt2/lib/kovalt2_record.h"
#include "kovalt2/lib/kovalt2_records.h"
#include "kovalt2/lib/kovalt2_types.h"

namespace kovalt2 {

// One failed check: the check's name ("crc", "section 2 fix-up 17", ...) and what is wrong.
struct Problem {
    std::string check;
    std::string message;
    std::string Line() const { return check + ": " + message; }
};

struct LoadedSection {
    SectionHeader header;
    // Expanded data, aligned to at least the section's alignment; null when empty or when
    // the section could not be loaded.
    uint8_t* data = nullptr;
    std::vector<FixupEntry> fixups; // sorted by FromOffset
    std::vector<bool> fixupUsed;    // per fix-up: read while loading
    std::vector<MarshallingEntry> marshalling;
    bool loaded = false;
};

// Records of one kind reached from the root.
struct RecordKindCount {
    std::string kind;
    uint64_t records = 0;  // distinct objects or arrays
    uint64_t elements = 0; // objects, counting every array element
};

class RecordStorage;

class File {
public:
    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const FileHeader& Header() const { return header_; }
    uint64_t FileSize() const { return fileSize_; }
    const std::vector<LoadedSection>& Sections() const { return sections_; }

    const TypeDefinition* RootType() const { return rootType_; }
    Record Root() const { return {rootType_, root_}; }
    // True when the file stores the empty type as the root's type; the root was then read
    // as a file_info.
    bool RootTypeWasEmpty() const { return rootTypeWasEmpty_; }
    // The root as a file_info; null when the root's type is not the file_info definition.
    file_info* FileInfo() const { return fileInfo_; }

    // The built-in name a type matches ("bone", "DaK16uC16u", ...), else a description
    // of where the run-time type is stored.
    std::string TypeName(const TypeDefinition* type) const;
    std::vector<RecordKindCount> RecordCounts() const;
    uint64_t StringCount() const { return stringCount_; }
    uint64_t TypeDefinitionCount() const { return storedTypes_.size(); }
    // Where the record (object or array) whose native form starts at `native` is stored;
    // empty for any other address. Strings are read in place: their section is the one
    // whose data holds them.
    std::optional<FileLocation> LocationOf(const void* native) const;

private:
    friend class Loader;

    FileHeader header_;
    uint64_t fileSize_ = 0;
    std::vector<LoadedSection> sections_;
    const TypeDefinition* rootType_ = nullptr;
    void* root_ = nullptr;
    bool rootTypeWasEmpty_ = false;
    file_info* fileInfo_ = nullptr;
    uint64_t stringCount_ = 0;
    std::vector<std::unique_ptr<TypeDefinition>> storedTypes_;
    mutable std::map<const TypeDefinition*, std::string> typeNames_;
    std::map<const TypeDefinition*, RecordKindCount> counts_;
    std::unordered_map<const void*, FileLocation> locations_;
    std::unique_ptr<RecordStorage> storage_;
};

struct LoadResult {
    std::unique_ptr<File> file; // null when any check failed
    std::vector<Problem> problems;
    uint64_t unlistedProblems = 0; // failures beyond the listed ones
    bool unreadable = false;       // the file could not be read at all
    // The header as read, whenever the file begins with the signature (even if refused).
    std::optional<FileHeader> header;

    bool Ok() const { return file != nullptr; }
    // One line naming the first failed check (and how many more there are).
    std::string ErrorText() const;
};

// Reads and checks a whole file; nothing in it is trusted before it is checked.
LoadResult LoadFile(const std::string& path);
LoadResult LoadMemory(const void* bytes, size_t size);

// At most this many problems are listed; the rest are counted.
inline constexpr size_t kMaxListedProblems = 100;

} // namespace kovalt2
