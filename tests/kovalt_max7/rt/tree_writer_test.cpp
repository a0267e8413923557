/*
 * Builds object trees in memory, writes them with the tree writer and checks the resulting bytes
 * by following pointers through sections and offsets. The path in the fixture is the same each
 * time: a tree is begun on a root and its type, optionally given flags or section choices, written
 * into a new builder, then the file is ended to a path, read back and the tree ended. Offsets in
 * the checks are those of the file, where a pointer takes four bytes, and not those of the native
 * structs. The closing tests cover the variant builder, which assembles a type and an object at
 * run time, with names and string values mapped through a string table.
 */
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_string_table.h"
#include "kovalt_max7/rt/kovalt_variant_builder.h"

#include "container_test_support.h"
#include "rt_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace kovalt;
using namespace container_test;

namespace {

// A vertex with a 16-bit member among 32-bit ones: its byte-order class is mixed.
const kovalt_member_definition MixedVertex[] = {
    Member(Real32Member, "Position", 3),
    Member(Int16Member, "BoneIndices", 2),
    {},
};

// A small scene: a skeleton of two bones whose names are equal texts in different buffers,
// and one vertex data shared by the mesh, the morph target and the root's list.
struct small_scene {
    // Two separate arrays, so the names have different addresses. Sharing by address alone would
    // leave two strings in the file; only a comparison of the text can merge them.
    char NameA[8] = "Root";
    char NameB[8] = "Root";
    bone Bones[2] = {};
    skeleton Skeleton = {};
    float Vertices[10][4] = {}; // Position and the two indices as one 16-byte record
    vertex_data VertexData = {};
    morph_target Morph = {};
    mesh Mesh = {};
    model_mesh_binding Binding = {};
    model Model = {};
    // These arrays point at members of this same object, as do the links set in the constructor. A
    // copied or moved scene would still point into the old one, so tests keep it as a local and
    // pass its address.
    skeleton* SkeletonList[1] = {&Skeleton};
    vertex_data* VertexDataList[1] = {&VertexData};
    mesh* MeshList[1] = {&Mesh};
    model* ModelList[1] = {&Model};
    file_info Root = {};

    // Each reset comes before the assignments to the same object, so the values given here are the
    // ones that remain. The links run from the root through the lists to the models, meshes and
    // vertex data.
    small_scene() {
        for (int Index = 0; Index < 2; ++Index) {
            ResetObject(BoneType, &Bones[Index]);
            // Gives -1 to the first bone, the mark of a root, and 0 to the second, whose parent is
            // the first.
            Bones[Index].ParentIndex = Index - 1;
        }
        Bones[0].Name = NameA;
        Bones[1].Name = NameB;
        Skeleton = {"Rig", {2, Bones}};
        for (int Index = 0; Index < 10; ++Index) {
            // Only x varies, from 0 to 9, so a vertex written at the wrong place shows in the byte
            // comparison.
            Vertices[Index][0] = static_cast<float>(Index);
        }
        // Three floats take 12 bytes and two 16-bit indices 4, which makes four floats wide the
        // right size for one MixedVertex record.
        static_assert(sizeof(Vertices[0]) == 16);
        VertexData.Vertices = {MixedVertex, 10, Vertices};
        // The same vertex data is used by the mesh and by the root's list, giving three pointers
        // to one object.
        Morph = {"Smile", &VertexData};
        ResetObject(MeshType, &Mesh);
        Mesh.Name = "Body";
        Mesh.PrimaryVertexData = &VertexData;
        Mesh.MorphTargets = {1, &Morph};
        Binding.Mesh = &Mesh;
        ResetObject(ModelType, &Model);
        Model.Name = "Hero";
        Model.Skeleton = &Skeleton;
        Model.MeshBindings = {1, &Binding};
        ResetObject(FileInfoType, &Root);
        Root.FromFileName = "hero.scene";
        Root.Skeletons = {1, SkeletonList};
        Root.VertexDatas = {1, VertexDataList};
        Root.Meshes = {1, MeshList};
        Root.Models = {1, ModelList};
    }
};

class TreeWriter : public kovalt_test::leak_checked_test {
protected:
    // The directory is named after the running test, so tests do not meet each other's output
    // files.
    TreeWriter() : Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    // Writes the tree into a fresh 8-section file and reads the bytes back.
    linked_file Write(kovalt_file_data_tree* Tree, const std::string& Name = "out.kv2") {
        kovalt_file_builder* Builder =
            BeginFile(8, ExporterTypeTag, Scratch.Path.c_str(), "KovaltExport");
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns one.
        EXPECT_NE(Builder, nullptr);
        EXPECT_TRUE(WriteFileDataTree(Tree, Builder));
        EXPECT_TRUE(EndFileToPath(Builder, (Scratch.Path / Name).c_str()));
        return linked_file(ReadWholeFile(Scratch.Path / Name));
    }

