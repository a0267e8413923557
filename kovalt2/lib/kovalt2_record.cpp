/*
 * Reads native records through their type definitions, without compile-time knowledge of their
 * layout. A Record pairs a type with a data pointer; Member turns it into a MemberValue at the
 * member's native offset, and that value yields scalars, strings or further records to walk. These
 * views point into the loaded data and own none of it, so data and types must outlive them. Absent
 * data, a wrong index or an unsuitable kind gives an empty view, null or zero instead of an error.
 */
#include "kovalt2/lib/kovalt2_record.h"

#include <cmath>
#include <cstring>

namespace kovalt2 {

namespace {

// Copying the bytes avoids any alignment or aliasing demand on p; the caller must know that
// sizeof(T) bytes are there.
template <typename T> T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

const TypeDefinition* OrEmpty(const TypeDefinition* t) {
    return t ? t : EmptyType();
}

// Native {type, int32, pointer} and {int32, pointer} layouts (see kovalt2_types.cpp).
constexpr size_t kPairPointer = 8;
// The type pointer fills the first 8 bytes; the int32 count at 8 is followed by 4 bytes of
// padding, which puts the data pointer at 16. These offsets assume 8-byte pointers.
constexpr size_t kVariantArrayCount = 8;
constexpr size_t kVariantArrayPointer = 16;

} // namespace

MemberValue Record::Member(size_t index) const {
    if (data_ == nullptr || type_ == nullptr || index >= type_->members.size()) {
        return {};
    }
    const MemberDefinition& m = type_->members[index];
    return {&m, static_cast<const uint8_t*>(data_) + m.nativeOffset};
}

MemberValue Record::Member(std::string_view name) const {
    if (data_ == nullptr || type_ == nullptr) {
        return {};
    }
    const MemberDefinition* m = type_->FindMember(name);
    return m ? MemberValue(m, static_cast<const uint8_t*>(data_) + m->nativeOffset) : MemberValue();
}

Record RecordArray::operator[](uint32_t index) const {
    if (index >= count_) {
        return {};
    }
    // The index is widened before the multiplication so that large offsets do not wrap at 32 bits.
    // Data is not null here, since the constructor sets the count to 0 for null data.
    return {type_, static_cast<const uint8_t*>(data_) + size_t(index) * OrEmpty(type_)->nativeSize};
}

// The gate for the typed accessors. IsValid comes first because ElementCount dereferences the
// definition; a non-null result therefore also means Kind() may be called.
const uint8_t* MemberValue::Element(uint32_t element) const {
    if (!IsValid() || element >= ElementCount()) {
        return nullptr;
    }
    return data_ + size_t(element) * definition_->NativeElementBytes();
}

int64_t MemberValue::Integer(uint32_t element) const {
    const uint8_t* p = Element(element);
    if (p == nullptr) {
        return 0;
    }
    switch (Kind()) {
    case MemberKind::Real32:
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        return std::llround(Load<float>(p));
    case MemberKind::Int8:
    case MemberKind::BinormalInt8:
        return Load<int8_t>(p);
    case MemberKind::UInt8:
    case MemberKind::NormalUInt8:
        return Load<uint8_t>(p);
    case MemberKind::Int16:
    case MemberKind::BinormalInt16:
        return Load<int16_t>(p);
    case MemberKind::UInt16:
    case MemberKind::NormalUInt16:
        return Load<uint16_t>(p);
    case MemberKind::Int32:
        return Load<int32_t>(p);
    case MemberKind::UInt32:
        return Load<uint32_t>(p);
    // Kinds that are not numeric read as 0, which looks the same as a stored 0.
    default:
        return 0;
    }
}

double MemberValue::Real(uint32_t element) const {
    const uint8_t* p = Element(element);
    if (p == nullptr) {
        return 0;
    }
    // Normalised kinds are divided by their largest value, so a NormalUInt8 of 51 gives 0.2. The
    // plain integer kinds go through Integer, and their 32-bit range fits a double exactly.
    switch (Kind()) {
    case MemberKind::Real32:
        return Load<float>(p);
    case MemberKind::BinormalInt8:
        return Load<int8_t>(p) / 127.0;
    case MemberKind::NormalUInt8:
        return Load<uint8_t>(p) / 255.0;
    case MemberKind::BinormalInt16:
        return Load<int16_t>(p) / 32767.0;
    case MemberKind::NormalUInt16:
        return Load<uint16_t>(p) / 65535.0;
    default:
        return static_cast<double>(Integer(element));
    }
}

transform MemberValue::Transform() const {
    const uint8_t* p = Element(0);
    if (p == nullptr || Kind() != MemberKind::Transform) {
        // The fallback carries a 3x3 identity matrix rather than all zeros.
        return {0, {0, 0, 0}, {0, 0, 0, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    }
    return Load<transform>(p);
}

const char* MemberValue::String() const {
    const uint8_t* p = Element(0);
    return p && Kind() == MemberKind::String ? Load<const char*>(p) : nullptr;
}

Record MemberValue::Inline(uint32_t element) const {
    const uint8_t* p = Element(element);
    if (p == nullptr || Kind() != MemberKind::Inline) {
        return {};
    }
    // The embedded record lies inside the parent's own bytes, so its address is used directly and
    // no pointer is loaded.
    return {OrEmpty(definition_->referenceType), p};
}

Record MemberValue::Referenced() const {
    const uint8_t* p = Element(0);
    if (p == nullptr) {
        return {};
    }
    switch (Kind()) {
    case MemberKind::Reference:
        return {OrEmpty(definition_->referenceType), Load<const void*>(p)};
    case MemberKind::VariantReference: {
        const auto* type = Load<const TypeDefinition*>(p);
        // Without a stored type the result is a null record, whatever the pointer holds. A
        // Reference differs: a missing type becomes the empty type and the pointer is kept.
        return type ? Record(type, Load<const void*>(p + kPairPointer)) : Record();
    }
    case MemberKind::SwitchableType: {
        int32_t selector = Load<int32_t>(p);
        const auto& list = definition_->typeList;
        // The selector indexes typeList. Negatives are ruled out before the cast to size_t; with
        // three types, selectors 0 to 2 are accepted and 3 gives a null record.
        if (selector < 0 || static_cast<size_t>(selector) >= list.size()) {
            return {};
        }
        return {OrEmpty(list[selector]), Load<const void*>(p + kPairPointer)};
    }
    default:
        return {};
    }
}

RecordArray MemberValue::Array() const {
    const uint8_t* p = Element(0);
    if (p == nullptr) {
        return {};
    }
    // Each counted entry spans the member's array width, so a count of 5 with width 3 gives 15
    // records. A negative count becomes 0 instead of a huge unsigned number.
    const uint32_t width = ElementCount();
    switch (Kind()) {
    case MemberKind::ReferenceToArray: {
        int32_t count = Load<int32_t>(p);
        return {OrEmpty(definition_->referenceType), Load<const void*>(p + kPairPointer),
                count > 0 ? uint32_t(count) * width : 0};
    }
    case MemberKind::ReferenceToVariantArray: {
        const auto* type = Load<const TypeDefinition*>(p);
        int32_t count = Load<int32_t>(p + kVariantArrayCount);
        return {OrEmpty(type), Load<const void*>(p + kVariantArrayPointer),
                count > 0 ? uint32_t(count) * width : 0};
    }
    default:
        return {};
    }
}

std::vector<Record> MemberValue::References() const {
    std::vector<Record> out;
    const uint8_t* p = Element(0);
    if (p == nullptr || Kind() != MemberKind::ArrayOfReferences) {
        return out;
    }
    int32_t count = Load<int32_t>(p);
    // Unlike Array, the data here is a table of pointers, one for each record, so the records need
    // not be adjacent.
    const auto* const* pointers = Load<const void* const*>(p + kPairPointer);
    if (count <= 0 || pointers == nullptr) {
        return out;
    }
    const uint32_t n = uint32_t(count) * ElementCount();
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Null pointers are kept as null records, so positions in the result match the stored
        // table.
        out.emplace_back(OrEmpty(definition_->referenceType), pointers[i]);
    }
    return out;
}

// Gives the stored word untouched: it may be negative and is not multiplied by the array width, so
// it can differ from Array().Size() or References().size().
int32_t MemberValue::Count() const {
    const uint8_t* p = Element(0);
    if (p == nullptr) {
        return 0;
    }
    switch (Kind()) {
    case MemberKind::ReferenceToArray:
    case MemberKind::ArrayOfReferences:
        return Load<int32_t>(p);
    case MemberKind::ReferenceToVariantArray:
        return Load<int32_t>(p + kVariantArrayCount);
    default:
        return 0;
    }
}

int32_t MemberValue::Selector() const {
    const uint8_t* p = Element(0);
    // 0 is also a valid selector, so callers must check Kind() to tell it from the fallback.
    return p && Kind() == MemberKind::SwitchableType ? Load<int32_t>(p) : 0;
}

const TypeDefinition* MemberValue::VariantType() const {
    const uint8_t* p = Element(0);
    if (p == nullptr ||
        (Kind() != MemberKind::VariantReference && Kind() != MemberKind::ReferenceToVariantArray)) {
        return nullptr;
    }
    // Both variant layouts begin with the type pointer, so one load serves them. A stored null
    // comes back as null, whereas Array replaces it with the empty type.
    return Load<const TypeDefinition*>(p);
}

} // namespace kovalt2
