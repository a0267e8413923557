/*
 * Turns a graph of native objects into section data in a file builder, walking it depth-first by
 * the member definitions of each type. A record in the tree's hash stands for each address met; it
 * carries the section chosen beforehand and, once written, the file location that pointers are
 * fixed up to. WriteObject and WriteArray put out the bytes first, then WriteMembers and
 * WriteMember follow the pointers inside and call back into them. Section choices have to be made
 * before WriteFileDataTree meets the objects concerned. A failure is kept in the write context and
 * in the builder, and the loops over members and elements stop on it.
 */
#include "kovalt_max7/rt/kovalt_data_type_io.h"

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/kovalt_string_table.h"

#include <cstring>

namespace kovalt {

namespace {

constexpr int64_t TranscribeBufferSize = 65536;

struct write_context {
    kovalt_file_data_tree* Tree;
    kovalt_file_builder* Builder;
    kovalt_string_table* Strings; // every string of the file is mapped through it
    uint8_t* Scratch;             // TranscribeBufferSize bytes for file forms of records
    bool Failed;
};

using record = kovalt_file_data_tree_record;

// Copying the bytes makes no demand on the alignment of Source, which a cast and dereference
// would.
template <typename T> T LoadValue(const uint8_t* Source) {
    T Value;
    std::memcpy(&Value, Source, sizeof(T));
    return Value;
}

// Safe to call repeatedly while the recursion unwinds: only the first failure is logged, and both
// flags stay set.
void Fail(write_context& Context) {
    if (!Context.Failed) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder,
                         "The file data tree was not written completely; the file is not written");
    }
    Context.Failed = true;
    Context.Builder->Ok = false; // the builder must not write an incomplete file
}

void ReportRecordsExhausted(kovalt_file_data_tree* Tree) {
    KOVALT_LOG_ERROR(LogCategoryFileBuilder, "Out of memory after %d objects of the file data tree",
                     StackUnitCount(&Tree->Records));
}

// Makes a record that goes to Section. A null Address gives a record that is not in the map, so no
// lookup finds it; WriteArray uses this for a second copy of an address. New records start with
// Pass 0, which no write uses because the first one already counts up to 1.
record* NewRecord(kovalt_file_data_tree* Tree, const void* Address, int32_t Section) {
    int32_t Index;
    if (!StackNewUnit(&Tree->Records, &Index)) {
        ReportRecordsExhausted(Tree);
        return nullptr;
    }
    auto* Record = static_cast<record*>(StackUnit(&Tree->Records, Index));
    *Record = {0, {}, Section, false, Tree->ObjectSection, 0, false};
    // The record is taken off the stack again when the map cannot hold it, so the stack has no
    // entry that lookups would miss.
    if (Address && !AddPointerToHash(Tree->RecordMap, Address, Record)) {
        StackPopUnits(&Tree->Records, 1);
        ReportRecordsExhausted(Tree);
        return nullptr;
    }
    return Record;
}

// A null address has the tree's built-in null record, so a null result here means only that the
// address has not been met yet.
record* FindRecord(kovalt_file_data_tree* Tree, const void* Address) {
    if (!Address) {
        return &Tree->NullRecord;
    }
    return static_cast<record*>(PointerData(Tree->RecordMap, Address));
}

// The record of a type definition or type list: it lives in the null record's section.
record* TypeRecord(kovalt_file_data_tree* Tree, const void* Type) {
    // A null Type comes back as the null record itself, so all null types share one definition.
    record* Record = FindRecord(Tree, Type);
    return Record ? Record : NewRecord(Tree, Type, Tree->NullRecord.SectionForObjects);
}

// The record of an object of Type; a new one takes its section from the type.
record* ObjectRecord(kovalt_file_data_tree* Tree, const void* Address,
                     const kovalt_member_definition* Type) {
    // An existing record keeps its section, whether it came from PlaceObjectInSection or from an
    // earlier write. The section of the type therefore counts only when the record is first made.
    record* Record = FindRecord(Tree, Address);
    if (Record) {
        return Record;
    }
    record* Owner = TypeRecord(Tree, Type);
    return Owner ? NewRecord(Tree, Address, Owner->SectionForObjects) : nullptr;
}