    // Tests of a refused file also look into this directory to see that nothing was left behind.
    scratch_directory Scratch;
};

// file_info members in the file: ArtToolInfo 0, ExporterInfo 4, FromFileName 8, then the nine
// lists of {Count, pointer} from 12 on, ExtendedData at 84.
constexpr uint32_t ListSlot(int List) {
    return 12 + 8 * List + 4;
}
// Positions among the nine lists, counted from 0, which is Textures. Through ListSlot these four
// give the pointer offsets 32, 40, 56 and 64.
constexpr int SkeletonsList = 2;
constexpr int VertexDatasList = 3;
constexpr int MeshesList = 5;
constexpr int ModelsList = 6;

TEST_F(TreeWriter, SharedObjectsAndEqualStringsAreWrittenOnce) {
    small_scene Scene;
    // The last two arguments are the section for type definitions, 6, and the default section for
    // objects, 0, as the section checks in the tests below bear out.
    kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Scene.Root, 6, 0);
    ASSERT_NE(Tree, nullptr);
    linked_file File = Write(Tree);
    // The tree can go before the checks, since they read only the bytes loaded from disk.
    EndFileDataTree(Tree);

    auto Root = File.Root();
    auto Skeletons = File.Follow(Root, ListSlot(SkeletonsList));
    ASSERT_TRUE(Skeletons);
    // Root lists hold pointers, so two hops are needed: the first reaches the array of pointers,
    // the second the object behind entry 0.
    auto Skeleton = File.Follow(*Skeletons, 0);
    ASSERT_TRUE(Skeleton);
    EXPECT_EQ(File.WordAt(*Skeleton, 4), 2u); // bone count
    auto Bones = File.Follow(*Skeleton, 8);
    ASSERT_TRUE(Bones);
    auto FirstName = File.Follow(*Bones, 0);
    // A bone takes 156 bytes in the file, so the second bone's name pointer lies at 156 and its
    // parent index at 160.
    auto SecondName = File.Follow(*Bones, 156);
    ASSERT_TRUE(FirstName && SecondName);
    EXPECT_EQ(*FirstName, *SecondName);
    EXPECT_STREQ(File.StringAt(*FirstName), "Root");
    // Both name pointers must have a fix-up to the single string; a shared string does not mean a
    // shared fix-up.
    EXPECT_EQ(File.PointersTo(*FirstName), 2u);
    EXPECT_EQ(static_cast<int32_t>(File.WordAt(*Bones, 156 + 4)), 0); // second ParentIndex
    EXPECT_EQ(static_cast<int32_t>(File.WordAt(*Bones, 4)), -1);

    // The vertex data reached from the root list, the mesh and the morph target is one record.
    auto VertexList = File.Follow(Root, ListSlot(VertexDatasList));
    auto VertexData = File.Follow(*VertexList, 0);
    auto Mesh = File.Follow(*File.Follow(Root, ListSlot(MeshesList)), 0);
    ASSERT_TRUE(VertexData && Mesh);
    // In the file a mesh has its name at 0, the primary vertex data at 4, the morph target count
    // at 8 and their pointer at 12. Comparing section and offset proves that it is the same
    // record, not an equal copy.
    EXPECT_EQ(File.Follow(*Mesh, 4), VertexData);
    auto Morph = File.Follow(*Mesh, 12);
    ASSERT_TRUE(Morph);
    EXPECT_EQ(File.Follow(*Morph, 4), VertexData);
    // One pointer each from the root's list entry, the mesh and the morph target.
    EXPECT_EQ(File.PointersTo(*VertexData), 3u);
    auto Model = File.Follow(*File.Follow(Root, ListSlot(ModelsList)), 0);
    EXPECT_EQ(File.Follow(*Model, 4), Skeleton);
    // The model's skeleton pointer ends at 8 and 68 bytes follow, so the binding count is at 76
    // and the pointer at 80. The first word of a binding is its mesh.
    EXPECT_EQ(File.Follow(*File.Follow(*Model, 8 + 68 + 4), 0), Mesh);

