/*
 * Turns the bytes of a container file into a File with native records. LoadBytes runs one Loader,
 * which checks the header and CRC, reads the sections with their fix-ups, and then transcribes the
 * records reached from the root. Pointers are resolved through the sorted fix-up lists rather than
 * from the bytes in their slots, so those lists must be complete before types or records are read.
 * Failures are gathered in the result instead of thrown, and the File is handed over only when
 * there are none. Types and records are cached by location, which lets shared and cyclic
 * references end.
 */
#include "kovalt2/lib/kovalt2_loader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "kovalt2/lib/kovalt2_section_decoder.h"
#include "kovalt2/lib/kovalt2_storage.h"
#include "kovalt2/lib/kovalt2_types.h"

namespace kovalt2 {

namespace {

std::string Loc(FileLocation l) {
    return std::to_string(l.section) + ":" + std::to_string(l.offset);
}

// The text is 10 characters and a terminator, which fits the 16-byte buffer.
std::string Hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", v);
    return buffer;
}

// Subtracting 1 flips the lowest set bit and those below it: 64 & 63 is 0, but 48 & 47 leaves 32.
// Zero is refused separately, which also lets AlignedInSection divide by the value.
bool IsPowerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// The type is part of the key because the same stored bytes can be read under two types, each with
// its own native layout.
struct ObjectKey {
    uint32_t section;
    uint32_t offset;
    const TypeDefinition* type;
    bool operator==(const ObjectKey&) const = default;
};

// A native form already made for a key, with the number of elements it holds; it can serve a later
// request for that many or fewer.
struct NativeCopy {
    void* native;
    uint64_t count;
};

// Section and offset fill separate halves of the 64-bit value, then the type's address is mixed
// in. A collision costs only time, since operator== decides.
struct ObjectKeyHash {
    size_t operator()(const ObjectKey& k) const {
        uint64_t h = (uint64_t(k.section) << 32 | k.offset) * 0x9E3779B97F4A7C15ull;
        h ^= reinterpret_cast<uintptr_t>(k.type) + 0x7F4A7C15 + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

// Gives each location its own key: 2:16 becomes 0x0000000200000010. Both types_ and seenStrings_
// are keyed this way.
uint64_t LocationKey(FileLocation l) {
    return uint64_t(l.section) << 32 | l.offset;
}

// Names the check that is running; the text is built only when a check fails.
struct Where {
    // The constructors are implicit so that a check can be named by a plain literal. The label is
    // only viewed, so the string behind it must outlive the Where.
    Where(std::string_view l) : label(l) {}
    Where(const char* l) : label(l) {}
    Where(const std::string& l) : label(l) {}
    Where(const MemberDefinition* m, uint32_t s, uint64_t o) : member(m), section(s), offset(o) {}

    std::string_view label;                   // used when no member is given
    const MemberDefinition* member = nullptr; // a record member being read
    uint32_t section = 0;
    uint64_t offset = 0;

    std::string Text() const {
        if (member == nullptr) {
            return std::string(label);
        }
        return "record member \"" + member->name + "\" at " + std::to_string(section) + ":" +
               std::to_string(offset);
    }
};

} // namespace

// Holds the state of a single load. Run moves file_ into the result on success, so a Loader is
// used once.
class Loader {
public:
    // The input bytes are borrowed, not copied, and must stay valid until Run returns.
    Loader(const uint8_t* bytes, size_t size, LoadResult& result)
        : bytes_(bytes), size_(size), result_(result), file_(std::make_unique<File>()) {}

    // CheckHeader has to come first: the later steps rely on a header of at least 88 bytes and on
    // a section table that lies inside the file.
    void Run() {
        file_->fileSize_ = size_;
        if (!CheckHeader()) {
            return;
        }
        // Past a CRC mismatch only the tables are checked: the stored data is known to be
        // damaged, and expanding it would only cost time and memory to report the same.
        const bool intact = CheckCrc();
        ReadSections(intact);
        if (intact) {
            ReadRoot();
        }
        // One recorded problem is enough to refuse the file, even where reading went on after it.
        // The partly built File then goes away with the loader.
        if (result_.problems.empty()) {
            result_.file = std::move(file_);
        }
    }

private:
    // ---- problems ----

    void Fail(const Where& where, std::string message) { Record(where.Text(), std::move(message)); }

    // The first 100 problems are stored in the order they were found; from the 101st on only the
    // counter moves, which bounds the memory that a badly damaged file can take for messages.
    void Record(std::string check, std::string message) {
        if (result_.problems.size() < kMaxListedProblems) {
            result_.problems.push_back({std::move(check), std::move(message)});
        } else {
            ++result_.unlistedProblems;
        }
    }

    // ---- header ----