// True when SetTypeSection chose a section for the objects of Type.
bool HasOwnSection(kovalt_file_data_tree* Tree, const kovalt_member_definition* Type) {
    record* Owner = FindRecord(Tree, Type);
    return Owner && Owner->SectionForObjectsSet;
}

// Claims a record for this pass; false when it was already written in it.
bool Claim(write_context& Context, record* Record) {
    // A caller that gets true must set Location before it follows any pointers. A cycle leading
    // back to the same address finds the record claimed and is fixed up to whatever Location holds
    // at that moment.
    if (Record->Pass == Context.Tree->Pass) {
        return false;
    }
    Record->Pass = Context.Tree->Pass;
    return true;
}

void Fixup(write_context& Context, kovalt_file_location From, int64_t SlotOffset,
           const record* To) {
    // To is null when writing the target failed; the builder is already marked failed then, and
    // the slot is left without a fix-up.
    if (To) {
        AddFixup(Context.Builder, From, static_cast<int32_t>(SlotOffset), To->Location);
    }
}

kovalt_file_location AtOffset(kovalt_file_location Location, int64_t Offset) {
    Location.Offset += static_cast<uint32_t>(Offset);
    return Location;
}

// Appends Count native objects of Type in file form. Pointer-free types are byte-identical in
// memory and go out as they are; others are transcribed a buffer at a time.
void AppendObjects(write_context& Context, kovalt_file_location Location,
                   const kovalt_member_definition* Type, int64_t Count, const uint8_t* Objects) {
    int64_t FileSize = TypeObjectSize(Type);
    if (!TypeHasPointerSlots(Type)) {
        // Vertex and index arrays: written once, straight from the records, at the end.
        AppendSectionDataByReference(Context.Builder, Location, FileSize * Count, Objects);
        return;
    }
    int64_t NativeSize = NativeTypeObjectSize(Type);
    // A type of 48 file bytes fits 1365 times into 65536, so 3000 objects go out in runs of 1365,
    // 1365 and 270. A type larger than the scratch buffer goes out one object at a time through a
    // buffer of its own.
    int64_t PerBuffer = FileSize > TranscribeBufferSize ? 1 : TranscribeBufferSize / FileSize;
    uint8_t* Buffer = Context.Scratch;
    if (FileSize > TranscribeBufferSize) {
        Buffer = static_cast<uint8_t*>(KOVALT_ALLOCATE(FileSize));
        if (!Buffer) {
            Fail(Context);
            return;
        }
    }
    // The end of the builder's Ok also ends the loop, so no further runs are transcribed for a
    // file that will not be written.
    for (int64_t First = 0; First < Count && Context.Builder->Ok; First += PerBuffer) {
        int64_t InBuffer = Count - First < PerBuffer ? Count - First : PerBuffer;
        for (int64_t Index = 0; Index < InBuffer; ++Index) {
            TranscribeObjectToFile(Type, Objects + (First + Index) * NativeSize,
                                   Buffer + Index * FileSize);
        }
        AppendSectionData(Context.Builder, Location, InBuffer * FileSize, Buffer);
    }
    // Only the buffer allocated above is freed here; the scratch buffer belongs to
    // WriteFileDataTree and is used again.
    if (Buffer != Context.Scratch) {
        KOVALT_DEALLOCATE(Buffer);
    }
}

// Begins a record; false (after the builder's message) when the section does not exist. The
// record's bytes are dropped and the write fails: the pointers to and from it would otherwise
// be fixed up into another section's data.
bool BeginRecord(write_context& Context, int32_t Section, int32_t ByteOrderClass,
                 kovalt_file_location* Location) {
    *Location = BeginSectionData(Context.Builder, Section, ByteOrderClass);
    if (Section < 0 || Section >= Context.Builder->SectionCount) {
        Fail(Context);
        return false;
    }
    return true;
}

// Writes the bytes only; pointers inside the objects are left to the caller, which needs the
// returned location for their fix-ups. After a failed BeginRecord the location is still returned,
// but Context.Failed keeps WriteMembers from using it.
kovalt_file_location WriteObjects(write_context& Context, int32_t Section,
                                  const kovalt_member_definition* Type, int64_t Count,
                                  const void* Objects) {
    kovalt_file_location Location;
    if (!BeginRecord(Context, Section, TypeMarshalling(Type), &Location)) {
        return Location;
    }
    AppendObjects(Context, Location, Type, Count, static_cast<const uint8_t*>(Objects));
    EndSectionData(Context.Builder, Location);
    return Location;
}