    // Equal texts anywhere in the file are one string; a null pointer has no fix-up.
    std::string Bytes(File.Bytes.begin(), File.Bytes.end());
    // The first and last match coincide only when the text occurs once. The five bytes include the
    // terminating zero, and the name check above has already shown that the text is there.
    EXPECT_EQ(Bytes.find(std::string("Root\0", 5)), Bytes.rfind(std::string("Root\0", 5)));
    EXPECT_FALSE(File.Follow(Root, 0));   // ArtToolInfo
    EXPECT_FALSE(File.Follow(*Mesh, 16)); // PrimaryTopology
}

TEST_F(TreeWriter, MixedRecordsGetOneMarshallingEntryPerRun) {
    small_scene Scene;
    kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Scene.Root, 6, 0);
    linked_file File = Write(Tree);
    EndFileDataTree(Tree);

    auto VertexData = File.Follow(*File.Follow(File.Root(), ListSlot(VertexDatasList)), 0);
    auto Layout = File.Follow(*VertexData, 0);
    // A vertex data record begins with the layout pointer, the vertex count and the vertex
    // pointer, at 0, 4 and 8.
    auto Vertices = File.Follow(*VertexData, 8);
    ASSERT_TRUE(Layout && Vertices);
    EXPECT_EQ(File.WordAt(*VertexData, 4), 10u);
    EXPECT_EQ(Vertices->first, 0u);
    EXPECT_GE(Vertices->second, File.First8BitOffset(0)); // the byte/mixed part
    // Ten vertices of one layout lie in a row, so one entry covers them all. Its four words are
    // the count, the offset of the first vertex, and the section and offset of the layout that
    // describes it.
    ASSERT_EQ(File.MarshallingCount(0), 1u);
    EXPECT_EQ(File.Marshalling(0, 0, 0), 10u);
    EXPECT_EQ(File.Marshalling(0, 0, 1), Vertices->second);
    EXPECT_EQ(File.Marshalling(0, 0, 2), Layout->first);
    EXPECT_EQ(File.Marshalling(0, 0, 3), Layout->second);
    // The vertices are the native bytes: the layout has no pointers.
    EXPECT_EQ(std::memcmp(File.Data(0) + Vertices->second, Scene.Vertices, sizeof(Scene.Vertices)),
              0);
    // The layout in the type section: two members and the closing record, names fixed up.
    EXPECT_EQ(Layout->first, 6u);
    // A member definition takes 32 bytes in the file: type at 0, name at 4, reference type at 8,
    // array width at 12. The second member therefore starts at 32 and the closing record at 64.
    EXPECT_EQ(File.WordAt(*Layout, 0), static_cast<uint32_t>(Real32Member));
    EXPECT_EQ(File.WordAt(*Layout, 12), 3u);
    EXPECT_EQ(File.WordAt(*Layout, 32), static_cast<uint32_t>(Int16Member));
    EXPECT_STREQ(File.StringAt(*File.Follow(*Layout, 4)), "Position");
    EXPECT_STREQ(File.StringAt(*File.Follow(*Layout, 36)), "BoneIndices");
    EXPECT_EQ(File.WordAt(*Layout, 64), 0u);
    EXPECT_FALSE(File.Follow(*Layout, 64 + 4)); // the closing record's slots stay null
    EXPECT_FALSE(File.Follow(*Layout, 64 + 8));
}