    bool CheckHeader() {
        // The signature comparison and ParseFileHeader both read from the start of the bytes, so
        // the length is settled before either runs.
        if (size_ < kFixedHeaderSize) {
            Fail("header", "the file is " + std::to_string(size_) +
                               " bytes long, shorter than the 88-byte header");
            return false;
        }
        if (std::memcmp(bytes_, kSignature, sizeof kSignature) != 0) {
            Fail("signature", "the file does not begin with the container file signature");
            return false;
        }
        FileHeader& h = file_->header_;
        h = ParseFileHeader(bytes_);
        // Stored before the checks below, so that a refused file still shows its header to the
        // caller.
        result_.header = h;
        bool ok = true;
        if (h.headerFormat != 0) {
            Fail("header format", "header format " + std::to_string(h.headerFormat) +
                                      " is not supported (only 0, little-endian)");
            ok = false;
        }
        if (h.formatVersion != kFormatVersion) {
            Fail("format version", "format version " + std::to_string(h.formatVersion) +
                                       " is not supported (only 6)");
            ok = false;
        }
        if (h.sectionTableOffset != kSectionTableOffset) {
            Fail("section table offset", "section table offset " +
                                             std::to_string(h.sectionTableOffset) +
                                             " is not 56 (a table right after the header)");
            ok = false;
        }
        // Computed in 64 bits so that a huge section count cannot wrap to a matching size. Eight
        // sections give 88 + 44 * 8 = 440 bytes.
        const uint64_t expectedHeader =
            kFixedHeaderSize + uint64_t(kSectionHeaderSize) * h.sectionCount;
        if (h.headerSize != expectedHeader) {
            Fail("header size", "header size " + std::to_string(h.headerSize) + " does not match " +
                                    std::to_string(h.sectionCount) + " sections (" +
                                    std::to_string(expectedHeader) + " bytes)");
            ok = false;
        } else if (expectedHeader > size_) {
            // Passing this test puts the whole section table inside the file; ReadSections parses
            // it without testing the bounds again.
            Fail("header size", "the section table of " + std::to_string(h.sectionCount) +
                                    " sections runs past the end of the " + std::to_string(size_) +
                                    "-byte file");
            ok = false;
        }
        // These words do not clear ok, since the tables can still be read without them. The
        // recorded problem refuses the file all the same, and further checks can add to the list.
        // The total size below is treated alike.
        if (h.reserved[0] != 0 || h.reserved[1] != 0 || h.extraTags[0] != 0 ||
            h.extraTags[1] != 0 || h.extraTags[2] != 0 || h.extraTags[3] != 0) {
            Fail("reserved header words",
                 "the reserved words and extra tags of the header are not 0");
        }
        if (h.totalSize != size_) {
            Fail("total size", "the header gives a total size of " + std::to_string(h.totalSize) +
                                   " bytes but the file is " + std::to_string(size_) + " bytes");
        }
        return ok;
    }

    bool CheckCrc() {
        // The subtraction cannot wrap, because CheckHeader has already refused files shorter than
        // the fixed header.
        const uint32_t crc = Crc32(bytes_ + kFixedHeaderSize, size_ - kFixedHeaderSize);
        if (crc != file_->header_.crc) {
            Fail("crc", "stored CRC " + Hex(file_->header_.crc) + " does not match " + Hex(crc) +
                            " computed over bytes 88 to the end");
            return false;
        }
        return true;
    }

    // ---- sections ----

    bool InFile(uint64_t offset, uint64_t length) const {
        // Callers widen their products to 64 bits, so the sum does not wrap. An empty range needs
        // a valid offset too: with a 440-byte header and a 1000-byte file, offset 1000 with length
        // 0 passes, while offset 0 does not.
        return offset >= file_->header_.headerSize && offset + length <= size_;
    }

    // Runs through every check without stopping early, so that one load reports all that is wrong
    // with a header. The result decides whether ReadSections goes on to use the section's data and
    // tables.
    bool CheckSectionHeader(uint32_t index, const SectionHeader& s) {
        const std::string check = "section " + std::to_string(index);
        bool ok = true;
        if (s.compression > 2) {
            Fail(check + " compression",
                 "Unrecognized compression type " + std::to_string(s.compression));
            ok = false;
        }
        if (!IsPowerOfTwo(s.alignment) || s.alignment > kMaxAlignment) {
            Fail(check + " alignment", "alignment " + std::to_string(s.alignment) +
                                           " is not a power of two from 1 to 65536");
            ok = false;
        }
        if (!InFile(s.dataOffset, s.dataSize)) {
            Fail(check + " data", std::to_string(s.dataSize) + " bytes of data at offset " +
                                      std::to_string(s.dataOffset) +
                                      " lie outside the file after its header");
            ok = false;
        }
        if (s.compression == 0 && s.dataSize != s.expandedSize) {
            Fail(check + " data", "uncompressed data of " + std::to_string(s.dataSize) +
                                      " bytes does not match the expanded size " +
                                      std::to_string(s.expandedSize));
            ok = false;
        }
        // The two offsets split the expanded data into three parts, any of which may be empty.
        // Offsets 60 and 80 in 100 bytes give parts of 60, 20 and 20; keeping them in order means
        // that no part gets a negative length.
        if (s.first16BitOffset > s.first8BitOffset || s.first8BitOffset > s.expandedSize) {
            Fail(check + " parts", "part offsets " + std::to_string(s.first16BitOffset) + " and " +
                                       std::to_string(s.first8BitOffset) +
                                       " do not fit an expanded size of " +
                                       std::to_string(s.expandedSize));
            ok = false;
        }
        if (!InFile(s.fixupOffset, uint64_t(kFixupEntrySize) * s.fixupCount)) {
            Fail(check + " fix-up table", std::to_string(s.fixupCount) + " fix-ups at offset " +
                                              std::to_string(s.fixupOffset) +
                                              " lie outside the file after its header");
            ok = false;
        }
        if (!InFile(s.marshallingOffset, uint64_t(kMarshallingEntrySize) * s.marshallingCount)) {
            Fail(check + " marshalling table", std::to_string(s.marshallingCount) +
                                                   " marshalling entries at offset " +
                                                   std::to_string(s.marshallingOffset) +
                                                   " lie outside the file after its header");
            ok = false;
        }
        return ok;
    }