record* WriteTypeDefinition(write_context& Context, const kovalt_member_definition* Type);
record* WriteObject(write_context& Context, const kovalt_member_definition* Type,
                    const void* Object);
void WriteMembers(write_context& Context, const kovalt_member_definition* Type,
                  kovalt_file_location Location, const uint8_t* Object);

// Text has to be the mapped pointer, since the record is found by address and not by content.
// Strings take their section from StringsType, so SetTypeSection on that type moves them all.
record* WriteString(write_context& Context, const char* Text) {
    record* Record = ObjectRecord(Context.Tree, Text, StringsType);
    if (!Record) {
        Fail(Context);
        return nullptr;
    }
    if (Claim(Context, Record)) {
        // The terminating zero is written too: "abc" takes 4 bytes.
        Record->Location =
            WriteSectionData(Context.Builder, Record->Section, 1, StringLength(Text) + 1, Text);
    }
    return Record;
}

// Strings are mapped first, so that equal texts are written once.
record* WriteMappedString(write_context& Context, const char* Text) {
    // A null text is written as the empty string, so a string slot gets a fix-up even when the
    // native pointer is null.
    const char* Mapped = MapString(Context.Strings, Text ? Text : "");
    if (!Mapped) {
        Fail(Context);
        return nullptr;
    }
    return WriteString(Context, Mapped);
}

// Writes a null-terminated list of types as 4-byte slots, one per entry plus a last one that stays
// zero as the terminator. Three types give 16 bytes with fix-ups at 0, 4 and 8.
record* WriteTypeList(write_context& Context, const kovalt_member_definition* const* List) {
    record* Record = TypeRecord(Context.Tree, List);
    if (!Record) {
        Fail(Context);
        return nullptr;
    }
    if (!Claim(Context, Record)) {
        return Record;
    }
    int64_t Entries = 0;
    while (List[Entries]) {
        ++Entries;
    }
    kovalt_file_location Location;
    if (!BeginRecord(Context, Record->Section, 4, &Location)) {
        Record->Location = Location;
        return Record;
    }
    Record->Location = Location;
    for (int64_t Entry = 0; Entry <= Entries; ++Entry) {
        const uint32_t Slot = 0;
        AppendSectionData(Context.Builder, Location, sizeof(Slot), &Slot);
    }
    // The record is closed before the entries are followed, because each type definition opens a
    // record of its own, usually in this same section. Location is already set, so a type that
    // leads back to this list finds it.
    EndSectionData(Context.Builder, Location);
    for (int64_t Entry = 0; Entry < Entries; ++Entry) {
        Fixup(Context, Location, 4 * Entry, WriteTypeDefinition(Context, List[Entry]));
    }
    return Record;
}

// The order of the words is relied on by WriteTypeDefinition, which fixes up the name at byte 4
// and the referenced type or type list at byte 8 of each entry.
void AppendMemberDefinition(write_context& Context, kovalt_file_location Location,
                            const kovalt_member_definition& Member) {
    // Name, ReferenceType and Mark are pointers: zero slots, filled by fix-ups.
    const uint32_t Words[8] = {static_cast<uint32_t>(Member.Type),
                               0,
                               0,
                               static_cast<uint32_t>(Member.ArrayWidth),
                               static_cast<uint32_t>(Member.Extra[0]),
                               static_cast<uint32_t>(Member.Extra[1]),
                               static_cast<uint32_t>(Member.Extra[2]),
                               0};
    AppendSectionData(Context.Builder, Location, sizeof(Words), Words);
}

// These members name the type of their target in the definition itself. Variant members carry it
// in the data instead, and switchable members have a list of types.
bool RefersToType(kovalt_member_type Type) {
    return Type == InlineMember || Type == ReferenceMember || Type == ReferenceToArrayMember ||
           Type == ArrayOfReferencesMember;
}