TEST_F(TreeWriter, RootTypeDefinitionDescribesTheRoot) {
    small_scene Scene;
    kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Scene.Root, 6, 0);
    linked_file File = Write(Tree);
    EndFileDataTree(Tree);
    auto Type = File.RootType();
    EXPECT_EQ(Type.first, 6u);
    // Thirteen members: three ahead of the lists, the nine lists and ExtendedData.
    for (int Index = 0; Index < 13; ++Index) {
        SCOPED_TRACE(FileInfoType[Index].Name);
        uint32_t Slot = 32 * Index;
        EXPECT_EQ(File.WordAt(Type, Slot), static_cast<uint32_t>(FileInfoType[Index].Type));
        EXPECT_STREQ(File.StringAt(*File.Follow(Type, Slot + 4)), FileInfoType[Index].Name);
        bool HasReference = FileInfoType[Index].ReferenceType != nullptr;
        // The fix-up must be there exactly when the native definition has a reference type, so
        // both a lost and an invented pointer fail.
        EXPECT_EQ(File.Follow(Type, Slot + 8).has_value(), HasReference);
    }
    // The bone definition is reached through skeleton: 156 bytes of members in the file.
    auto Skeletons = File.Follow(Type, 32 * 5 + 8);
    // Bones is the second member of the skeleton definition, so its record starts at 32 and its
    // reference type is at 32 + 8.
    auto BoneDefinition = File.Follow(*Skeletons, 32 + 8);
    ASSERT_TRUE(BoneDefinition);
    EXPECT_EQ(File.WordAt(*BoneDefinition, 32 * 3 + 12), 16u); // InverseWorldTransform width
}

TEST_F(TreeWriter, EmptyTypeFlagsKeepOnlyTheTypesThatAreNeeded) {
    small_scene Scene;
    // A type counts as empty here when its first word is 0, meaning that it starts with the
    // closing record.
    struct flag_case {
        uint32_t Flags;
        bool RootTypeEmpty;
        bool VariantTypeEmpty;
    };
    const flag_case Cases[] = {
        {0, false, false},
        {WriteRootTypeAsEmpty, true, false},
        {WriteVariantTypesAsEmpty, false, true},
        {WriteRootTypeAsEmpty | WriteVariantTypesAsEmpty, true, true},
    };
    for (const flag_case& Case : Cases) {
        // Adds the flag value to any failure, as all four cases run through the same checks.
        SCOPED_TRACE(Case.Flags);
        kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Scene.Root, 6, 0);
        // Flags belong to the tree and are set before the write. A new tree for each case keeps
        // one case's flags out of the next.
        SetFileDataTreeFlags(Tree, Case.Flags);
        linked_file File = Write(Tree);
        EndFileDataTree(Tree);
        auto RootType = File.RootType();
        EXPECT_EQ(File.WordAt(RootType, 0) == 0, Case.RootTypeEmpty);
        auto VertexData = File.Follow(*File.Follow(File.Root(), ListSlot(VertexDatasList)), 0);
        auto Layout = File.Follow(*VertexData, 0);
        ASSERT_TRUE(Layout);
        EXPECT_EQ(File.WordAt(*Layout, 0) == 0, Case.VariantTypeEmpty);
        // The mixed vertices still name their real layout in the marshalling entry.
        auto Named = std::make_pair(File.Marshalling(0, 0, 2), File.Marshalling(0, 0, 3));
        // Swapping the byte order of a record that mixes 16-bit and 32-bit members takes their
        // widths, which an empty type cannot give. The entry must therefore keep pointing at the
        // full layout whatever the flags say.
        EXPECT_EQ(File.WordAt(Named, 0), static_cast<uint32_t>(Real32Member));
        if (Case.Flags == (WriteRootTypeAsEmpty | WriteVariantTypesAsEmpty)) {
            // One empty type (32 bytes) shared by root and variant, the layout and its two
            // member names: nothing else of the type information is written.
            EXPECT_EQ(RootType, *Layout);
            // The 96 bytes are three records of 32: Position, BoneIndices and the closing one. The
            // names' texts are not part of this sum, so they lie outside section 6.
            EXPECT_EQ(File.ExpandedSize(6), 32u + 96u);
        }
    }
}