    // Leaves loaded false after a failure, which makes Usable hide the section from later reads.
    // It expects a header that passed CheckSectionHeader, since the data range is not tested
    // again.
    void ExpandData(uint32_t index, LoadedSection& section) {
        const SectionHeader& s = section.header;
        if (s.expandedSize == 0) {
            // An empty section stores nothing, whatever its compression.
            if (s.dataSize != 0) {
                Fail("section " + std::to_string(index) + " data",
                     std::to_string(s.dataSize) + " bytes stored for an empty section");
                return;
            }
            // The data pointer stays null here, yet the section counts as loaded, so a reference
            // of zero length into it still resolves.
            section.loaded = true;
            return;
        }
        // The memory grows as the stream expands: a header that claims more than its stream
        // holds costs only what the stream really produces.
        section_output expanded(s.expandedSize, s.alignment);
        std::string error;
        if (!ExpandSection(s.compression, bytes_ + s.dataOffset, s.dataSize, expanded,
                           s.expandedSize, s.first16BitOffset, s.first8BitOffset, error)) {
            Fail("section " + std::to_string(index) + " data", error);
            return;
        }
        // Release gives up the block, so the local output frees nothing when it goes out of scope;
        // the file's storage takes the pointer, and section.data refers to the same memory.
        section.data = file_->storage_->AdoptSection(expanded.Release());
        section.loaded = true;
    }

    // Works in separate passes because sections refer to one another. Fix-ups are checked against
    // the size and alignment of their target section, so all headers come first. Marshalling
    // entries name types that may lie in any section and are read through fix-ups, so all fix-ups
    // come before them.
    void ReadSections(bool expand) {
        const FileHeader& h = file_->header_;
        file_->sections_.resize(h.sectionCount);
        std::vector<bool> headerOk(h.sectionCount);
        for (uint32_t i = 0; i < h.sectionCount; ++i) {
            LoadedSection& section = file_->sections_[i];
            section.header = ParseSectionHeader(bytes_ + kFixedHeaderSize + kSectionHeaderSize * i);
            headerOk[i] = CheckSectionHeader(i, section.header);
            // Headers that failed their check are counted as well; the sum sets the limit in
            // NativeBudget.
            totalExpanded_ += section.header.expandedSize;
        }
        for (uint32_t i = 0; i < h.sectionCount; ++i) {
            // After a CRC mismatch expand is false: headers and fix-up tables are still checked,
            // but no data is expanded.
            if (headerOk[i] && expand) {
                ExpandData(i, file_->sections_[i]);
            }
        }
        for (uint32_t i = 0; i < h.sectionCount; ++i) {
            if (headerOk[i]) {
                ReadFixups(i, file_->sections_[i]);
            }
        }
        for (uint32_t i = 0; i < h.sectionCount; ++i) {
            if (headerOk[i] && expand) {
                ReadMarshalling(i, file_->sections_[i]);
            }
        }
    }

    // Every record starts at a multiple of its section's alignment (both parts before the
    // byte part are padded to it too).
    bool AlignedInSection(FileLocation l) const {
        // The section index must already be known to exist. The power-of-two test comes first
        // because the header may have been refused, and an alignment of 0 would otherwise be a
        // division by zero.
        const uint32_t alignment = file_->sections_[l.section].header.alignment;
        return IsPowerOfTwo(alignment) && l.offset % alignment == 0;
    }

    uint32_t ExpandedSizeOf(uint32_t section) const {
        return file_->sections_[section].header.expandedSize;
    }

    // Keeps the entries that pass, sorts them by slot and looks for contradictions. Targets are
    // tested against header values only, so this works whether or not any data was expanded.
    void ReadFixups(uint32_t index, LoadedSection& section) {
        const SectionHeader& s = section.header;
        const uint32_t sectionCount = file_->header_.sectionCount;
        section.fixups.reserve(s.fixupCount);
        bool ok = true;
        for (uint32_t j = 0; j < s.fixupCount; ++j) {
            FixupEntry f = ParseFixup(bytes_ + s.fixupOffset + uint64_t(kFixupEntrySize) * j);
            const std::string check =
                "section " + std::to_string(index) + " fix-up " + std::to_string(j);
            // A stored pointer takes 4 bytes, so in a section of 100 bytes the last slot that fits
            // starts at 96. The sum is widened to keep an offset near 4 GB from wrapping.
            if (uint64_t(f.fromOffset) + 4 > s.expandedSize) {
                Fail(check, "pointer slot at " + std::to_string(f.fromOffset) +
                                " lies outside the section's " + std::to_string(s.expandedSize) +
                                " bytes");
                ok = false;
            } else if (f.toSection >= sectionCount) {
                Fail(check, "target section " + std::to_string(f.toSection) +
                                " does not exist (the file has " + std::to_string(sectionCount) +
                                ")");
                ok = false;
            } else if (f.toOffset > ExpandedSizeOf(f.toSection)) {
                // An offset equal to the expanded size is still accepted, which suits a target of
                // zero length. InSection tests the real length once something is read there.
                Fail(check, "target offset " + std::to_string(f.toOffset) +
                                " lies outside section " + std::to_string(f.toSection) + " (" +
                                std::to_string(ExpandedSizeOf(f.toSection)) + " bytes)");
                ok = false;
            } else if (!AlignedInSection({f.toSection, f.toOffset})) {
                Fail(check,
                     "target " + Loc({f.toSection, f.toOffset}) +
                         " is not at a record start (a multiple of the section's alignment)");
                ok = false;
            } else {
                section.fixups.push_back(f);
            }
        }
        // Runs parallel to fixups by position. All flags are equal now, so the sort below does no
        // harm, but the order must stay fixed once FixupAt begins to set them.
        section.fixupUsed.assign(section.fixups.size(), false);
        // FixupAt finds slots by binary search and needs this order.
        std::stable_sort(
            section.fixups.begin(), section.fixups.end(),
            [](const FixupEntry& a, const FixupEntry& b) { return a.fromOffset < b.fromOffset; });
        // Sorting has put entries for one slot side by side, so comparing neighbours finds any
        // disagreement among them. Entries that repeat the same target pass.
        for (size_t j = 1; j < section.fixups.size(); ++j) {
            const FixupEntry& a = section.fixups[j - 1];
            const FixupEntry& b = section.fixups[j];
            if (a.fromOffset == b.fromOffset &&
                (a.toSection != b.toSection || a.toOffset != b.toOffset)) {
                Fail("section " + std::to_string(index) + " fix-ups",
                     "the pointer slot at " + std::to_string(a.fromOffset) +
                         " is fixed up to two different targets");
                ok = false;
            }
        }
        // Takes the section out of use even though its data may have expanded well; with entries
        // missing, a real pointer would be taken for null.
        if (!ok) {
            section.loaded = false;
        }
    }

