// Builds container file images byte by byte for the reader's tests, from the file layout:
// 88-byte header, 44-byte section headers, then per section its fix-ups (12 bytes each), its
// marshalling entries (16 bytes each) and its data. Each section's data is one run of bytes
// whose part boundaries the test sets; records are padded to the section's alignment.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kovalt2/lib/kovalt2_types.h"

namespace fixture {

using kovalt2::FileLocation;
using kovalt2::MemberKind;

// Little-endian bytes of one record.
class Bytes {
public:
    Bytes& U32(uint32_t v) { return Raw(&v, 4); }
    Bytes& I32(int32_t v) { return Raw(&v, 4); }
    Bytes& U16(uint16_t v) { return Raw(&v, 2); }
    Bytes& U8(uint8_t v) { return Raw(&v, 1); }
    Bytes& F32(float v) { return Raw(&v, 4); }
    Bytes& F32s(std::initializer_list<float> vs) {
        for (float v : vs) {
            F32(v);
        }
        return *this;
    }
    Bytes& Zero(size_t n) {
        data_.insert(data_.end(), n, 0);
        return *this;
    }
    // The identity transform (flags 0).
    Bytes& Identity() { return U32(0).F32s({0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1}); }
    Bytes& Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        data_.insert(data_.end(), b, b + n);
        return *this;
    }
    const std::vector<uint8_t>& Data() const { return data_; }
    size_t Size() const { return data_.size(); }

private:
    std::vector<uint8_t> data_;
};

struct Member {
    MemberKind kind;
    std::string name;
    std::optional<FileLocation> reference; // the referred type definition (or type list)
    int32_t width = 0;
};

class FixtureFile {
public:
    explicit FixtureFile(uint32_t sectionCount = 8);

    void SetAlignment(uint32_t section, uint32_t alignment) {
        sections_[section].alignment = alignment;
    }
    void SetCompression(uint32_t section, uint32_t type) { sections_[section].compression = type; }
    // Part boundaries; by default the whole section is the 32-bit part.
    void SetParts(uint32_t section, uint32_t first16, uint32_t first8);

    // Where the next record of `section` will go.
    uint32_t NextOffset(uint32_t section) const;
    // Appends a record (padded to the alignment) and returns its offset.
    uint32_t Add(uint32_t section, const Bytes& bytes);
    uint32_t AddString(uint32_t section, std::string_view text);
    // A type definition: member records with their names (strings in the same section),
    // closed by an EndMember record. Returns its offset.
    uint32_t AddType(uint32_t section, const std::vector<Member>& members);
    // The stored form of a built-in definition and every type it refers to (once per file).
    FileLocation AddBuiltinType(uint32_t section, const kovalt2::TypeDefinition* type);

    // Overwrites a 32-bit word of a record already added.
    void Patch(uint32_t section, uint32_t offset, uint32_t value);

    void Fixup(uint32_t section, uint32_t from, FileLocation to);
    void Marshalling(uint32_t section, uint32_t count, uint32_t objectOffset, FileLocation type);
    void SetRoot(FileLocation type, FileLocation object) {
        rootType_ = type;
        rootObject_ = object;
    }
    void SetTypeTag(uint32_t tag) { typeTag_ = tag; }

    // The whole file image, with TotalSize and CRC filled in.
    std::vector<uint8_t> Build() const;

private:
    struct Section {
        std::vector<uint8_t> data;
        std::vector<uint32_t> fixups;      // triples
        std::vector<uint32_t> marshalling; // quadruples
        uint32_t alignment = 4;
        uint32_t compression = 0;
        std::optional<std::pair<uint32_t, uint32_t>> parts;
    };
    std::vector<Section> sections_;
    std::vector<std::pair<const kovalt2::TypeDefinition*, FileLocation>> builtins_;
    FileLocation rootType_;
    FileLocation rootObject_;
    uint32_t typeTag_ = 0x80000015;
};

// Rewrites TotalSize and CRC after a test changed bytes after the header.
void Reseal(std::vector<uint8_t>& file);
void PutU32(std::vector<uint8_t>& file, size_t offset, uint32_t value);
uint32_t GetU32(const std::vector<uint8_t>& file, size_t offset);

} // namespace fixture