// Writes the member entries of a type, then its names and the types it refers to. Since the record
// is claimed and located before the recursion, a type that refers to itself, such as a list node,
// ends at the record already written.
record* WriteTypeDefinition(write_context& Context, const kovalt_member_definition* Type) {
    record* Record = TypeRecord(Context.Tree, Type);
    if (!Record) {
        Fail(Context);
        return nullptr;
    }
    if (!Claim(Context, Record)) {
        return Record;
    }
    int32_t Count = TypeMemberCount(Type);
    kovalt_file_location Location;
    if (!BeginRecord(Context, Record->Section, 4, &Location)) {
        Record->Location = Location;
        return Record;
    }
    Record->Location = Location;
    // The index runs up to and including Count, so the end member goes out as well and closes the
    // list: two members make three entries. A null Type writes no entries.
    for (int32_t Index = 0; Type && Index <= Count; ++Index) {
        AppendMemberDefinition(Context, Location, Type[Index]);
    }
    EndSectionData(Context.Builder, Location);
    for (int32_t Index = 0; Index < Count; ++Index) {
        const kovalt_member_definition& Member = Type[Index];
        int64_t Slot = int64_t{FileMemberDefinitionSize} * Index;
        Fixup(Context, Location, Slot + 4, WriteMappedString(Context, Member.Name));
        if (RefersToType(Member.Type) && Member.ReferenceType) {
            Fixup(Context, Location, Slot + 8, WriteTypeDefinition(Context, Member.ReferenceType));
        } else if (Member.Type == SwitchableTypeMember && Member.TypeList) {
            Fixup(Context, Location, Slot + 8, WriteTypeList(Context, Member.TypeList));
        }
    }
    return Record;
}

// Replaces only the type pointer stored in the file. The object behind the variant is still
// written by its real type, and a type with mixed marshalling still has its real definition
// written.
const kovalt_member_definition* VariantTypeToWrite(write_context& Context,
                                                   const kovalt_member_definition* Type) {
    return (Context.Tree->Flags & WriteVariantTypesAsEmpty) ? EmptyType : Type;
}

// Writes Count objects as one contiguous record and fixes up the pointers of each element. Section
// is that of the record holding the pointer.
record* WriteArray(write_context& Context, const kovalt_member_definition* Type, int32_t Section,
                   int64_t Count, const void* Objects) {
    record* Record = ObjectRecord(Context.Tree, Objects, Type);
    if (!Record) {
        Fail(Context);
        return nullptr;
    }
    // An array follows the record holding its pointer, unless it was placed or its type was
    // given a section of its own: bones, for one, only ever live in arrays.
    if (!Record->Placed && !HasOwnSection(Context.Tree, Type)) {
        Record->Section = Section;
    }
    int64_t Bytes = Count * TypeObjectSize(Type);
    if (!Claim(Context, Record)) {
        // With 32-byte elements, a pointer to the first one leaves a record of 32 bytes; an array
        // of 10 at the same address needs 320 and gets a new record. One that needs no more than
        // was written shares the existing record.
        if (Record->Bytes >= Bytes) {
            return Record;
        }
        // The address went out as a shorter record first (a pointer to an array's first
        // element met before the array): the array gets a copy of its own, or a loader would
        // read past that record into whatever follows it.
        int32_t Placement = Record->Section;
        Record = NewRecord(Context.Tree, nullptr, Placement);
        if (!Record) {
            Fail(Context);
            return nullptr;
        }
        // The copy never passes through Claim, so it is marked as written in this pass by hand.
        Record->Pass = Context.Tree->Pass;
    }
    Record->Bytes = Bytes;
    // The location has to be known before the elements are followed below: an element pointing
    // back to the array is fixed up to it.
    Record->Location = WriteObjects(Context, Record->Section, Type, Count, Objects);
    // For mixed marshalling the builder is also given the type definition and the number of
    // objects, so the definition is written even if no pointer in the file refers to it.
    if (IsMixedMarshalling(TypeMarshalling(Type))) {
        record* TypeDefinition = WriteTypeDefinition(Context, Type);
        if (TypeDefinition) {
            AddMarshalling(Context.Builder, TypeDefinition->Location, Record->Location,
                           static_cast<int32_t>(Count));
        }
    }
    // Arrays without pointers, such as vertices, skip the walk over every element. Inside this
    // block Bytes is the native data, not the byte count above.
    if (TypeHasPointers(Type)) {
        int64_t FileSize = TypeObjectSize(Type);
        int64_t NativeSize = NativeTypeObjectSize(Type);
        const uint8_t* Bytes = static_cast<const uint8_t*>(Objects);
        for (int64_t Index = 0; Index < Count && !Context.Failed; ++Index) {
            WriteMembers(Context, Type, AtOffset(Record->Location, Index * FileSize),
                         Bytes + Index * NativeSize);
        }
    }
    return Record;
}