    // Checks that each entry's type can be read and that its records fit, and keeps those that
    // pass. Reading a type here also caches it in types_ and marks its fix-ups as used, so a type
    // named only by a marshalling entry does not count as unreached later.
    void ReadMarshalling(uint32_t index, LoadedSection& section) {
        const SectionHeader& s = section.header;
        section.marshalling.reserve(s.marshallingCount);
        for (uint32_t j = 0; j < s.marshallingCount; ++j) {
            MarshallingEntry m = ParseMarshalling(bytes_ + s.marshallingOffset +
                                                  uint64_t(kMarshallingEntrySize) * j);
            const std::string check =
                "section " + std::to_string(index) + " marshalling entry " + std::to_string(j);
            const TypeDefinition* type = TypeAt(m.type, Where(check));
            if (type == nullptr) {
                continue;
            }
            // The end is worked out in 64 bits: 10 records of 24 bytes at offset 100 need 340
            // bytes of expanded data.
            if (uint64_t(m.objectOffset) + uint64_t(m.count) * type->fileSize > s.expandedSize) {
                Fail(check, std::to_string(m.count) + " records of " +
                                std::to_string(type->fileSize) + " bytes at " +
                                std::to_string(m.objectOffset) +
                                " run past the end of the section (" +
                                std::to_string(s.expandedSize) + " bytes)");
                continue;
            }
            section.marshalling.push_back(m);
        }
    }

    // ---- raw access ----

    const LoadedSection* Usable(uint32_t section) const {
        // Covers a section index past the table as well as a section that failed to load, so
        // callers need one null test for both.
        if (section >= file_->sections_.size() || !file_->sections_[section].loaded) {
            return nullptr;
        }
        return &file_->sections_[section];
    }

    // Gives the target of the pointer slot, or nothing when no fix-up names it, which is how a
    // null pointer is stored. The slot's own bytes are not looked at. Each hit also sets the used
    // flag that CheckEveryFixupReached reads at the end.
    std::optional<FileLocation> FixupAt(uint32_t section, uint64_t slot) {
        const LoadedSection* s = Usable(section);
        // A slot beyond 32 bits has to be refused before the cast below, which would cut it down
        // to some other slot.
        if (s == nullptr || slot > UINT32_MAX) {
            return std::nullopt;
        }
        auto it =
            std::lower_bound(s->fixups.begin(), s->fixups.end(), uint32_t(slot),
                             [](const FixupEntry& f, uint32_t v) { return f.fromOffset < v; });
        if (it == s->fixups.end() || it->fromOffset != slot) {
            return std::nullopt;
        }
        file_->sections_[section].fixupUsed[it - s->fixups.begin()] = true;
        return FileLocation{it->toSection, it->toOffset};
    }

    // True when `length` bytes at `offset` of a loaded section exist; else a problem.
    bool InSection(FileLocation l, uint64_t length, const Where& check, const char* what) {
        const LoadedSection* s = Usable(l.section);
        if (s == nullptr) {
            Fail(check, what + (" at " + Loc(l)) + " is in a section that " +
                            (l.section < file_->sections_.size() ? "could not be loaded"
                                                                 : "does not exist"));
            return false;
        }
        // Widened so that offset plus length cannot wrap. A length of 0 passes up to and including
        // the end of the section.
        if (uint64_t(l.offset) + length > s->header.expandedSize) {
            Fail(check, what + (" at " + Loc(l)) + " (" + std::to_string(length) +
                            " bytes) runs past the end of its section (" +
                            std::to_string(s->header.expandedSize) + " bytes)");
            return false;
        }
        return true;
    }

    // Does no checking: InSection must have accepted the location first, or the section may be
    // missing or its data null.
    const uint8_t* At(FileLocation l) const { return file_->sections_[l.section].data + l.offset; }

    // Under the same rule as At, the 4 bytes must already be known to lie inside the section.
    int32_t ReadInt(uint32_t section, uint64_t offset) const {
        return ReadI32(file_->sections_[section].data + offset);
    }

    // A zero-terminated string inside its section, or null after a problem.
    const char* StringAt(FileLocation l, const Where& check) {
        // The length is not known yet, so only the start is tested here; the search for the
        // terminator below covers the rest.
        if (!InSection(l, 0, check, "a string")) {
            return nullptr;
        }
        const LoadedSection& s = file_->sections_[l.section];
        const size_t room = s.header.expandedSize - l.offset;
        const uint8_t* p = At(l);
        // The test for no room comes first because the data pointer is null in an empty section.
        // The search stops at the section's end, so an unterminated string is never read past it.
        if (room == 0 || std::memchr(p, 0, room) == nullptr) {
            Fail(check, "the string at " + Loc(l) + " is not terminated inside its section");
            return nullptr;
        }
        // A string that several records share is counted once, by its location.
        if (seenStrings_.insert(LocationKey(l)).second) {
            ++file_->stringCount_;
        }
        // The string is not copied: the pointer leads into the section's data and is valid only as
        // long as that memory.
        return reinterpret_cast<const char*>(p);
    }

