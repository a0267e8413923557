// A generic view of loaded records: walk any record through its type definition, whatever
// its type (built-in or built at run time).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kovalt2/lib/kovalt2_records.h"
#include "kovalt2/lib/kovalt2_types.h"

namespace kovalt2 {

class MemberValue;
class RecordArray;

// One native record and its type. A null record has no data; a record of the empty type has
// no members.
class Record {
public:
    Record() = default;
    Record(const TypeDefinition* type, const void* data) : type_(type), data_(data) {}

    bool IsNull() const { return data_ == nullptr; }
    const TypeDefinition* Type() const { return type_; }
    const void* Data() const { return data_; }
    size_t MemberCount() const { return type_ ? type_->members.size() : 0; }
    MemberValue Member(size_t index) const;
    // The member named `name` (ASCII case ignored); a value whose IsValid() is false when
    // absent.
    MemberValue Member(std::string_view name) const;
    bool operator==(const Record& other) const {
        return data_ == other.data_ && type_ == other.type_;
    }

private:
    const TypeDefinition* type_ = nullptr;
    const void* data_ = nullptr;
};

// Count records of one type laid end to end.
class RecordArray {
public:
    RecordArray() = default;
    RecordArray(const TypeDefinition* type, const void* data, uint32_t count)
        : type_(type), data_(data), count_(data ? count : 0) {}

    const TypeDefinition* Type() const { return type_; }
    const void* Data() const { return data_; }
    uint32_t Size() const { return count_; }
    Record operator[](uint32_t index) const;

private:
    const TypeDefinition* type_ = nullptr;
    const void* data_ = nullptr;
    uint32_t count_ = 0;
};

// One member of a record.
class MemberValue {
public:
    MemberValue() = default;
    MemberValue(const MemberDefinition* definition, const uint8_t* data)
        : definition_(definition), data_(data) {}

    bool IsValid() const { return definition_ != nullptr && data_ != nullptr; }
    const MemberDefinition& Definition() const { return *definition_; }
    MemberKind Kind() const { return definition_->kind; }
    std::string_view Name() const { return definition_->name; }
    uint32_t ElementCount() const { return definition_->ElementCount(); }
    // The member's native bytes (Definition().nativeSize of them).
    const uint8_t* RawData() const { return data_; }

    // Scalars. Integer gives the stored integer (a real is rounded to nearest); Real gives
    // the value, normalised kinds scaled to [0, 1] or [-1, 1].
    int64_t Integer(uint32_t element = 0) const;
    double Real(uint32_t element = 0) const;
    transform Transform() const;
    // String: the text, or null when the file holds no string there.
    const char* String() const;
    // Inline: the embedded record.
    Record Inline(uint32_t element = 0) const;
    // Reference, VariantReference and SwitchableType: the record referred to (null when
    // absent; a variant's type may be the empty type).
    Record Referenced() const;
    // ReferenceToArray and ReferenceToVariantArray: the elements (Count × array width).
    RecordArray Array() const;
    // ArrayOfReferences: each entry may be a null record.
    std::vector<Record> References() const;
    // The Count word of an array member as stored; the Selector of a SwitchableType.
    int32_t Count() const;
    int32_t Selector() const;
    // VariantReference and ReferenceToVariantArray: the type stored with the value.
    const TypeDefinition* VariantType() const;

private:
    const uint8_t* Element(uint32_t element) const;

    const MemberDefinition* definition_ = nullptr;
    const uint8_t* data_ = nullptr;
};

} // namespace kovalt2