TEST_F(TreeWriter, EmptyArraysAndNullsWriteNothing) {
    texture Texture;
    ResetObject(TextureType, &Texture);
    texture_image Image = {};
    // The count decides: the image must not be written although the pointer is valid.
    Texture.Images = {0, &Image}; // a count of 0 with a pointer
    // The null comes first so that its place must be kept: the texture has to appear in slot 1, at
    // offset 4, and not move up to 0.
    texture* Textures[2] = {nullptr, &Texture};
    file_info Root;
    ResetObject(FileInfoType, &Root);
    Root.Textures = {2, Textures};
    kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Root, 6, 0);
    // With an empty root type the type section holds one closing record, which gives the exact
    // size of 32 checked at the end.
    SetFileDataTreeFlags(Tree, WriteRootTypeAsEmpty);
    linked_file File = Write(Tree);
    EndFileDataTree(Tree);
    auto Block = File.Follow(File.Root(), ListSlot(0));
    ASSERT_TRUE(Block);
    EXPECT_FALSE(File.Follow(*Block, 0)); // a null entry stays null
    auto Written = File.Follow(*Block, 4);
    ASSERT_TRUE(Written);
    EXPECT_EQ(File.WordAt(*Written, 60), 0u); // Images count as written
    EXPECT_FALSE(File.Follow(*Written, 64));  // and no array, no fix-up
    // The root's null FromFileName is the empty string.
    EXPECT_STREQ(File.StringAt(*File.Follow(File.Root(), 8)), "");
    // Sections without records stay empty.
    for (uint32_t Section = 1; Section < 8; ++Section) {
        // Section 0 is left out because it holds the root and the texture. The streamed number
        // tells which section failed.
        EXPECT_EQ(File.ExpandedSize(Section), Section == 6 ? 32u : 0u) << Section;
    }
}

TEST_F(TreeWriter, TypeSectionsAndPlacedObjectsGoWhereTheyAreSent) {
    small_scene Scene;
    kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Scene.Root, 6, 0);
    // Together the choices fill all eight sections: 0 the root, 1 the vertices, 2 the mesh, 3 the
    // vertex data, 4 the skeleton, 5 the bones, 6 the types and 7 the strings. They are made
    // before the write, which acts on them.
    SetTypeSection(Tree, SkeletonType, 4);
    SetTypeSection(Tree, BoneType, 5);
    SetTypeSection(Tree, StringsType, 7);
    SetTypeSection(Tree, MeshType, 2);
    // A placement is tied to the address of one object, while SetTypeSection covers all objects of
    // a type. The address given must be the one the tree itself points to, here the start of the
    // vertex array.
    PlaceObjectInSection(Tree, Scene.Vertices, 1);
    PlaceObjectInSection(Tree, &Scene.VertexData, 3);
    linked_file File = Write(Tree);
    EndFileDataTree(Tree);

    auto Skeleton = File.Follow(*File.Follow(File.Root(), ListSlot(SkeletonsList)), 0);
    EXPECT_EQ(Skeleton->first, 4u);
    // An array of a type with a section of its own goes there: bones only live in arrays.
    EXPECT_EQ(File.Follow(*Skeleton, 8)->first, 5u);
    EXPECT_EQ(File.Follow(*Skeleton, 0)->first, 7u); // "Rig"
    auto Mesh = File.Follow(*File.Follow(File.Root(), ListSlot(MeshesList)), 0);
    EXPECT_EQ(Mesh->first, 2u);
    // Other arrays go to the section of the record holding their pointer.
    EXPECT_EQ(File.Follow(*Mesh, 12)->first, 2u); // MorphTargets
    auto VertexData = File.Follow(*Mesh, 4);
    // The mesh that points here is in section 2, so the placement wins over both the holder's
    // section and the default.
    EXPECT_EQ(VertexData->first, 3u);
    EXPECT_EQ(File.Follow(*VertexData, 8)->first, 1u); // placed, not the holder's section
    EXPECT_EQ(File.Follow(*VertexData, 0)->first, 6u); // types stay in the type section
    // Every section holds something.
    for (uint32_t Section = 0; Section < 8; ++Section) {
        EXPECT_GT(File.ExpandedSize(Section), 0u) << Section;
    }
}