    // ---- type definitions ----

    TypeDefinition* TypeSlot(FileLocation l, std::vector<TypeDefinition*>& created) {
        // Registers a definition before its members are read, so a type that refers to itself,
        // directly or through others, finds this entry instead of being read forever. New types
        // are added to created, which is the list of reading TypeAt still has to do.
        auto it = types_.find(LocationKey(l));
        if (it != types_.end()) {
            return it->second; // may be null: known to be bad
        }
        // Each definition has its own allocation, so the raw pointers held by types_ and by
        // members stay valid while the vector grows.
        file_->storedTypes_.push_back(std::make_unique<TypeDefinition>());
        TypeDefinition* t = file_->storedTypes_.back().get();
        t->stored = true;
        t->location = l;
        types_[LocationKey(l)] = t;
        created.push_back(t);
        return t;
    }

    bool ReadTypeList(FileLocation l, MemberDefinition& m, std::vector<TypeDefinition*>& created,
                      const Where& check) {
        for (uint64_t j = 0;; ++j) {
            const uint64_t slot = l.offset + 4 * j;
            // A slot beyond 4 GB is clamped to UINT32_MAX; with the 4 bytes added it passes any
            // section's end, so InSection refuses it. The bounds test also ends the loop when a
            // list has no null entry.
            if (!InSection({l.section, uint32_t(std::min<uint64_t>(slot, UINT32_MAX))}, 4, check,
                           "a type list entry")) {
                return false;
            }
            std::optional<FileLocation> entry = FixupAt(l.section, slot);
            if (!entry) {
                return true; // the null entry closes the list
            }
            TypeDefinition* t = TypeSlot(*entry, created);
            if (t == nullptr) {
                Fail(check, "the type list at " + Loc(l) + " names a bad type definition");
                return false;
            }
            m.typeList.push_back(t);
        }
    }

    // Reads 32-byte records until one has kind 0. The fields used are the kind at offset 0, the
    // name at 4, the referenced type at 8 and the array width at 12. The closing record must fit
    // in full too, although only its kind is read.
    bool ReadMembers(TypeDefinition& t, std::vector<TypeDefinition*>& created, const Where& check) {
        const FileLocation base = t.location;
        for (uint64_t i = 0;; ++i) {
            const uint64_t offset = base.offset + uint64_t(kMemberRecordSize) * i;
            auto what = [&] {
                return "member " + std::to_string(i) + " of the type definition at " + Loc(base);
            };
            // Tested before the offset is narrowed to 32 bits for InSection, where it would
            // otherwise wrap to an earlier place.
            if (offset > UINT32_MAX) {
                Fail(check, what() + " lies beyond 4 GB");
                return false;
            }
            if (!InSection({base.section, uint32_t(offset)}, kMemberRecordSize, check,
                           "a type definition member")) {
                return false;
            }
            const int32_t kind = ReadInt(base.section, offset);
            if (kind == 0) {
                return true;
            }
            // The range is checked before the cast, so the switch and the kind tests further on
            // see only known kinds.
            if (kind < 0 || kind > kLastMemberKind) {
                Fail(check, what() + " has an unknown member kind " + std::to_string(kind));
                return false;
            }
            MemberDefinition m;
            m.kind = static_cast<MemberKind>(kind);
            m.arrayWidth = ReadInt(base.section, offset + 12);
            if (std::optional<FileLocation> name = FixupAt(base.section, offset + 4)) {
                const char* text = StringAt(*name, check);
                if (text == nullptr) {
                    return false;
                }
                m.name = text;
            }
            // SwitchableType points at a list of types and kinds 1 to 4 at a single one. For other
            // kinds the slot is looked up, and so marked as used, but its target is ignored.
            if (std::optional<FileLocation> ref = FixupAt(base.section, offset + 8)) {
                if (m.kind == MemberKind::SwitchableType) {
                    if (!ReadTypeList(*ref, m, created, check)) {
                        return false;
                    }
                } else if (kind >= 1 && kind <= 4) {
                    m.referenceType = TypeSlot(*ref, created);
                    if (m.referenceType == nullptr) {
                        Fail(check, what() + " refers to a bad type definition at " + Loc(*ref));
                        return false;
                    }
                }
            }
            // A member is added only once it has been read in full.
            t.members.push_back(std::move(m));
        }
    }

    // The type definition stored at `l`, with every type it refers to; null after a problem.
    const TypeDefinition* TypeAt(FileLocation l, const Where& check) {
        // Holds just the types first met in this call; a type cached earlier adds nothing, so both
        // loops below are skipped and it is returned at once.
        std::vector<TypeDefinition*> created;
        TypeDefinition* t = TypeSlot(l, created);
        bool ok = t != nullptr;
        // ReadMembers appends to created while this loop runs, so the loop goes by index and asks
        // for the size again each time. The types are taken in turn rather than by recursion, so a
        // long chain of references does not deepen the stack.
        for (size_t i = 0; ok && i < created.size(); ++i) {
            ok = ReadMembers(*created[i], created, check);
        }
        std::string error;
        // Layouts wait until every new type has its members, because a type can contain another
        // that was discovered after it.
        for (size_t i = 0; ok && i < created.size(); ++i) {
            if (!ComputeLayout(*created[i], error)) {
                Fail(check, "the type definition at " + Loc(created[i]->location) + ": " + error);
                ok = false;
            }
        }
        if (!ok) {
            // All types of this call are given up, even those that read well, since they may refer
            // to the broken one. The null entry makes later lookups fail at once instead of
            // reading the same bad data again.
            for (TypeDefinition* c : created) {
                types_[LocationKey(c->location)] = nullptr;
            }
            // A type already known to be bad fails without a message from this call, so one is
            // added that names the current check.
            if (t == nullptr || created.empty()) {
                Fail(check, "the type definition at " + Loc(l) + " could not be read");
            }
            return nullptr;
        }
        return t;
    }

