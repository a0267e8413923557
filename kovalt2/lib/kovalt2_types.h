// Type definitions of container records: the member kinds, the definitions read from a file
// or built in, and the two layouts each type has (the file form with 32-bit pointers and the
// native form with 64-bit pointers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovalt2 {

enum class MemberKind : int32_t {
    End = 0,
    Inline = 1,
    Reference = 2,
    ReferenceToArray = 3,
    ArrayOfReferences = 4,
    VariantReference = 5,
    SwitchableType = 6,
    ReferenceToVariantArray = 7,
    String = 8,
    Transform = 9,
    Real32 = 10,
    Int8 = 11,
    UInt8 = 12,
    BinormalInt8 = 13,
    NormalUInt8 = 14,
    Int16 = 15,
    UInt16 = 16,
    BinormalInt16 = 17,
    NormalUInt16 = 18,
    Int32 = 19,
    UInt32 = 20,
};

inline constexpr int32_t kLastMemberKind = 20;

// Kind name as written in type listings ("Real32", "ReferenceToArray", ...).
const char* MemberKindName(MemberKind kind);
bool IsScalarKind(MemberKind kind);
// Kinds whose elements hold pointers in memory (references, variants, strings).
bool IsPointerKind(MemberKind kind);
// Size of one element in the file; 0 for End and Inline (whose size is that of its type).
uint32_t FileElementSize(MemberKind kind);
// Byte-order class of the kind (0, 1, 2 or 4); Inline takes its type's.
uint32_t KindMarshalling(MemberKind kind);

struct FileLocation {
    uint32_t section = 0;
    uint32_t offset = 0;
    bool operator==(const FileLocation&) const = default;
};

struct TypeDefinition;

struct MemberDefinition {
    MemberKind kind = MemberKind::End;
    std::string name;
    // The type referred to (Inline, Reference, ReferenceToArray, ArrayOfReferences); null
    // means the empty type.
    const TypeDefinition* referenceType = nullptr;
    // The selectable types of a SwitchableType member.
    std::vector<const TypeDefinition*> typeList;
    int32_t arrayWidth = 0;

    // Layout, filled by ComputeLayout.
    uint32_t fileOffset = 0;
    uint32_t fileSize = 0;
    uint32_t nativeOffset = 0;
    uint32_t nativeSize = 0;

    uint32_t ElementCount() const { return arrayWidth > 1 ? static_cast<uint32_t>(arrayWidth) : 1; }
    uint32_t FileElementBytes() const { return fileSize / ElementCount(); }
    uint32_t NativeElementBytes() const { return nativeSize / ElementCount(); }
};

struct TypeDefinition {
    std::vector<MemberDefinition> members;

    uint32_t fileSize = 0;
    uint32_t nativeSize = 0;
    uint32_t nativeAlign = 1;
    uint32_t marshalling = 0;
    // True when the native form holds pointers, so it differs from the file form.
    bool hasPointers = false;
    bool laidOut = false;

    // Where the definition was read from, for definitions stored in a file.
    bool stored = false;
    FileLocation location;
    // The name of a built-in definition ("bone", "file_info", ...); empty otherwise.
    std::string builtinName;

    // The member named `name`, ignoring ASCII case; null when absent.
    const MemberDefinition* FindMember(std::string_view name) const;
};

// Computes both layouts of `type` and of every type it embeds. Fails (with a reason) on an
// Inline cycle, on nesting deeper than kMaxInlineDepth, on a negative width or on an object
// larger than 4 GB.
inline constexpr int kMaxInlineDepth = 64;
bool ComputeLayout(TypeDefinition& type, std::string& error);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// Structural equality: kinds, widths, names (ignoring case) and the referred types, with a
// guard against cycles. When `pairs` is given, every matched (a, b) pair is appended.
bool TypesMatch(
    const TypeDefinition* a, const TypeDefinition* b,
    std::vector<std::pair<const TypeDefinition*, const TypeDefinition*>>* pairs = nullptr);

// The built-in definitions of the container records, by name ("file_info", "bone",
// "curve_data_header", "DaKeyframes32f", "int32_element", ...); null for an unknown name.
const TypeDefinition* BuiltinType(std::string_view name);
// Every built-in definition, in registry order.
const std::vector<const TypeDefinition*>& BuiltinTypes();
// The empty type (a list holding only the closing record).
const TypeDefinition* EmptyType();

} // namespace kovalt2
