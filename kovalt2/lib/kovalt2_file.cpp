/*
 * Answers questions about a loaded File and provides the entry points that load one. LoadFile
 * reads the whole file into a buffer and passes it to LoadMemory, which lets LoadBytes fill a
 * LoadResult. The queries work on what the Loader left in the File, and TypeName also fills a name
 * cache that RecordCounts uses through it.
 */
#include "kovalt2/lib/kovalt2_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "kovalt2/lib/kovalt2_loader.h"
#include "kovalt2/lib/kovalt2_storage.h"

namespace kovalt2 {

File::File() : storage_(std::make_unique<RecordStorage>()) {}
// Defined here because the header only declares RecordStorage, and unique_ptr needs the complete
// type to delete it.
File::~File() = default;

// Tries the built-in name, then the cache, then a structural match against the built-in types. It
// writes typeNames_ without a lock although it is const, so calls on one File must not overlap.
std::string File::TypeName(const TypeDefinition* type) const {
    if (type == nullptr) {
        return "empty type";
    }
    if (!type->builtinName.empty()) {
        return type->builtinName;
    }
    // This runs before the search below so that names found by pairing from the root win over the
    // first built-in type that merely has the same structure.
    if (typeNames_.empty() && rootType_ != nullptr) {
        // Stored definitions reached from a file_info root take the names of the built-in
        // definitions they pair with.
        std::vector<std::pair<const TypeDefinition*, const TypeDefinition*>> pairs;
        TypesMatch(rootType_, BuiltinType("file_info"), &pairs);
        for (const auto& [stored, builtin] : pairs) {
            typeNames_.emplace(stored, builtin->builtinName);
        }
    }
    auto it = typeNames_.find(type);
    if (it != typeNames_.end()) {
        return it->second;
    }
    std::string name;
    if (type->members.empty()) {
        name = "empty type";
    } else {
        for (const TypeDefinition* builtin : BuiltinTypes()) {
            if (TypesMatch(type, builtin)) {
                name = builtin->builtinName;
                break;
            }
        }
    }
    if (name.empty()) {
        name = "run-time type at " + std::to_string(type->location.section) + ":" +
               std::to_string(type->location.offset);
    }
    typeNames_.emplace(type, name);
    return name;
}

// Counts are kept per definition, so definitions that share a name are added together here. The
// map also puts the result in name order.
std::vector<RecordKindCount> File::RecordCounts() const {
    std::map<std::string, RecordKindCount> byName;
    for (const auto& [type, count] : counts_) {
        RecordKindCount& c = byName[TypeName(type)];
        c.records += count.records;
        c.elements += count.elements;
    }
    std::vector<RecordKindCount> out;
    for (auto& [name, count] : byName) {
        out.push_back({name, count.records, count.elements});
    }
    return out;
}

std::optional<FileLocation> File::LocationOf(const void* native) const {
    auto it = locations_.find(native);
    if (it != locations_.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::string LoadResult::ErrorText() const {
    if (problems.empty()) {
        return file ? "" : "the file could not be loaded";
    }
    std::string text = problems.front().Line();
    // The first problem is already in the text, hence the - 1: with 100 listed and 5 unlisted
    // problems the line ends in "104 more problems".
    const uint64_t more = problems.size() - 1 + unlistedProblems;
    if (more != 0) {
        text += " (and " + std::to_string(more) + " more problem" + (more == 1 ? ")" : "s)");
    }
    return text;
}

LoadResult LoadMemory(const void* bytes, size_t size) {
    LoadResult result;
    LoadBytes(static_cast<const uint8_t*>(bytes), size, result);
    return result;
}

namespace {

// Read rather than mapped: a file cut short by another process while it is read must give
// an error, not a bus error.
bool ReadWholeFile(const std::string& path, std::unique_ptr<uint8_t[]>& out, size_t& outSize,
                   std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Checked before fopen, since opening a pipe for reading can block until something writes to
    // it.
    if (!S_ISREG(info.st_mode)) {
        error = "it is not a regular file";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (!ok) {
        error = "it is not a regular file";
        std::fclose(f);
        return false;
    }
    try {
        // The extra byte keeps the buffer nonempty for an empty file and is not counted in
        // outSize.
        out = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size) + 1);
        outSize = static_cast<size_t>(size);
    } catch (const std::bad_alloc&) {
        error = "out of memory for " + std::to_string(size) + " bytes";
        std::fclose(f);
        return false;
    }
    const size_t got = size ? std::fread(out.get(), 1, outSize, f) : 0;
    if (got != outSize) {
        // A short read without a stream error means the end came before the measured size. The
        // reason is taken before fclose, which may change errno.
        error = std::ferror(f) ? std::strerror(errno) : "the file shrank while it was read";
        std::fclose(f);
        return false;
    }
    std::fclose(f);
    return true;
}

} // namespace

LoadResult LoadFile(const std::string& path) {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    std::string error;
    if (!ReadWholeFile(path, bytes, size, error)) {
        LoadResult result;
        result.unreadable = true;
        result.problems.push_back({"open", "cannot read " + path + ": " + error});
        return result;
    }
    // The buffer is freed when this function returns, so a File must not keep pointers into it.
    return LoadMemory(bytes.get(), size);
}

} // namespace kovalt2