    // ---- native records ----

    struct Work {
        // One transcription still to be done: count objects stored one after another at location,
        // to be written to memory that is already allocated at native.
        const TypeDefinition* type;
        FileLocation location;
        uint8_t* native;
        uint64_t count;
    };

    // Charges the request to a running total before allocating, so many small requests are limited
    // as firmly as one large one. For 1,000,000 expanded bytes the limit is 8,000,000 + 1,048,576
    // = 9,048,576. A null return has already been reported.
    uint8_t* AllocateNative(uint64_t bytes, uint32_t align, const Where& check) {
        nativeBytes_ += bytes;
        if (nativeBytes_ > NativeBudget()) {
            Fail(check, "the records reached from the root need more memory than a file of this "
                        "size can describe (" +
                            std::to_string(nativeBytes_) + " bytes)");
            return nullptr;
        }
        uint8_t* p = file_->storage_->AllocateRecords(bytes, align);
        if (p == nullptr) {
            Fail(check, "out of memory for " + std::to_string(bytes) + " bytes of records");
        }
        return p;
    }

    // Each byte of the file becomes at most a few bytes of native records; anything beyond
    // that means the same bytes are read again and again under different types.
    uint64_t NativeBudget() const { return 8 * totalExpanded_ + (1u << 20); }

    // An array adds one record and all its elements: 50 objects in one array raise records by 1
    // and elements by 50.
    void Count(const TypeDefinition* type, uint64_t count) {
        RecordKindCount& c = file_->counts_[type];
        ++c.records;
        c.elements += count;
    }

    // The native form of `count` objects of `type` at `l`: for pointer-free types the loaded
    // bytes themselves, else a transcription queued for filling. Null after a problem.
    void* NativeObjects(const TypeDefinition* type, FileLocation l, uint64_t count,
                        const Where& check) {
        // A member without a stored type is treated as having the empty type, so the rest can use
        // type freely.
        type = type ? type : EmptyType();
        // Limited before the count enters the size products below.
        if (count > uint64_t(INT32_MAX)) {
            Fail(check, "more than 2^31 records in one array");
            return nullptr;
        }
        if (!InSection(l, type->fileSize * count, check,
                       count == 1 ? "a record" : "an array of records")) {
            return nullptr;
        }
        // A reference to the first element of an array is the array's record in the file:
        // it shares the array's native copy.
        ObjectKey key{l.section, l.offset, type};
        auto it = objects_.find(key);
        // A request for more elements than the cached copy holds makes a new copy that replaces
        // the entry. After a single record was read at 0:64, an array of 10 there gets its own
        // memory, and pointers stored earlier keep the single one.
        if (it != objects_.end() && it->second.count >= count) {
            return it->second.native;
        }
        uint8_t* native = nullptr;
        const uint8_t* bytes = At(l);
        // Without pointers the stored and native forms are the same bytes, so the section's memory
        // can serve directly if it is aligned for the type. A misaligned record is copied instead.
        if (!type->hasPointers && reinterpret_cast<uintptr_t>(bytes) % type->nativeAlign == 0) {
            native = const_cast<uint8_t*>(bytes);
        } else {
            native = AllocateNative(type->nativeSize * count,
                                    std::max<uint32_t>(type->nativeAlign, 8), check);
            if (native == nullptr) {
                return nullptr;
            }
            if (type->hasPointers) {
                // Queued instead of filled here, so that a long linked list of records takes room
                // in work_ and not on the stack.
                work_.push_back({type, l, native, count});
            } else if (type->fileSize * count != 0) {
                std::memcpy(native, bytes, type->fileSize * count);
            }
        }
        // Entered before the record is filled, so a record that leads back to itself finds this
        // address and the walk ends.
        objects_[key] = {native, count};
        // emplace keeps the first location if the address is already listed, as when the same
        // bytes are used in place under two types.
        file_->locations_.emplace(native, l);
        Count(type, count);
        return native;
    }

    // Copies the pointer's bytes, which asks nothing of the slot's alignment or declared type.
    static void StorePointer(uint8_t* slot, const void* value) {
        std::memcpy(slot, &value, sizeof value);
    }
    static void StoreInt(uint8_t* slot, int32_t value) { std::memcpy(slot, &value, sizeof value); }

    // Count × array width elements; a negative count is a problem.
    bool ElementTotal(const MemberDefinition& m, int32_t count, uint64_t& total,
                      const Where& check) {
        // The sign is tested before the cast to unsigned, which would turn -1 into a huge count. A
        // count of 10 with an array width of 3 gives a total of 30.
        if (count < 0) {
            Fail(check, "negative count " + std::to_string(count));
            return false;
        }
        total = uint64_t(count) * m.ElementCount();
        if (total > uint64_t(INT32_MAX)) {
            Fail(check, "count " + std::to_string(count) + " times array width " +
                            std::to_string(m.ElementCount()) + " is more than 2^31 elements");
            return false;
        }
        return true;
    }

    // Null stands both for a slot with no type and for a type that failed to read; in the second
    // case the problem is already recorded.
    const TypeDefinition* VariantTypeAt(uint32_t section, uint64_t slot, const Where& check) {
        std::optional<FileLocation> t = FixupAt(section, slot);
        return t ? TypeAt(*t, check) : nullptr;
    }