TEST_F(TreeWriter, WritingTwiceWritesEverythingAgain) {
    small_scene Scene;
    kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Scene.Root, 6, 0);
    // Each call uses a new builder but the same tree. If what the first write recorded about
    // finished objects lasted into the second, the second file would lack them.
    linked_file First = Write(Tree, "first.kv2");
    linked_file Second = Write(Tree, "second.kv2");
    EndFileDataTree(Tree);
    EXPECT_EQ(First.Bytes, Second.Bytes);
    // Rules out two files that match only because both are nearly empty.
    EXPECT_GT(First.FixupCount(0), 10u);
}

TEST_F(TreeWriter, RecordTableGrowsBeyondTheOldLimit) {
    // 140,000 distinct bone names are as many string records, beyond a fixed 131,072.
    constexpr int BoneCount = 140000;
    std::vector<bone> Bones(BoneCount);
    // A deque does not move its elements on push_back, so the c_str pointers stored in the bones
    // stay valid. In a growing vector the strings would move, and short texts kept inside the
    // string object would move with them.
    std::deque<std::string> Names;
    for (int Index = 0; Index < BoneCount; ++Index) {
        ResetObject(BoneType, &Bones[Index]);
        Names.push_back("Bone" + std::to_string(Index));
        Bones[Index].Name = Names.back().c_str();
        Bones[Index].ParentIndex = Index - 1;
    }
    skeleton Skeleton = {"Long", {BoneCount, Bones.data()}};
    kovalt_file_data_tree* Tree = BeginFileDataTree(SkeletonType, &Skeleton, 6, 0);
    linked_file File = Write(Tree);
    EndFileDataTree(Tree);
    // The skeleton itself is the root here, so its bone pointer is at offset 8 of the root object.
    auto Array = File.Follow(File.Root(), 8);
    ASSERT_TRUE(Array);
    // The last bone starts at 156 * 139999 = 21839844, so this also checks an offset deep in a
    // large section.
    EXPECT_STREQ(File.StringAt(*File.Follow(*Array, 156 * (BoneCount - 1))), "Bone139999");
    // One fix-up for each bone name, plus the skeleton's name and its pointer to the bones:
    // 140002.
    EXPECT_EQ(File.FixupCount(0), BoneCount + 2u);
}

#if !defined(__SANITIZE_ADDRESS__)
// In a child process whose address space is capped just above what the tree needs: the write
// runs out of memory part way and must refuse the file rather than write part of it.
int WriteUnderMemoryCap(const std::string& Directory) {
    constexpr int BoneCount = 400000;
    std::vector<bone> Bones(BoneCount);
    std::deque<std::string> Names;
    for (int Index = 0; Index < BoneCount; ++Index) {
        ResetObject(BoneType, &Bones[Index]);
        // The number makes every name distinct, so no strings are merged and each one adds to what
        // the write must hold.
        Names.push_back("LongEnoughBoneName" + std::to_string(Index));
        Bones[Index].Name = Names.back().c_str();
    }
    skeleton Skeleton = {"Capped", {BoneCount, Bones.data()}};
    // Builder and tree are made before the cap is set, so the shortage strikes during the write
    // and not during the setup.
    kovalt_file_builder* Builder = BeginFile(8, ExporterTypeTag, Directory.c_str(), "KovaltExport");
    kovalt_file_data_tree* Tree = BeginFileDataTree(SkeletonType, &Skeleton, 6, 0);
    // Codes 2 and 3 stand for a failed setup and 4 for a wrong outcome, so the exit status tells
    // them apart.
    if (!Builder || !Tree) {
        return 2;
    }
    std::ifstream Status("/proc/self/status");
    std::string Line;
    long long VirtualKilobytes = 0;
    while (std::getline(Status, Line)) {
        if (Line.rfind("VmSize:", 0) == 0) {
            // Skips the seven characters of "VmSize:"; atoll passes over the blanks and stops at
            // the unit after the number.
            VirtualKilobytes = std::atoll(Line.c_str() + 7);
        }
    }
    struct rlimit Limit;
    // Leaves 4096 KB, or 4 MB, above the present size. At 200000 KB the limit would be 204096 *
    // 1024 = 208994304 bytes. The hard limit drops too, which is why this must run in a process of
    // its own.
    Limit.rlim_cur = Limit.rlim_max = (VirtualKilobytes + 4096) * 1024;
    if (setrlimit(RLIMIT_AS, &Limit) != 0) {
        return 3;
    }
    // Static also because the callback is a plain function pointer: its lambda can capture
    // nothing, yet may use a static variable.
    static bool Reported = false; // the callback must not allocate: memory is short
    kovalt::SetLogCallback({[](int Level, int, const char* Message, void*) {
                                // Accumulates, so later messages cannot clear the flag once the
                                // right one has been seen.
                                Reported |=
                                    Level == 3 && std::strstr(Message, "the file is not written");
                            },
                            nullptr});
    const std::string Output = Directory + "/capped.kv2";
    bool Written = WriteFileDataTree(Tree, Builder);
    EndFileDataTree(Tree);
    // Called although the write has failed: the builder must refuse to produce a file after that.
    bool Ended = EndFileToPath(Builder, Output.c_str());
    // Success, code 0, needs all four: both calls returned false, the message was logged and no
    // file exists at the path.
    return !Written && !Ended && Reported && access(Output.c_str(), F_OK) != 0 ? 0 : 4;
}