// Writes a single object and everything reachable from it. The order matters: claim, write the
// bytes, store the location, then follow the members, so that shared objects are written once and
// cycles end.
record* WriteObject(write_context& Context, const kovalt_member_definition* Type,
                    const void* Object) {
    record* Record = ObjectRecord(Context.Tree, Object, Type);
    if (!Record) {
        Fail(Context);
        return nullptr;
    }
    if (!Claim(Context, Record)) {
        return Record;
    }
    // WriteArray compares this size with its own to tell whether the record also covers an array
    // that starts at the same address.
    Record->Bytes = TypeObjectSize(Type);
    Record->Location = WriteObjects(Context, Record->Section, Type, 1, Object);
    if (IsMixedMarshalling(TypeMarshalling(Type))) {
        record* TypeDefinition = WriteTypeDefinition(Context, Type);
        if (TypeDefinition) {
            AddMarshalling(Context.Builder, TypeDefinition->Location, Record->Location, 1);
        }
    }
    WriteMembers(Context, Type, Record->Location, static_cast<const uint8_t*>(Object));
    return Record;
}

// A block of Count pointer slots in the holder's section, each fixed up to its object.
void WriteArrayOfReferences(write_context& Context, const kovalt_member_definition& Member,
                            kovalt_file_location Holder, int64_t Slot,
                            kovalt_array<const void*> References, int64_t Count) {
    kovalt_file_location Block;
    if (!BeginRecord(Context, Holder.SectionIndex, 0, &Block)) {
        return;
    }
    const uint32_t Zero = 0;
    // The whole block is written and closed before any object is followed, since the objects open
    // records of their own. Null entries keep their zero slot, so indices stay the same: three
    // references with a null in the middle take 12 bytes, with fix-ups at 0 and 8.
    for (int64_t Index = 0; Index < Count; ++Index) {
        AppendSectionData(Context.Builder, Block, sizeof(Zero), &Zero);
    }
    EndSectionData(Context.Builder, Block);
    // The pointer to the block lies 4 bytes into the member's file form, after the count.
    AddFixup(Context.Builder, Holder, static_cast<int32_t>(Slot + 4), Block);
    for (int64_t Index = 0; Index < Count && !Context.Failed; ++Index) {
        if (References.Items[Index]) {
            Fixup(Context, Block, 4 * Index,
                  WriteObject(Context, Member.ReferenceType, References.Items[Index]));
        }
    }
}

const kovalt_member_definition* SwitchedType(const kovalt_member_definition& Member,
                                             int32_t Selector) {
    if (!Member.TypeList || Selector < 0) {
        return nullptr;
    }
    // The list is walked up to its null terminator instead of being indexed, so a selector past
    // the end gives null and not a read beyond the list. With two types, selectors 0 and 1 name
    // one and selector 2 does not.
    for (int32_t Index = 0; Member.TypeList[Index]; ++Index) {
        if (Index == Selector) {
            return Member.TypeList[Index];
        }
    }
    return nullptr;
}