    // The objects built number count times array width, but the count written out is the stored
    // one: 5 with a width of 2 builds 10 objects and stores 5.
    void FillArray(const MemberDefinition& m, const TypeDefinition* type, uint32_t section,
                   uint64_t countSlot, uint64_t pointerSlot, uint8_t* countOut, uint8_t* pointerOut,
                   const Where& check) {
        uint64_t total = 0;
        int32_t count = ReadInt(section, countSlot);
        // Looked up even when the count turns out to be 0, so that the slot's fix-up is marked as
        // used.
        std::optional<FileLocation> target = FixupAt(section, pointerSlot);
        void* items = nullptr;
        if (ElementTotal(m, count, total, check) && target && total != 0) {
            items = NativeObjects(type, *target, total, check);
        }
        // A count without an array would send readers past a null pointer.
        StoreInt(countOut, items ? count : 0);
        StorePointer(pointerOut, items);
    }

    // The file holds a count and then a pointer to a block of 4-byte slots, each with its own
    // fix-up. The native form is an array of 8-byte pointers, so a block of 6 references grows
    // from 24 to 48 bytes. Slots without a fix-up become null entries and still count.
    void FillReferences(const MemberDefinition& m, uint32_t section, uint64_t slot, uint8_t* out,
                        const Where& check) {
        uint64_t total = 0;
        int32_t count = ReadInt(section, slot);
        std::optional<FileLocation> block = FixupAt(section, slot + 4);
        void** pointers = nullptr;
        if (ElementTotal(m, count, total, check) && block && total != 0 &&
            InSection(*block, 4 * total, check, "a block of references")) {
            // The pointer array is charged to the same budget as the records. If it cannot be had,
            // the loop below is skipped and the count is written as 0.
            pointers = reinterpret_cast<void**>(AllocateNative(8 * total, 8, check));
            for (uint64_t i = 0; pointers && i < total; ++i) {
                std::optional<FileLocation> to = FixupAt(block->section, block->offset + 4 * i);
                pointers[i] = to ? NativeObjects(m.referenceType, *to, 1, check) : nullptr;
            }
        }
        StoreInt(out, pointers ? count : 0);
        StorePointer(out + 8, pointers);
    }

    // Converts one element of a pointer member. Counts, selectors and pointers take 4 bytes each
    // in the file, while each native field starts 8 bytes after the last, so slot + 4 goes with
    // out + 8 and slot + 8 with out + 16.
    void FillPointerElement(const MemberDefinition& m, uint32_t section, uint64_t slot,
                            uint8_t* out) {
        const Where check(&m, section, slot);
        switch (m.kind) {
        case MemberKind::Reference:
            if (std::optional<FileLocation> to = FixupAt(section, slot)) {
                StorePointer(out, NativeObjects(m.referenceType, *to, 1, check));
            }
            break;
        case MemberKind::ReferenceToArray:
            FillArray(m, m.referenceType, section, slot, slot + 4, out, out + 8, check);
            break;
        case MemberKind::ArrayOfReferences:
            FillReferences(m, section, slot, out, check);
            break;
        case MemberKind::VariantReference:
            if (const TypeDefinition* type = VariantTypeAt(section, slot, check)) {
                StorePointer(out, type);
                if (std::optional<FileLocation> to = FixupAt(section, slot + 4)) {
                    // A type without members gives no way to follow pointers inside the value, so
                    // some fix-ups may stay unread for good reason. This flag turns off the final
                    // check for them.
                    opaqueVariants_ = opaqueVariants_ || type->members.empty();
                    StorePointer(out + 8, NativeObjects(type, *to, 1, check));
                }
            }
            break;
        case MemberKind::SwitchableType: {
            const int32_t selector = ReadInt(section, slot);
            StoreInt(out, selector);
            if (std::optional<FileLocation> to = FixupAt(section, slot + 4)) {
                // The selector is a zero-based index: a list of 3 types accepts 0 to 2. It matters
                // only when there is an object to read, so a null pointer may come with any
                // selector.
                if (selector < 0 || size_t(selector) >= m.typeList.size()) {
                    Fail(check, "selector " + std::to_string(selector) +
                                    " is outside its type list of " +
                                    std::to_string(m.typeList.size()));
                } else {
                    StorePointer(out + 8, NativeObjects(m.typeList[selector], *to, 1, check));
                }
            }
            break;
        }
        case MemberKind::ReferenceToVariantArray:
            if (const TypeDefinition* type = VariantTypeAt(section, slot, check)) {
                StorePointer(out, type);
                // A stored count of 0 hides no elements, so here an empty type matters only with a
                // count other than 0.
                opaqueVariants_ =
                    opaqueVariants_ || (type->members.empty() && ReadInt(section, slot + 4) != 0);
                FillArray(m, type, section, slot + 4, slot + 8, out + 8, out + 16, check);
            }
            break;
        case MemberKind::String:
            if (std::optional<FileLocation> to = FixupAt(section, slot)) {
                StorePointer(out, StringAt(*to, check));
            }
            break;
        default:
            break;
        }
    }

