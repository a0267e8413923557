#pragma once
// Helpers of the container tests: capture log messages, read a written file's layout.

#include "kovalt_max7/rt/kovalt_data_type.h"
#include "tests/kovalt_max7/rt/rt_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace container_test {

using kovalt_test::log_capture;
using kovalt_test::logged_message;

// A member of a test type: a scalar, string or array member without a referred type.
constexpr kovalt::kovalt_member_definition Member(kovalt::kovalt_member_type Type, const char* Name,
                                                  int32_t Width = 0) {
    kovalt::kovalt_member_definition Definition{};
    Definition.Type = Type;
    Definition.Name = Name;
    Definition.ArrayWidth = Width;
    return Definition;
}

inline std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& Path) {
    std::ifstream File(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {});
}

inline uint32_t Word(const std::vector<uint8_t>& Bytes, size_t Offset) {
    uint32_t Value = 0;
    if (Offset + 4 <= Bytes.size()) {
        Value = Bytes[Offset] | Bytes[Offset + 1] << 8 | Bytes[Offset + 2] << 16 |
                static_cast<uint32_t>(Bytes[Offset + 3]) << 24;
    }
    return Value;
}

// A fresh directory under the build tree, removed with the object.
class scratch_directory {
public:
    // Named after the running test too, so that tests run in parallel never share one.
    explicit scratch_directory(const std::string& Name)
        : Path(std::filesystem::path(KOVALT_BINARY_DIR) / "test-scratch" / (RunningTest() + Name)) {
        std::filesystem::remove_all(Path);
        std::filesystem::create_directories(Path);
    }
    ~scratch_directory() { std::filesystem::remove_all(Path); }
    std::vector<std::string> Entries() const {
        std::vector<std::string> Names;
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(Path)) {
            Names.push_back(Entry.path().lexically_relative(Path).string());
        }
        return Names;
    }
    std::filesystem::path Path;

private:
    static std::string RunningTest() {
        const ::testing::TestInfo* Test = ::testing::UnitTest::GetInstance()->current_test_info();
        return Test ? std::string(Test->test_suite_name()) + "." + Test->name() + "." : "";
    }
};

// The words of a container file as the byte layout gives them, read without the writer's code.
struct file_view {
    std::vector<uint8_t> Bytes;

    explicit file_view(std::vector<uint8_t> Data) : Bytes(std::move(Data)) {}
    uint32_t HeaderSize() const { return Word(Bytes, 16); }
    uint32_t TotalSize() const { return Word(Bytes, 36); }
    uint32_t CRC() const { return Word(Bytes, 40); }
    uint32_t SectionCount() const { return Word(Bytes, 48); }
    uint32_t RootTypeSection() const { return Word(Bytes, 52); }
    uint32_t RootTypeOffset() const { return Word(Bytes, 56); }
    uint32_t RootObjectSection() const { return Word(Bytes, 60); }
    uint32_t RootObjectOffset() const { return Word(Bytes, 64); }
    uint32_t TypeTag() const { return Word(Bytes, 68); }
    // Field f (0 to 10) of section s's header.
    uint32_t Section(uint32_t Index, int Field) const {
        return Word(Bytes, 88 + 44 * Index + 4 * Field);
    }
    uint32_t Compression(uint32_t S) const { return Section(S, 0); }
    uint32_t DataOffset(uint32_t S) const { return Section(S, 1); }
    uint32_t DataSize(uint32_t S) const { return Section(S, 2); }
    uint32_t ExpandedSize(uint32_t S) const { return Section(S, 3); }
    uint32_t Alignment(uint32_t S) const { return Section(S, 4); }
    uint32_t First16BitOffset(uint32_t S) const { return Section(S, 5); }
    uint32_t First8BitOffset(uint32_t S) const { return Section(S, 6); }
    uint32_t FixupOffset(uint32_t S) const { return Section(S, 7); }
    uint32_t FixupCount(uint32_t S) const { return Section(S, 8); }
    uint32_t MarshallingOffset(uint32_t S) const { return Section(S, 9); }
    uint32_t MarshallingCount(uint32_t S) const { return Section(S, 10); }
    // Fix-up i of section s: {FromOffset, ToSection, ToOffset}.
    uint32_t Fixup(uint32_t S, uint32_t I, int Field) const {
        return Word(Bytes, FixupOffset(S) + 12 * I + 4 * Field);
    }
    // Marshalling entry i of section s: {Count, ObjectOffset, TypeSection, TypeOffset}.
    uint32_t Marshalling(uint32_t S, uint32_t I, int Field) const {
        return Word(Bytes, MarshallingOffset(S) + 16 * I + 4 * Field);
    }
    // Bytes of an uncompressed section's data.
    const uint8_t* Data(uint32_t S) const { return Bytes.data() + DataOffset(S); }
    uint32_t DataWord(uint32_t S, uint32_t Offset) const {
        return Word(Bytes, DataOffset(S) + Offset);
    }
};

// Follows pointers in an uncompressed file through its fix-ups.
struct linked_file : file_view {
    using place = std::pair<uint32_t, uint32_t>; // section, offset in its expanded data
    std::map<place, place> Targets;

    explicit linked_file(std::vector<uint8_t> Data) : file_view(std::move(Data)) {
        for (uint32_t Section = 0; Section < SectionCount(); ++Section) {
            for (uint32_t Index = 0; Index < FixupCount(Section); ++Index) {
                Targets[{Section, Fixup(Section, Index, 0)}] = {Fixup(Section, Index, 1),
                                                                Fixup(Section, Index, 2)};
            }
        }
    }
    place Root() const { return {RootObjectSection(), RootObjectOffset()}; }
    place RootType() const { return {RootTypeSection(), RootTypeOffset()}; }
    // Where the pointer slot at Slot bytes into the record at At points; nullopt for null.
    std::optional<place> Follow(place At, uint32_t Slot) const {
        auto Found = Targets.find({At.first, At.second + Slot});
        if (Found == Targets.end()) {
            return std::nullopt;
        }
        return Found->second;
    }
    uint32_t WordAt(place At, uint32_t Offset = 0) const {
        return DataWord(At.first, At.second + Offset);
    }
    const char* StringAt(place At) const {
        return reinterpret_cast<const char*>(Data(At.first) + At.second);
    }
    // How many fix-ups of the file point at Target.
    size_t PointersTo(place Target) const {
        size_t Count = 0;
        for (const auto& [From, To] : Targets) {
            Count += To == Target;
        }
        return Count;
    }
};

} // namespace container_test
