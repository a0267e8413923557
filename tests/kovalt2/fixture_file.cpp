/*
 * Collects records, fix-ups and marshalling entries per section and turns them into one file
 * image. Adding a record returns its offset within the section, and those offsets are what Fixup,
 * Marshalling, Patch and SetRoot take. Build then places the sections one after another, converts
 * their starts to file positions and has Reseal fill in the size and CRC. A test that changes the
 * finished image beyond the header calls Reseal again if the CRC should still match.
 */
#include "tests/kovalt2/fixture_file.h"

#include <stdexcept>

#include "kovalt2/lib/kovalt2_format.h"

namespace fixture {

FixtureFile::FixtureFile(uint32_t sectionCount) : sections_(sectionCount) {}

void FixtureFile::SetParts(uint32_t section, uint32_t first16, uint32_t first8) {
    sections_[section].parts = {first16, first8};
}

uint32_t FixtureFile::NextOffset(uint32_t section) const {
    return static_cast<uint32_t>(sections_[section].data.size());
}

uint32_t FixtureFile::Add(uint32_t section, const Bytes& bytes) {
    Section& s = sections_[section];
    const uint32_t at = NextOffset(section);
    s.data.insert(s.data.end(), bytes.Data().begin(), bytes.Data().end());
    // Padding follows the record, so the next one starts aligned: 5 bytes at alignment 4 take up
    // 8. An alignment set later does not move records already added, so it belongs before the
    // first Add.
    while (s.data.size() % s.alignment != 0) {
        s.data.push_back(0);
    }
    return at;
}

uint32_t FixtureFile::AddString(uint32_t section, std::string_view text) {
    Bytes b;
    b.Raw(text.data(), text.size()).U8(0);
    return Add(section, b);
}

uint32_t FixtureFile::AddType(uint32_t section, const std::vector<Member>& members) {
    Bytes b;
    for (const Member& m : members) {
        // A member record is 32 bytes: kind at 0, name at 4, reference at 8, array width at 12,
        // then 16 zero bytes. Name and reference are filled by fix-ups.
        b.I32(static_cast<int32_t>(m.kind)).U32(0).U32(0).I32(m.width).Zero(16);
    }
    b.Zero(32);
    // All records go in as one block before any name. The names land in the same section, and one
    // between two records would break the 32-byte step.
    const uint32_t at = Add(section, b);
    for (size_t i = 0; i < members.size(); ++i) {
        const uint32_t record = at + 32 * static_cast<uint32_t>(i);
        Fixup(section, record + 4, {section, AddString(section, members[i].name)});
        if (members[i].reference) {
            Fixup(section, record + 8, *members[i].reference);
        }
    }
    return at;
}

FileLocation FixtureFile::AddBuiltinType(uint32_t section, const kovalt2::TypeDefinition* type) {
    // Definitions are matched by address, so a type reached by several routes is stored once.
    for (const auto& [t, at] : builtins_) {
        if (t == type) {
            return at;
        }
    }
    // Reserve the location first so that definitions referring to themselves resolve.
    const FileLocation at{section, NextOffset(section)};
    // Registering before the members are visited also ends the recursion: a type that leads back
    // to itself finds this entry.
    builtins_.emplace_back(type, at);
    Bytes b;
    b.Zero(32 * (type->members.size() + 1));
    Add(section, b);
    for (size_t i = 0; i < type->members.size(); ++i) {
        const kovalt2::MemberDefinition& m = type->members[i];
        const uint32_t record = at.offset + 32 * static_cast<uint32_t>(i);
        int32_t kind = static_cast<int32_t>(m.kind);
        // The section is indexed anew for each write, because adding names and nested types can
        // move its data to new memory.
        std::memcpy(&sections_[section].data[record], &kind, 4);
        std::memcpy(&sections_[section].data[record + 12], &m.arrayWidth, 4);
        Fixup(section, record + 4, {section, AddString(section, m.name)});
        if (m.referenceType != nullptr) {
            Fixup(section, record + 8, AddBuiltinType(section, m.referenceType));
        }
    }
    return at;
}

void FixtureFile::Patch(uint32_t section, uint32_t offset, uint32_t value) {
    PutU32(sections_[section].data, offset, value);
}

void FixtureFile::Fixup(uint32_t section, uint32_t from, FileLocation to) {
    // Three words per fix-up: the offset to fill in, then the target's section and offset. Build
    // divides the word count by 3 to get the number of entries.
    sections_[section].fixups.insert(sections_[section].fixups.end(),
                                     {from, to.section, to.offset});
}

void FixtureFile::Marshalling(uint32_t section, uint32_t count, uint32_t objectOffset,
                              FileLocation type) {
    sections_[section].marshalling.insert(sections_[section].marshalling.end(),
                                          {count, objectOffset, type.section, type.offset});
}

void PutU32(std::vector<uint8_t>& file, size_t offset, uint32_t value) {
    // Throwing makes a wrong offset in a test fail at once instead of overwriting memory.
    if (offset + 4 > file.size()) {
        throw std::out_of_range("PutU32 past the end of the file");
    }
    std::memcpy(&file[offset], &value, 4);
}

uint32_t GetU32(const std::vector<uint8_t>& file, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, &file.at(offset), 4);
    return v;
}