    // Walks the members of one object, reading at fileOffset and writing at nativeOffset. It
    // recurses only into types nested inline; referenced records go through NativeObjects and the
    // queue.
    void FillObject(const TypeDefinition& t, uint32_t section, uint64_t offset, uint8_t* native) {
        const uint8_t* bytes = file_->sections_[section].data + offset;
        for (const MemberDefinition& m : t.members) {
            uint8_t* out = native + m.nativeOffset;
            // Counted from the start of the section, as FixupAt and ReadInt expect, whereas bytes
            // already points at the object.
            const uint64_t at = offset + m.fileOffset;
            if (m.kind == MemberKind::Inline) {
                const TypeDefinition* inner = m.referenceType ? m.referenceType : EmptyType();
                for (uint32_t k = 0; k < m.ElementCount(); ++k) {
                    // Inline objects with pointers are larger in native form, so source and
                    // destination advance by different steps and each pointer has to be resolved.
                    if (inner->hasPointers) {
                        FillObject(*inner, section, at + uint64_t(k) * inner->fileSize,
                                   out + uint64_t(k) * inner->nativeSize);
                    } else if (inner->fileSize != 0) {
                        std::memcpy(out + uint64_t(k) * inner->nativeSize,
                                    bytes + m.fileOffset + uint64_t(k) * inner->fileSize,
                                    inner->fileSize);
                    }
                }
            } else if (IsPointerKind(m.kind)) {
                for (uint32_t k = 0; k < m.ElementCount(); ++k) {
                    FillPointerElement(m, section, at + uint64_t(k) * m.FileElementBytes(),
                                       out + uint64_t(k) * m.NativeElementBytes());
                }
            } else if (m.fileSize != 0) {
                // The remaining kinds hold no pointers, so their stored bytes are copied as they
                // are.
                std::memcpy(out, bytes + m.fileOffset, m.fileSize);
            }
        }
    }

    // Drains the queue that NativeObjects fills. The order does not matter, as every address was
    // handed out before its record is filled. It also stops once the problem list is full, because
    // the file is refused by then.
    void FillQueued() {
        while (!work_.empty() && result_.problems.size() < kMaxListedProblems) {
            // Copied out before the pop, since filling can push new entries and move the vector's
            // memory.
            Work w = work_.back();
            work_.pop_back();
            for (uint64_t e = 0; e < w.count; ++e) {
                FillObject(*w.type, w.location.section, w.location.offset + e * w.type->fileSize,
                           w.native + e * w.type->nativeSize);
            }
        }
    }

    // ---- root ----

    // The writer fixes up only slots of records it writes, and writes only what the root
    // reaches: a fix-up that no reading used means the root or a record is misplaced. Values
    // of variants whose type the file leaves empty cannot be followed, so then nothing is
    // concluded.
    void CheckEveryFixupReached() {
        // After any problem some records were left unread, and their fix-ups would be reported
        // here as a mere consequence.
        if (!result_.problems.empty() || opaqueVariants_) {
            return;
        }
        for (uint32_t i = 0; i < file_->sections_.size(); ++i) {
            const LoadedSection& s = file_->sections_[i];
            auto unused = std::find(s.fixupUsed.begin(), s.fixupUsed.end(), false);
            if (unused == s.fixupUsed.end()) {
                continue;
            }
            const size_t count = std::count(s.fixupUsed.begin(), s.fixupUsed.end(), false);
            // fixups and fixupUsed share positions, so the place of the first unset flag also
            // gives the slot to name.
            Fail("section " + std::to_string(i) + " fix-ups",
                 std::to_string(count) + " fix-up" + (count == 1 ? " is" : "s are") +
                     " not reached from the root (the first at slot " +
                     std::to_string(s.fixups[unused - s.fixupUsed.begin()].fromOffset) + ")");
        }
    }

    // Reads the root's type, then the root record, and then everything it leads to. NativeObjects
    // only queues a root that has pointers, so FillQueued must run before the fix-ups are judged.
    void ReadRoot() {
        const FileHeader& h = file_->header_;
        const TypeDefinition* rootType = TypeAt(h.rootType, "root type");
        if (rootType == nullptr) {
            return;
        }
        // An empty type says nothing about the root's members, so the built-in file_info
        // definition takes its place, and the flag lets callers tell.
        if (rootType->members.empty()) {
            file_->rootTypeWasEmpty_ = true;
            rootType = BuiltinType("file_info");
        }
        file_->rootType_ = rootType;
        // A section number past the table skips this test, which would index out of range, and is
        // reported by InSection through NativeObjects instead.
        if (h.rootObject.section < h.sectionCount && !AlignedInSection(h.rootObject)) {
            Fail("root record",
                 "the root record at " + Loc(h.rootObject) +
                     " is not at a record start (a multiple of the section's alignment)");
            return;
        }
        file_->root_ = NativeObjects(rootType, h.rootObject, 1, "root record");
        FillQueued();
        CheckEveryFixupReached();
        // The cast is made only when the stored type matches the built-in definition; for any
        // other root type FileInfo() stays null.
        if (file_->root_ != nullptr && TypesMatch(rootType, BuiltinType("file_info"))) {
            file_->fileInfo_ = static_cast<file_info*>(file_->root_);
        }
    }

    const uint8_t* bytes_;
    size_t size_;
    LoadResult& result_;
    std::unique_ptr<File> file_;
    // Sum of the expanded sizes given by all section headers, the basis of NativeBudget.
    uint64_t totalExpanded_ = 0;
    // Bytes requested for native memory so far. It only grows, and records used in place are not
    // part of it.
    uint64_t nativeBytes_ = 0;
    // Keyed by LocationKey; a null value marks a definition that was tried and found bad.
    std::unordered_map<uint64_t, TypeDefinition*> types_;
    std::unordered_map<ObjectKey, NativeCopy, ObjectKeyHash> objects_;
    std::unordered_set<uint64_t> seenStrings_;
    // Records whose native memory exists but is not yet filled.
    std::vector<Work> work_;
    bool opaqueVariants_ = false;
};

// A failed allocation anywhere in the load becomes an ordinary problem. The loader is destroyed
// before the handler runs, which releases the half-built File, while problems and the header
// recorded earlier stay in the result. This entry is added directly, so it appears even when the
// list is already full.
void LoadBytes(const uint8_t* bytes, size_t size, LoadResult& result) {
    try {
        Loader loader(bytes, size, result);
        loader.Run();
    } catch (const std::bad_alloc&) {
        result.file.reset();
        result.problems.push_back({"memory", "out of memory while loading the file"});
    }
}

} // namespace kovalt2