TEST_F(TreeWriter, RunningOutOfMemoryRefusesTheFile) {
    // In this style the child runs the test program afresh instead of going on from a fork of the
    // parent, so its address space does not carry over what earlier tests used.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(WriteUnderMemoryCap(Scratch.Path.string())), ::testing::ExitedWithCode(0),
                "");
    // Checked in the parent once the child has ended. An empty directory also rules out partial
    // files under other names.
    EXPECT_TRUE(Scratch.Entries().empty());
}
#endif

TEST_F(TreeWriter, ARecordInAMissingSectionFailsTheWrite) {
    small_scene Scene;
    kovalt_file_data_tree* Tree = BeginFileDataTree(FileInfoType, &Scene.Root, 6, 0);
    // The builder has eight sections, 0 to 7, so 9 does not exist. The error is expected from the
    // write, where tree and builder first meet.
    SetTypeSection(Tree, MeshType, 9);
    kovalt_file_builder* Builder =
        BeginFile(8, ExporterTypeTag, Scratch.Path.c_str(), "KovaltExport");
    {
        // The inner block limits the capture to the write, so messages from ending the file do not
        // mix with it.
        log_capture Capture;
        EXPECT_FALSE(WriteFileDataTree(Tree, Builder));
        EXPECT_TRUE(Capture.Contains("InSectionIndex 9 is out of range [0, 8)"));
    }
    EXPECT_FALSE(EndFileToPath(Builder, (Scratch.Path / "out.kv2").c_str()));
    EXPECT_TRUE(Scratch.Entries().empty());
    // A failed write does not release the tree, so it is ended here as usual. The call after it
    // shows that null is accepted.
    EndFileDataTree(Tree);
    EndFileDataTree(nullptr);
}

// ---- Variant builder -----------------------------------------------------------------------

TEST(VariantBuilder, NoMembersGiveTheEmptyTypeAndFourBytes) {
    kovalt_string_table* Strings = NewStringTable();
    kovalt_variant_builder* Builder = NewVariantBuilder(Strings);
    ASSERT_NE(Builder, nullptr);
    // A type without members still needs its closing record, so its size is one definition and not
    // 0. The object likewise has a minimum of 4 bytes.
    EXPECT_EQ(VariantTypeSize(Builder), static_cast<int32_t>(sizeof(kovalt_member_definition)));
    EXPECT_EQ(VariantObjectSize(Builder), 4);
    // The definition holds pointers, and a plain byte array would not have to be aligned for them.
    alignas(8) uint8_t TypeBuffer[sizeof(kovalt_member_definition)];
    alignas(8) uint8_t ObjectBuffer[4];
    const kovalt_member_definition* Type = nullptr;
    void* Object = nullptr;
    EXPECT_TRUE(EndVariant(Builder, TypeBuffer, &Type, ObjectBuffer, &Object));
    ASSERT_EQ(Type, reinterpret_cast<kovalt_member_definition*>(TypeBuffer));
    EXPECT_EQ(Type[0].Type, EndMember);
    EXPECT_EQ(TypeListSize(Type), 32);
    EXPECT_EQ(Object, ObjectBuffer);
    // Without buffers there is nowhere to put the result, and the call must report that by
    // returning false.
    EXPECT_FALSE(EndVariant(NewVariantBuilder(Strings), nullptr, nullptr, nullptr, nullptr));
    FreeStringTable(Strings);
}