std::vector<uint8_t> FixtureFile::Build() const {
    const uint32_t count = static_cast<uint32_t>(sections_.size());
    // With the default 8 sections this is 88 + 44 * 8 = 440, which is where the first section's
    // tables begin.
    const uint32_t headerSize = 88 + 44 * count;
    std::vector<uint8_t> out(headerSize, 0);
    std::memcpy(out.data(), kovalt2::kSignature, 16);
    PutU32(out, 16, headerSize);
    PutU32(out, 32, 6);
    PutU32(out, 44, 56);
    PutU32(out, 48, count);
    PutU32(out, 52, rootType_.section);
    PutU32(out, 56, rootType_.offset);
    PutU32(out, 60, rootObject_.section);
    PutU32(out, 64, rootObject_.offset);
    PutU32(out, 68, typeTag_);
    for (uint32_t i = 0; i < count; ++i) {
        const Section& s = sections_[i];
        const uint32_t size = static_cast<uint32_t>(s.data.size());
        const size_t h = 88 + 44 * i;
        // Each start is the image's size just before the part is appended. With 8 sections and two
        // fix-ups in the first, its fix-ups start at 440 and its marshalling entries at 440 + 24 =
        // 464.
        const uint32_t fixupOffset = static_cast<uint32_t>(out.size());
        for (uint32_t v : s.fixups) {
            out.insert(out.end(), 4, 0);
            PutU32(out, out.size() - 4, v);
        }
        const uint32_t marshallingOffset = static_cast<uint32_t>(out.size());
        for (uint32_t v : s.marshalling) {
            out.insert(out.end(), 4, 0);
            PutU32(out, out.size() - 4, v);
        }
        const uint32_t dataOffset = static_cast<uint32_t>(out.size());
        out.insert(out.end(), s.data.begin(), s.data.end());
        // Without SetParts both boundaries equal the section size, so the 16-bit and 8-bit parts
        // are empty.
        const auto parts = s.parts.value_or(std::pair<uint32_t, uint32_t>{size, size});
        // The order is the file's field order, eleven words making up the 44-byte header. The
        // compression type is only recorded here; the data is written as it was added.
        const uint32_t fields[11] = {s.compression,
                                     dataOffset,
                                     size,
                                     size,
                                     s.alignment,
                                     parts.first,
                                     parts.second,
                                     fixupOffset,
                                     static_cast<uint32_t>(s.fixups.size() / 3),
                                     marshallingOffset,
                                     static_cast<uint32_t>(s.marshalling.size() / 4)};
        for (int k = 0; k < 11; ++k) {
            PutU32(out, h + 4 * k, fields[k]);
        }
    }
    // Has to come last, since the CRC also covers the section headers and tables written above.
    Reseal(out);
    return out;
}

void Reseal(std::vector<uint8_t>& file) {
    // An image too short to hold the header is left as it is.
    if (file.size() < 88) {
        return;
    }
    PutU32(file, 36, static_cast<uint32_t>(file.size()));
    // Only bytes from 88 on are summed. The size and the CRC itself lie before that, so writing
    // them does not change the result.
    PutU32(file, 40, kovalt2::Crc32(file.data() + 88, file.size() - 88));
}

} // namespace fixture
