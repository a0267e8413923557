/*
 * Builds small container files in memory, damages them in chosen ways, and checks that the loader
 * either reads them correctly or refuses them with a problem that names the failed check. Most
 * tests pass bytes through Load, which returns the full list of problems; a few go through the C
 * entry points, which give only a null result and a last-error text. The sample scene comes from
 * one shared builder, so the values expected here must change together with it. A test that edits
 * finished bytes has to call Reseal afterwards to get past the CRC and size checks to the deeper
 * ones.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kovalt2/lib/kovalt2.h"
#include "kovalt2/lib/kovalt2_decompress.h"
#include "kovalt2/lib/kovalt2_file.h"
#include "kovalt2/lib/kovalt2_format.h"
#include "tests/kovalt2/fixture_file.h"
#include "tests/kovalt2/sample_files.h"

namespace kovalt2 {
namespace {

using fixture::Bytes;
using fixture::FixtureFile;
using fixture::GetU32;
using fixture::PutU32;
using fixture::Reseal;
using fixture::SampleOptions;
using fixture::SampleSceneFile;

// Joins the problems one per line. The text serves as failure output and is also searched for
// message fragments, so tests that call find on it depend on what Line() includes.
std::string ProblemsText(const LoadResult& r) {
    std::string text;
    for (const Problem& p : r.problems) {
        text += p.Line() + "\n";
    }
    return text;
}

// Calls the memory loader directly instead of KovaltReadEntireFile, so that a test sees every
// reported problem and not just the last error text.
LoadResult Load(const std::vector<uint8_t>& bytes) {
    return LoadMemory(bytes.data(), bytes.size());
}

// Mixes the test run's random seed and the low 16 bits of the argument's address into the name, to
// make clashes between runs less likely. Only a path is made: the caller creates the file and
// removes it.
std::filesystem::path TempPath(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           (name + "_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(reinterpret_cast<uintptr_t>(&name) & 0xFFFF));
}

// Binary mode keeps bytes that look like line ends unchanged. The stream closes when the function
// returns, so a loader called next finds the whole file on disk.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Section table fields of section `s`, by word index.
size_t SectionField(uint32_t s, int word) {
    // The table starts at byte 88 and each entry takes 44 bytes, or eleven words. Section 1, word
    // 4 is therefore at 88 + 44 + 16 = 148. The tests below use word 0 for compression, 1 for the
    // data offset, 3 for the expanded size, 4 for alignment, 7 for the fix-up table's offset and 9
    // for the marshalling table's offset.
    return 88 + 44 * s + 4 * word;
}

// A root type without members says nothing about the record's layout, so the loader has to fall
// back on its own file_info layout and report that through RootTypeWasEmpty.
TEST(Loader, MinimalFileWithEmptyRootTypeReadsTheRootAsFileInfo) {
    FixtureFile f;
    const uint32_t type = f.AddType(6, {});
    Bytes root;
    // Zero bytes read as counts of 0 and null pointers, so the record needs no fix-ups.
    root.Zero(92);
    const uint32_t rootAt = f.Add(0, root);
    f.SetRoot({6, type}, {0, rootAt});
    const std::vector<uint8_t> bytes = f.Build();
    // 88 header bytes plus eight table entries of 44 bytes make 440, which shows that the builder
    // writes eight sections even when most are empty.
    EXPECT_EQ(GetU32(bytes, 16), 440u);

    LoadResult r = Load(bytes);
    ASSERT_TRUE(r.Ok()) << ProblemsText(r);
    EXPECT_TRUE(r.file->RootTypeWasEmpty());
    ASSERT_NE(r.file->FileInfo(), nullptr);
    EXPECT_EQ(r.file->FileInfo()->SkeletonCount, 0);
    EXPECT_EQ(r.file->FileInfo()->FromFileName, nullptr);
    // The loop variable is a reference, so comparing addresses tells which section it is. Only
    // section 0 (the record) and section 6 (the type) were given content; the others must stay at
    // size 0.
    for (const LoadedSection& s : r.file->Sections()) {
        if (&s != &r.file->Sections()[0] && &s != &r.file->Sections()[6]) {
            EXPECT_EQ(s.header.expandedSize, 0u);
        }
    }
}

TEST(Loader, ReadsTheSampleSceneThroughTheEntryPoints) {
    const auto path = TempPath("kovalt2_sample.kv2");
    WriteFile(path, SampleSceneFile());
    // The pair of calls shows that the fourth number takes part in the comparison: 10 matches and
    // 11 does not.
    ASSERT_TRUE(KovaltVersionsMatch_(2, 6, 0, 10));
    EXPECT_FALSE(KovaltVersionsMatch_(2, 6, 0, 11));

    File* file = KovaltReadEntireFile(path.c_str());
    ASSERT_NE(file, nullptr) << KovaltGetLastError();
    file_info* info = KovaltGetFileInfo(file);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->FromFileName, "hero.max");
    ASSERT_NE(info->ExporterInfo, nullptr);
    EXPECT_STREQ(info->ExporterInfo->ExporterName, "kovalt test exporter");
    EXPECT_EQ(info->ExporterInfo->ExporterBuildNumber, 10);
    EXPECT_EQ(info->ArtToolInfo, nullptr);

    ASSERT_EQ(info->SkeletonCount, 1);
    const skeleton* skel = info->Skeletons[0];
    EXPECT_STREQ(skel->Name, fixture::kSampleSkeletonName);
    ASSERT_EQ(skel->BoneCount, 2);
    EXPECT_STREQ(skel->Bones[0].Name, "Hero");
    EXPECT_STREQ(skel->Bones[1].Name, "spine");
    EXPECT_EQ(skel->Bones[0].ParentIndex, -1);
    EXPECT_EQ(skel->Bones[1].ParentIndex, 0);
    EXPECT_EQ(skel->Bones[1].Transform.Flags, 1u);
    EXPECT_FLOAT_EQ(skel->Bones[1].Transform.Position[1], fixture::kSampleSpinePosition[1]);
    EXPECT_FLOAT_EQ(skel->Bones[1].Transform.Orientation[3], 1.0f);
    // Element 13 is the y translation of a 4 x 4 matrix that keeps its translation in the last
    // four elements. The inverse negates it, so the spine's height of 1.5 becomes -1.5, and
    // element 15 stays 1.
    EXPECT_FLOAT_EQ(skel->Bones[1].InverseWorldTransform[13], -fixture::kSampleSpinePosition[1]);
    EXPECT_FLOAT_EQ(skel->Bones[1].InverseWorldTransform[15], 1.0f);
    // One stored string serves the skeleton and its first bone.
    EXPECT_EQ(skel->Name, skel->Bones[0].Name);

    // The model refers to the same skeleton record and binds the one mesh, which shares the
    // file's vertex data.
    ASSERT_EQ(info->ModelCount, 1);
    EXPECT_EQ(info->Models[0]->Skeleton, skel);
    ASSERT_EQ(info->Models[0]->MeshBindingCount, 1);
    EXPECT_EQ(info->Models[0]->MeshBindings[0].Mesh, info->Meshes[0]);
    EXPECT_EQ(info->Meshes[0]->PrimaryVertexData, info->VertexDatas[0]);
    EXPECT_EQ(info->Meshes[0]->PrimaryTopology->Indices[2], 2);
    EXPECT_EQ(info->Meshes[0]->PrimaryTopology->Groups[0].TriCount, 1);
    // info and skel point into the loaded file, so each check that uses them has to come before
    // this call.
    KovaltFreeFile(file);
    std::filesystem::remove(path);
}

// Reads the same scene by member name through Record and MemberValue, without the C++ structs.
// This is the way to reach data whose layout is known only from the type stored in the file.
TEST(Loader, GenericRecordsWalkRunTimeTypes) {
    LoadResult r = Load(SampleSceneFile());
    ASSERT_TRUE(r.Ok()) << ProblemsText(r);
    const Record root = r.file->Root();
    const Record mesh = root.Member("Meshes").References().at(0);
    EXPECT_STREQ(mesh.Member("name").String(), "Body");

    // Vertices in a layout built at run time.
    const MemberValue vertices = mesh.Member("PrimaryVertexData").Referenced().Member("Vertices");
    ASSERT_EQ(vertices.Kind(), MemberKind::ReferenceToVariantArray);
    const RecordArray array = vertices.Array();
    ASSERT_EQ(array.Size(), 3u);
    ASSERT_EQ(array.Type()->members.size(), 2u);
    // Three 4-byte reals and four single-byte weights give 12 + 4 = 16 bytes per vertex.
    EXPECT_EQ(array.Type()->fileSize, 16u);
    // rfind with start position 0 can match only at the beginning, so comparing its result with 0
    // tests for a prefix.
    EXPECT_EQ(r.file->TypeName(array.Type()).rfind("run-time type", 0), 0u);
    const MemberValue position = array[2].Member("Position");
    EXPECT_EQ(position.ElementCount(), 3u);
    EXPECT_DOUBLE_EQ(position.Real(2), 6.0);
    const MemberValue weights = array[2].Member("BoneWeights");
    EXPECT_EQ(weights.Integer(2), 128);
    // Integer gives the stored byte, while Real scales a normalised byte to the range 0 to 1, so a
    // stored 255 reads as 1.0.
    EXPECT_NEAR(weights.Real(0), 1.0, 1e-9);
    EXPECT_EQ(weights.Integer(3), 2);

    // The ExtendedData variant and its run-time type.
    const Record extended = mesh.Member("ExtendedData").Referenced();
    ASSERT_FALSE(extended.IsNull());
    EXPECT_EQ(extended.Member("Flags").Integer(), 7);
    EXPECT_STREQ(extended.Member("Note").String(), "hello");

    // Stored definitions reached from the root take the built-in names.
    EXPECT_EQ(r.file->TypeName(mesh.Type()), "mesh");
    EXPECT_EQ(r.file->TypeName(root.Type()), "file_info");
    // The flag catches a missing "bone" entry; without it the loop would pass when no kind has
    // that name.
    bool sawBones = false;
    for (const RecordKindCount& c : r.file->RecordCounts()) {
        if (c.kind == "bone") {
            sawBones = true;
            // The skeleton's bone array counts as one record with two elements, not as two
            // records.
            EXPECT_EQ(c.records, 1u);
            EXPECT_EQ(c.elements, 2u);
        }
    }
    EXPECT_TRUE(sawBones);
}

// Covers both switches that store an empty type. For the root the built-in layout takes over, so
// the typed view still works down to the bone names. For a variant there is no layout to fall back
// on, so the object is kept beside a type without members.
TEST(Loader, EmptyTypesFromTheWriterFlagsStillLoad) {
    SampleOptions emptyRoot;
    emptyRoot.emptyRootType = true;
    LoadResult r = Load(SampleSceneFile(emptyRoot));
    ASSERT_TRUE(r.Ok()) << ProblemsText(r);
    EXPECT_TRUE(r.file->RootTypeWasEmpty());
    ASSERT_NE(r.file->FileInfo(), nullptr);
    EXPECT_STREQ(r.file->FileInfo()->Skeletons[0]->Bones[1].Name, "spine");

    SampleOptions emptyVariants;
    emptyVariants.emptyVariantTypes = true;
    r = Load(SampleSceneFile(emptyVariants));
    ASSERT_TRUE(r.Ok()) << ProblemsText(r);
    const mesh* m = r.file->FileInfo()->Meshes[0];
    ASSERT_NE(m->ExtendedData.Type, nullptr);
    EXPECT_TRUE(m->ExtendedData.Type->members.empty());
    // The object pointer must survive even though nothing describes its content.
    EXPECT_NE(m->ExtendedData.Object, nullptr);
}

// Goes through the thirteen powers of two from 1 to 4096. Each load must place section data at an
// address divisible by the stored alignment, and the contents must not depend on it.
TEST(Loader, HonoursEveryAlignmentAndGivesAlignedSectionData) {
    for (uint32_t alignment = 1; alignment <= 4096; alignment *= 2) {
        SampleOptions o;
        o.alignment = alignment;
        LoadResult r = Load(SampleSceneFile(o));
        ASSERT_TRUE(r.Ok()) << alignment << "\n" << ProblemsText(r);
        for (const LoadedSection& s : r.file->Sections()) {
            // Sections without data have a null pointer, which would pass the modulo test without
            // proving anything.
            if (s.data != nullptr) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data) % alignment, 0u) << alignment;
            }
        }
        EXPECT_STREQ(r.file->FileInfo()->Skeletons[0]->Bones[1].Name, "spine") << alignment;
        const vertex_data* vd = r.file->FileInfo()->VertexDatas[0];
        ASSERT_EQ(vd->VertexCount, 3);
        float z = 0;
        // Vertex 1 starts at byte 16 and its z follows x and y, so the value is at byte 24.
        // Copying it with memcpy is valid at whatever address the data lies, which matters for the
        // small alignments.
        std::memcpy(&z, static_cast<const uint8_t*>(vd->Vertices) + 16 + 8, 4);
        EXPECT_FLOAT_EQ(z, 3.0f) << alignment;
    }
}

// Each case damages the sample file (resealing CRC and size unless it tests them) and names
// the check that must refuse it.
struct Damage {
    // Labels the case in failure output only; it is not compared with anything.
    const char* what;
    // Edits a fresh copy of the sample in place, and may also change its length.
    std::function<void(std::vector<uint8_t>&)> apply;
    // Compared as a prefix of a problem's check, so a case can leave out the more specific end of
    // the name.
    const char* check;
    // False for cases about the size or CRC, which resealing would repair, and for edits to header
    // words whose own check is reached without it. Edits to the section table or the data need
    // true, or the CRC check would refuse the file first.
    bool reseal = true;
};

// Offsets are read once from the undamaged file and reused for each case, because every case
// starts from a new copy with the same layout.
TEST(Loader, RefusesDamagedFilesNamingTheCheck) {
    const std::vector<uint8_t> good = SampleSceneFile();
    const uint32_t main = 0;
    auto field = [&](uint32_t s, int word) { return SectionField(s, word); };
    // A fix-up entry is three words: the slot to patch, the target section and the target offset.
    // The second entry therefore starts 12 bytes after the first, which the "fix-up twice" case
    // relies on.
    const uint32_t mainFixups = GetU32(good, field(main, 7));
    const uint32_t mainData = GetU32(good, field(main, 1));
    const uint32_t vertexMarshalling = GetU32(good, field(1, 9));
    const uint32_t typeData = GetU32(good, field(6, 1));

    const std::vector<Damage> cases = {
        {"signature", [](auto& b) { b[3] ^= 1; }, "signature", false},
        {"short file", [](auto& b) { b.resize(60); }, "header", false},
        {"header size", [](auto& b) { PutU32(b, 16, 400); }, "header size", false},
        {"section count", [](auto& b) { PutU32(b, 48, 9); }, "header size", false},
        {"section count past file",
         [](auto& b) {
             // The header size is raised to agree with the false count, 88 + 44 * 100000 =
             // 4400088, so the file is refused because it is too short for such a table. The case
             // before it leaves the size at 440, which disagrees with nine sections.
             PutU32(b, 48, 100000);
             PutU32(b, 16, 88 + 44 * 100000);
         },
         "header size", false},
        {"header format", [](auto& b) { PutU32(b, 20, 1); }, "header format", false},
        {"format version", [](auto& b) { PutU32(b, 32, 5); }, "format version", false},
        {"table offset", [](auto& b) { PutU32(b, 44, 60); }, "section table offset", false},
        {"reserved", [](auto& b) { PutU32(b, 24, 1); }, "reserved header words", false},
        {"extra tags", [](auto& b) { PutU32(b, 80, 1); }, "reserved header words", false},
        {"total size", [](auto& b) { PutU32(b, 36, uint32_t(b.size()) + 1); }, "total size", false},
        {"appended byte", [](auto& b) { b.push_back(0); }, "total size", false},
        {"crc", [](auto& b) { b.back() ^= 0x40; }, "crc", false},
        {"compression", [&](auto& b) { PutU32(b, field(0, 0), 7); }, "section 0 compression"},
        {"alignment", [&](auto& b) { PutU32(b, field(0, 4), 6); }, "section 0 alignment"},
        {"data past end", [&](auto& b) { PutU32(b, field(0, 1), uint32_t(b.size()) - 8); },
         "section 0 data"},
        {"data over header", [&](auto& b) { PutU32(b, field(0, 1), 20); }, "section 0 data"},
        {"expanded size", [&](auto& b) { PutU32(b, field(0, 3), GetU32(b, field(0, 3)) + 4); },
         "section 0 data"},
        {"part offsets", [&](auto& b) { PutU32(b, field(0, 5), GetU32(b, field(0, 3)) + 4); },
         "section 0 parts"},
        {"fix-up table", [&](auto& b) { PutU32(b, field(0, 8), 0x10000000); },
         "section 0 fix-up table"},
        {"marshalling table", [&](auto& b) { PutU32(b, field(1, 10), 0x1000000); },
         "section 1 marshalling table"},
        {"fix-up slot", [&](auto& b) { PutU32(b, mainFixups, GetU32(b, field(0, 3)) - 2); },
         "section 0 fix-up 0"},
        {"fix-up section", [&](auto& b) { PutU32(b, mainFixups + 4, 8); }, "section 0 fix-up 0"},
        {"fix-up offset", [&](auto& b) { PutU32(b, mainFixups + 8, 1 << 20); },
         "section 0 fix-up 0"},
        {"fix-up not at a record",
         [&](auto& b) { PutU32(b, mainFixups + 8, GetU32(b, mainFixups + 8) + 2); },
         "section 0 fix-up 0"},
        {"fix-up twice",
         [&](auto& b) {
             // The second fix-up takes the first one's slot but keeps its own target.
             PutU32(b, mainFixups + 12, GetU32(b, mainFixups));
         },
         "section 0 fix-ups"},
        {"marshalling count", [&](auto& b) { PutU32(b, vertexMarshalling, 4); },
         "section 1 marshalling entry 0"},
        {"marshalling type", [&](auto& b) { PutU32(b, vertexMarshalling + 12, 1 << 20); },
         "section 1 marshalling entry 0"},
        {"root type section", [](auto& b) { PutU32(b, 52, 8); }, "root type", false},
        {"root object offset", [](auto& b) { PutU32(b, 64, 1 << 20); }, "root record", false},
        {"root object misplaced", [](auto& b) { PutU32(b, 64, 4); }, "section 0 fix-ups", false},
        {"member kind", [&](auto& b) { PutU32(b, typeData, 21); }, "root type"},
        {"negative width", [&](auto& b) { PutU32(b, typeData + 12, uint32_t(-3)); }, "root type"},
        {"skeleton count",
         [&](auto& b) {
             // The root's Skeletons count (word 7 of file_info) beyond its block.
             PutU32(b, mainData + 28, 50);
         },
         "record member \"Skeletons\""},
        {"negative count", [&](auto& b) { PutU32(b, mainData + 28, uint32_t(-1)); },
         "record member \"Skeletons\""},
        {"bone count",
         [&](auto& b) {
             // The skeleton record is the only {0, 2, 0} triple of section 0.
             for (size_t i = mainData; i + 12 <= b.size(); i += 4) {
                 // Tests three neighbouring words at each 4-byte step; the loop bound keeps the
                 // third one inside the file. The middle word is the bone count, raised here from
                 // 2 to 1000 so that the bone array no longer fits.
                 if (GetU32(b, i + 4) == 2 && GetU32(b, i) == 0 && GetU32(b, i + 8) == 0) {
                     PutU32(b, i + 4, 1000);
                     return;
                 }
             }
             // FAIL returns from the enclosing function, which here is only the lambda, and so
             // needs it to return void. The loop over the cases still goes on.
             FAIL() << "skeleton record not found";
         },
         "record member \"Bones\""},
    };
    for (const Damage& d : cases) {
        std::vector<uint8_t> bytes = good;
        d.apply(bytes);
        if (d.reseal) {
            // Has to follow the damage, since it makes the CRC and size match the bytes as they
            // now stand.
            Reseal(bytes);
        }
        LoadResult r = Load(bytes);
        EXPECT_FALSE(r.Ok()) << d.what;
        bool named = false;
        for (const Problem& p : r.problems) {
            // One damage may lead to several problems, so it is enough that one of them starts
            // with the expected name.
            named = named || p.check.rfind(d.check, 0) == 0;
        }
        EXPECT_TRUE(named) << d.what << ": expected check \"" << d.check << "\", got:\n"
                           << ProblemsText(r);
        // A refusal must also give a text that can be shown to the user.
        EXPECT_FALSE(r.ErrorText().empty()) << d.what;
    }
}

TEST(Loader, RefusesBadStringsTypesAndSelectors) {
    // A root of a run-time type with one member, and one record behind it.
    auto make = [](MemberKind kind, bool terminated, int32_t selectorOrCount, bool cycle) {
        // Builds one file per call: an optional element type, the reference its member needs, the
        // root type, the root record and the target. Offsets are taken as parts are added, so the
        // order of the calls decides what refers to what.
        FixtureFile f;
        const uint32_t element =
            kind == MemberKind::String ? 0 : f.AddType(6, {{MemberKind::Int32, "Value", {}, 0}});
        std::optional<FileLocation> reference;
        if (kind == MemberKind::SwitchableType) {
            // A type list of one entry and its null end.
            const uint32_t listAt = f.NextOffset(6);
            Bytes list;
            list.Zero(8);
            f.Add(6, list);
            f.Fixup(6, listAt, {6, element});
            reference = FileLocation{6, listAt};
        } else if (kind == MemberKind::Inline && cycle) {
            // The next free offset is where AddType puts the type a few lines below, so the member
            // refers to the very type that contains it. Adding anything else to section 6 in
            // between would break the cycle.
            reference = FileLocation{6, f.NextOffset(6)};
        } else if (kind != MemberKind::String) {
            reference = FileLocation{6, element};
        }
        const uint32_t type = f.AddType(6, {{kind, "Member", reference, 0}});
        Bytes root;
        // The meaning of the two words depends on the kind. A string uses the first as its pointer
        // slot, which is why its fix-up goes to rootAt. An array or switchable member uses the
        // first as count or selector and the second as the pointer, hence rootAt + 4.
        root.I32(selectorOrCount).U32(0);
        const uint32_t rootAt = f.Add(0, root);
        if (kind == MemberKind::String) {
            Bytes text;
            text.Raw("abcd", 4);
            if (terminated) {
                text.U8(0);
            }
            // The string is the last thing in section 0, so an unterminated one runs out.
            f.Fixup(0, rootAt, {0, f.Add(0, text)});
        } else {
            Bytes target;
            // The target is a single 4-byte integer at the end of section 0. An array count of 1
            // fits exactly, while a count of 2 needs 8 bytes and runs past the section.
            target.I32(5);
            f.Fixup(0, rootAt + 4, {0, f.Add(0, target)});
        }
        f.SetRoot({6, type}, {0, rootAt});
        return f.Build();
    };
    struct Expect {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message; // null: must load
    };
    std::vector<uint8_t> unterminated = make(MemberKind::String, false, 0, false);
    const Expect cases[] = {
        {"terminated string", make(MemberKind::String, true, 0, false), nullptr},
        {"unterminated string", unterminated, "is not terminated inside its section"},
        {"switchable in range", make(MemberKind::SwitchableType, true, 0, false), nullptr},
        {"switchable out of range", make(MemberKind::SwitchableType, true, 1, false),
         "outside its type list"},
        {"inline cycle", make(MemberKind::Inline, true, 0, true), "contains itself inline"},
        {"array count", make(MemberKind::ReferenceToArray, true, 1, false), nullptr},
        {"array past section", make(MemberKind::ReferenceToArray, true, 2, false),
         "runs past the end"},
    };
    for (const Expect& c : cases) {
        LoadResult r = Load(c.bytes);
        if (c.message == nullptr) {
            EXPECT_TRUE(r.Ok()) << c.what << "\n" << ProblemsText(r);
            // Cases with a null message are the valid twins of the refused ones; they show that
            // the builder itself is sound and that only the changed value causes the refusal.
            continue;
        }
        EXPECT_FALSE(r.Ok()) << c.what;
        EXPECT_NE(ProblemsText(r).find(c.message), std::string::npos) << c.what << "\n"
                                                                      << ProblemsText(r);
    }
}

TEST(Loader, RefusesArraysWhoseSizeOverflows) {
    // Count x width x element size is 2^31 x 2^17 x 2^30 bytes: 2^14 after wrapping at 2^64.
    FixtureFile f;
    // A width of 2^28 reals of 4 bytes makes one element 2^30 bytes, although the type definition
    // itself is tiny.
    const uint32_t big = f.AddType(6, {{MemberKind::Real32, "X", {}, 1 << 28}});
    const uint32_t type =
        f.AddType(6, {{MemberKind::ReferenceToArray, "Big", FileLocation{6, big}, 1 << 17}});
    Bytes root;
    // The member is an array of 2^17 pairs of count and pointer, so the record takes 8 * 2^17
    // bytes, or 1 MiB. Only the first pair is filled in, with the largest positive count; the rest
    // are zero and null.
    root.I32(0x7FFFFFFF).U32(0).Zero(8 * (1 << 17) - 8);
    const uint32_t rootAt = f.Add(0, root);
    // Gives the first pair a target, so that its count is judged as that of a real array and not
    // of a null one.
    f.Fixup(0, rootAt + 4, {0, 0});
    f.SetRoot({6, type}, {0, rootAt});
    LoadResult r = Load(f.Build());
    ASSERT_FALSE(r.Ok());
    EXPECT_NE(ProblemsText(r).find("more than 2^31 elements"), std::string::npos)
        << ProblemsText(r);
}

TEST(Loader, UndecodableCompressedSectionsAreRefused) {
    // Uncompressed data read as a compressed stream does not decode: refused by name.
    std::vector<uint8_t> bytes = SampleSceneFile();
    // Only the compression word of the index section changes; its bytes stay uncompressed.
    // Resealing then lets the loader get past the CRC and as far as the decoder.
    PutU32(bytes, SectionField(2, 0), 2);
    Reseal(bytes);
    LoadResult r = Load(bytes);
    ASSERT_FALSE(r.Ok());
    // The failed decoding must be the first problem, not a later consequence of the missing data.
    EXPECT_EQ(r.problems.front().check, "section 2 data");
}

// A file that cannot be read is marked by the unreadable flag, which sets it apart from one that
// was read and found damaged.
TEST(Loader, ReportsUnreadableFiles) {
    LoadResult r = LoadFile("/nonexistent/dir/file.kv2");
    EXPECT_TRUE(r.unreadable);
    EXPECT_NE(r.ErrorText().find("No such file"), std::string::npos) << r.ErrorText();
    // A folder exists but has no contents to read as a file, so it covers a different failure from
    // the missing path above.
    r = LoadFile(std::filesystem::temp_directory_path().string());
    EXPECT_TRUE(r.unreadable);
    EXPECT_EQ(KovaltReadEntireFile("/nonexistent/file.kv2"), nullptr);
    // The C entry point can only return null, so the last-error text has to carry the path.
    EXPECT_NE(std::string(KovaltGetLastError()).find("/nonexistent/file.kv2"), std::string::npos);
}

TEST(Loader, LogCallbackReceivesRefusals) {
    struct Seen {
        int calls = 0;
        std::string last;
    } seen;
    // The lambda captures nothing, which lets it convert to a plain function pointer; its state
    // comes back through the user pointer instead.
    log_callback cb{[](int32_t level, int32_t, const char* message, void* user) {
                        auto* s = static_cast<Seen*>(user);
                        ++s->calls;
                        s->last = message;
                        EXPECT_EQ(level, 3);
                    },
                    &seen};
    KovaltSetLogCallback(&cb);
    std::vector<uint8_t> bytes = SampleSceneFile();
    // Byte 100 is the expanded size of section 0 (88 + 12). The expected name is still "crc", so
    // the CRC is tested before the section table's values are judged.
    bytes[100] ^= 1;
    EXPECT_EQ(KovaltReadEntireFileFromMemory(bytes.data(), bytes.size()), nullptr);
    // The callback and its state are locals of this test, so they must be unregistered before it
    // ends, or a later message would reach dead objects.
    KovaltSetLogCallback(nullptr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_NE(seen.last.find("crc"), std::string::npos) << seen.last;
    EXPECT_NE(std::string(KovaltGetLastError()).find("crc"), std::string::npos);
}

// Damaged copies must be refused or loaded, never read out of bounds (run under ASan).
TEST(Loader, SurvivesEveryTruncationAndByteFlip) {
    const std::vector<uint8_t> good = SampleSceneFile();
    // Every byte of the header and section table, then a stride through tables and data.
    auto next = [](size_t i) { return i < 600 ? i + 1 : i + 7; };
    for (size_t length = 0; length < good.size(); length = next(length)) {
        // Each cut is a separate buffer, so a read beyond the shortened length leaves the
        // allocation and ASan can report it. Length 0 is included.
        std::vector<uint8_t> cut(good.begin(), good.begin() + length);
        EXPECT_FALSE(Load(cut).Ok()) << "truncated to " << length;
    }
    for (size_t i = 0; i < good.size(); i = next(i)) {
        std::vector<uint8_t> flipped = good;
        flipped[i] ^= 0xFF;
        // The four bytes from 68 are the one place where a changed value is accepted without
        // resealing. A flip at any other tested position must be refused.
        const bool tagByte = i >= 68 && i < 72;
        EXPECT_EQ(Load(flipped).Ok(), tagByte) << "byte " << i;
        // With the CRC made to match, the deeper checks face the damage themselves.
        Reseal(flipped);
        (void)Load(flipped);
    }
}

} // namespace
} // namespace kovalt2

namespace kovalt2 {
namespace {

// A header may claim a section of 4 GB over a stream of a few kilobytes: the decoder's memory
// grows only with what the stream really produces, so the claim costs next to nothing.
TEST(Loader, LyingSectionSizeCostsOnlyWhatItsStreamHolds) {
    // The first 36 bytes stay zero and the other 20000 are filled with pseudo-random noise. The
    // fixed seed gives the same stream on each run, and the unsigned arithmetic wraps by
    // definition.
    std::vector<uint8_t> stored(36 + 20000);
    uint32_t seed = 12345;
    for (size_t i = 36; i < stored.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        stored[i] = uint8_t(seed >> 24);
    }
    // 0xF0000000 is 3.75 GiB, close to the largest size a 32-bit field can claim.
    const uint32_t claimed = 0xF0000000u;
    const uint32_t parts[3] = {0, 0, claimed};
    for (uint32_t type : {SectionCompressionPakko0, SectionCompressionPakko1}) {
        // A new output for each type keeps the capacity measured below from including what the
        // other decoder reserved.
        section_output output(claimed, 16);
        std::string error;
        EXPECT_FALSE(DecompressSectionInto(type, stored.data(), stored.size(), output, claimed,
                                           parts, 3, error));
        EXPECT_FALSE(error.empty());
        // 64 MiB is a sixtieth of the claimed size, so a decoder that reserved the claim up front
        // would fail here. The cast makes the shift 64 bits wide.
        EXPECT_LT(output.Capacity(), uint64_t(64) << 20) << type << ": " << error;
    }

    std::vector<uint8_t> bytes = SampleSceneFile();
    PutU32(bytes, SectionField(0, 0), SectionCompressionPakko1);
    // Repeats the claim through the whole loader: section 0 is marked as compressed and its
    // expanded size raised, while its stored bytes stay as they were.
    PutU32(bytes, SectionField(0, 3), claimed);
    Reseal(bytes);
    LoadResult r = Load(bytes);
    ASSERT_FALSE(r.Ok());
    bool named = false;
    for (const Problem& p : r.problems)
        named = named || p.check == "section 0 data";
    // Other problems may be reported as well; what counts is that the section's data is among
    // those named.
    EXPECT_TRUE(named) << ProblemsText(r);
}

} // namespace
} // namespace kovalt2