TEST(VariantBuilder, MembersInOrderWithNativeLayout) {
    kovalt_string_table* Strings = NewStringTable();
    kovalt_variant_builder* Builder = NewVariantBuilder(Strings);
    // An array and not a literal, because the text is overwritten after the variant is finished.
    char Name[] = "Mass";
    const float Colour[3] = {0.25f, 0.5f, 1.0f};
    int32_t Indices[3] = {4, 5, 6};
    bone Target{};
    AddReal32Member(Builder, Name, 2.5f);
    AddInt32Member(Builder, "Lod", 3);
    AddReal32ArrayMember(Builder, "Colour", 3, Colour);
    AddStringMember(Builder, "Tag", "enemy");
    AddReferenceMember(Builder, "Target", BoneType, &Target);
    AddReferenceToArrayMember(Builder, "Indices", 3, Int32ElementType, Indices);
    // Six added members and the closing record, which is counted from the start.
    EXPECT_EQ(Builder->MemberCount, 7);
    // Two numbers of 4, three floats, two pointers of 4 and an array as count and pointer: 36
    // bytes.
    EXPECT_EQ(Builder->ObjectSize, 4 + 4 + 12 + 4 + 4 + 8); // file bytes
    // The caller supplies the memory, so both sizes are asked for after the last member is added
    // and before EndVariant.
    std::vector<uint8_t> TypeBuffer(VariantTypeSize(Builder));
    std::vector<uint8_t> ObjectBuffer(VariantObjectSize(Builder));
    const kovalt_member_definition* Type = nullptr;
    void* Object = nullptr;
    ASSERT_TRUE(EndVariant(Builder, TypeBuffer.data(), &Type, ObjectBuffer.data(), &Object));
    std::strcpy(Name, "Junk"); // names are mapped through the table, not borrowed

    EXPECT_EQ(TypeMemberCount(Type), 6);
    EXPECT_EQ(TypeObjectSize(Type), 36);
    // This is the size with native pointers, which the buffer was made for. On a 64-bit platform
    // it is larger than the 36 bytes above.
    EXPECT_EQ(NativeTypeObjectSize(Type), static_cast<int32_t>(ObjectBuffer.size()));
    EXPECT_STREQ(Type[0].Name, "Mass");
    EXPECT_EQ(Type[2].ArrayWidth, 3);
    EXPECT_EQ(Type[4].ReferenceType, BoneType);
    const void* Address = nullptr;
    // The lookup ignores case: the member was added as "Colour".
    FindMemberByName(Type, static_cast<const void*>(Object), "colour", &Address);
    EXPECT_EQ(static_cast<const float*>(Address)[2], 1.0f);
    FindMemberByName(Type, static_cast<const void*>(Object), "Tag", &Address);
    EXPECT_STREQ(*static_cast<const char* const*>(Address), "enemy");
    // Equal addresses show that the value, too, is the table's own string. The variant therefore
    // depends on the table, which is freed only after the last check.
    EXPECT_EQ(*static_cast<const char* const*>(Address), MapString(Strings, "enemy"));
    FindMemberByName(Type, static_cast<const void*>(Object), "Target", &Address);
    EXPECT_EQ(*static_cast<bone* const*>(Address), &Target);
    FindMemberByName(Type, static_cast<const void*>(Object), "Indices", &Address);
    auto Array = *static_cast<const kovalt_array<int32_t>*>(Address);
    EXPECT_EQ(Array.Count, 3);
    // The variant stores the caller's pointer and not a copy of the elements, so the array must
    // live as long as the variant is used.
    EXPECT_EQ(Array.Items, Indices);
    FreeStringTable(Strings);
}

} // namespace