// Follows the pointers of one member. Location and Slot give the member's place in the file,
// Address its place in memory. The plain bytes are already written, so what is left here is to
// write the targets and add fix-ups; null pointers and empty arrays keep their slots without one.
void WriteMember(write_context& Context, const kovalt_member_definition& Member,
                 kovalt_file_location Location, int64_t Slot, const uint8_t* Address) {
    int32_t Section = Location.SectionIndex; // of the record holding the member
    int64_t Width = MemberElementCount(Member);
    switch (Member.Type) {
    case InlineMember:
        // An inline object has no record of its own: its pointers are fixed up inside the holder's
        // record, at the holder's location moved on by Slot.
        WriteMembers(Context, Member.ReferenceType, AtOffset(Location, Slot), Address);
        break;
    case ReferenceMember:
        if (const void* Pointer = LoadValue<const void*>(Address)) {
            Fixup(Context, Location, Slot, WriteObject(Context, Member.ReferenceType, Pointer));
        }
        break;
    case ReferenceToArrayMember: {
        auto Array = LoadValue<kovalt_array<const void>>(Address);
        int64_t Count = Array.Count * Width;
        if (Count > 0 && Array.Items) {
            Fixup(Context, Location, Slot + 4,
                  WriteArray(Context, Member.ReferenceType, Section, Count, Array.Items));
        }
        break;
    }
    case ArrayOfReferencesMember: {
        auto Array = LoadValue<kovalt_array<const void*>>(Address);
        int64_t Count = Array.Count * Width;
        if (Count > 0 && Array.Items) {
            WriteArrayOfReferences(Context, Member, Location, Slot, Array, Count);
        }
        break;
    }
    case VariantReferenceMember: {
        auto Variant = LoadValue<kovalt_variant>(Address);
        // The type is at Slot and the object at Slot + 4. Without a type the object cannot be
        // walked, so neither slot is fixed up.
        if (Variant.Type) {
            Fixup(Context, Location, Slot,
                  WriteTypeDefinition(Context, VariantTypeToWrite(Context, Variant.Type)));
            if (Variant.Object) {
                Fixup(Context, Location, Slot + 4,
                      WriteObject(Context, Variant.Type, Variant.Object));
            }
        }
        break;
    }
    case SwitchableTypeMember: {
        auto Switchable = LoadValue<kovalt_switchable>(Address);
        // The selector matters only when there is an object; with a null object, a selector out of
        // range is no failure.
        if (Switchable.Object) {
            const kovalt_member_definition* Type = SwitchedType(Member, Switchable.Selector);
            if (!Type) {
                KOVALT_LOG_ERROR(LogCategoryFileBuilder,
                                 "Selector %d of member %s names no type; the file is not written",
                                 Switchable.Selector, Member.Name);
                Fail(Context);
                break;
            }
            Fixup(Context, Location, Slot + 4, WriteObject(Context, Type, Switchable.Object));
        }
        break;
    }
    case ReferenceToVariantArrayMember: {
        auto Array = LoadValue<kovalt_variant_array>(Address);
        // The type is fixed up even for an empty array; the pointer to the elements is at Slot +
        // 8.
        if (Array.Type) {
            Fixup(Context, Location, Slot,
                  WriteTypeDefinition(Context, VariantTypeToWrite(Context, Array.Type)));
            int64_t Count = Array.Count * Width;
            if (Count > 0 && Array.Objects) {
                Fixup(Context, Location, Slot + 8,
                      WriteArray(Context, Array.Type, Section, Count, Array.Objects));
            }
        }
        break;
    }
    case StringMember:
        Fixup(Context, Location, Slot, WriteMappedString(Context, LoadValue<const char*>(Address)));
        break;
    default:
        break; // transforms and scalars hold no pointers
    }
}

// Walks the file layout and the native layout side by side. File members follow each other without
// padding, while native ones are aligned unless the type is free of pointer slots. With 8-byte
// pointers aligned to 8, a 4-byte integer followed by two references has file offsets 0, 4 and 8
// but native offsets 0, 8 and 16. Both offsets have to agree with what TranscribeObjectToFile
// does, or fix-ups would land in the wrong slots.
void WriteMembers(write_context& Context, const kovalt_member_definition* Type,
                  kovalt_file_location Location, const uint8_t* Object) {
    bool Packed = !TypeHasPointerSlots(Type);
    int64_t FileOffset = 0;
    int32_t NativeOffset = 0;
    for (; Type && Type->Type != EndMember && !Context.Failed; ++Type) {
        if (!Packed) {
            NativeOffset = AlignUp(NativeOffset, NativeMemberAlignment(*Type));
        }
        WriteMember(Context, *Type, Location, FileOffset, Object + NativeOffset);
        FileOffset += MemberSize(*Type);
        NativeOffset += NativeMemberSize(*Type);
    }
}

} // namespace

// Only stores the root pointers; nothing is read from the object until WriteFileDataTree, so the
// root must outlive the tree's writes.
kovalt_file_data_tree* BeginFileDataTree(const kovalt_member_definition* RootType,
                                         const void* RootObject, int32_t TypeSection,
                                         int32_t ObjectSection) {
    kovalt_file_data_tree* Tree = KOVALT_ALLOCATE_TYPE(kovalt_file_data_tree);
    if (!Tree) {
        return nullptr;
    }
    Tree->RecordMap = NewPointerHash();
    if (!Tree->RecordMap) {
        KOVALT_DEALLOCATE(Tree);
        return nullptr;
    }
    Tree->RootType = RootType;
    Tree->RootObject = RootObject;
    Tree->Pass = 0;
    Tree->Flags = 0;
    Tree->TypeSection = TypeSection;
    Tree->ObjectSection = ObjectSection;
    InitStack(&Tree->Records, sizeof(kovalt_file_data_tree_record), FileDataTreeRecordsPerBlock);
    // SectionForObjects of the null record is where TypeRecord sends new type definitions and type
    // lists, hence TypeSection in both places.
    Tree->NullRecord = {0, {}, TypeSection, false, TypeSection, 0, false};
    return Tree;
}

// Replaces the flags set before; to use both, pass them combined, as 1 | 4 = 5.
void SetFileDataTreeFlags(kovalt_file_data_tree* Tree, uint32_t Flags) {
    Tree->Flags = Flags;
}

// Affects objects whose records are made afterwards, so it belongs before the first write. It does
// not move the definition of Type itself. When no record can be made, the message is logged and
// the choice is dropped.
void SetTypeSection(kovalt_file_data_tree* Tree, const kovalt_member_definition* Type,
                    int32_t Section) {
    if (record* Record = TypeRecord(Tree, Type)) {
        Record->SectionForObjects = Section;
        Record->SectionForObjectsSet = true;
    }
}

// Works for addresses not met yet as well as for known ones. The Placed mark keeps WriteArray from
// moving an array into its holder's section, and the choice holds for later writes of the same
// tree.
void PlaceObjectInSection(kovalt_file_data_tree* Tree, const void* Address, int32_t Section) {
    record* Record = FindRecord(Tree, Address);
    if (!Record) {
        Record = NewRecord(Tree, Address, Section);
    }
    if (Record) {
        Record->Section = Section;
        Record->Placed = true;
    }
}

bool WriteFileDataTree(kovalt_file_data_tree* Tree, kovalt_file_builder* Builder) {
    // A new pass number makes every record count as unwritten, while the sections chosen for them
    // remain. The same tree can so be written again into another builder.
    ++Tree->Pass;
    write_context Context = {Tree, Builder, NewStringTable(), nullptr, false};
    if (!Context.Strings) {
        KOVALT_LOG_ERROR(LogCategoryFileBuilder, "Unable to create file string table builder");
        return false;
    }
    // One buffer serves the whole recursion, because AppendObjects is finished with it before any
    // pointer is followed.
    Context.Scratch = static_cast<uint8_t*>(KOVALT_ALLOCATE(TranscribeBufferSize));
    if (!Context.Scratch) {
        FreeStringTable(Context.Strings);
        Fail(Context);
        return false;
    }
    // The objects go first; if the walk already wrote the root's type definition, the call below
    // returns that same record.
    record* Root = WriteObject(Context, Tree->RootType, Tree->RootObject);
    record* RootType =
        Context.Failed
            ? nullptr
            : WriteTypeDefinition(Context, (Tree->Flags & WriteRootTypeAsEmpty) ? EmptyType
                                                                                : Tree->RootType);
    // The root locations are set only when both records exist.
    if (Root && RootType) {
        SetRootLocations(Builder, RootType->Location, Root->Location);
    }
    KOVALT_DEALLOCATE(Context.Scratch);
    FreeStringTable(Context.Strings);
    return !Context.Failed && Root && RootType;
}

// Releases the records and the map along with the tree. The root object and the builder are not
// owned and stay as they are.
void EndFileDataTree(kovalt_file_data_tree* Tree) {
    if (!Tree) {
        return;
    }
    StackFreeAll(&Tree->Records);
    FreePointerHash(Tree->RecordMap);
    KOVALT_DEALLOCATE(Tree);
}

} // namespace kovalt
