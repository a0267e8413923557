/*
 * Builds one small scene container in memory. Records go into their sections with zeros in their
 * reference slots, and the offsets returned by Add then feed the fix-ups that link them. A target
 * must therefore be added before the fix-up that names it. The root is added first but gets its
 * arrays last, once the offsets of the skeleton, vertex data, topology, mesh and model are known.
 * The options change only the section alignment and which stored types are empty.
 */
#include "tests/kovalt2/sample_files.h"

#include "kovalt2/lib/kovalt2_types.h"
#include "tests/kovalt2/fixture_file.h"

namespace fixture {

namespace {

constexpr uint32_t kTypes = 6;
constexpr uint32_t kMain = 0;
constexpr uint32_t kVertices = 1;
constexpr uint32_t kIndices = 2;

FileLocation Builtin(FixtureFile& f, const char* name) {
    return f.AddBuiltinType(kTypes, kovalt2::BuiltinType(name));
}

// A bone record: name slot, parent, transform, inverse world matrix, three null slots.
Bytes Bone(int32_t parent, const float position[3]) {
    Bytes b;
    b.U32(0).I32(parent);
    b.U32(position ? 1 : 0);
    if (position) {
        b.F32s({position[0], position[1], position[2]});
    } else {
        b.F32s({0, 0, 0});
    }
    // An identity orientation and an identity 3 x 3 matrix. With the flags and position, the
    // transform takes 4 + 12 + 16 + 36 = 68 bytes.
    b.F32s({0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Row 3, column 1 is element 13, which is -1.5 for the spine.
            b.F32(r == c ? 1.0f : (r == 3 && c == 1 && position ? -position[1] : 0.0f));
        }
    }
    // The record comes to 8 + 68 + 64 + 16 = 156 bytes, the step to the second bone's slots below.
    b.Zero(4 + 4 + 8);
    return b;
}

} // namespace

std::vector<uint8_t> SampleSceneFile(const SampleOptions& options) {
    FixtureFile f;
    for (uint32_t s = 0; s < 8; ++s) {
        f.SetAlignment(s, options.alignment);
    }

    // The root's type goes into section 6 first; the loader's damage cases patch it at the start
    // of that section.
    const FileLocation fileInfoType = options.emptyRootType
                                          ? FileLocation{kTypes, f.AddType(kTypes, {})}
                                          : Builtin(f, "file_info");
    const FileLocation layoutType{
        kTypes, f.AddType(kTypes, {{MemberKind::Real32, "Position", {}, 3},
                                   {MemberKind::NormalUInt8, "BoneWeights", {}, 4}})};
    const FileLocation extendedType{kTypes,
                                    f.AddType(kTypes, {{MemberKind::Int32, "Flags", {}, 0},
                                                       {MemberKind::String, "Note", {}, 0}})};
    const FileLocation emptyType =
        options.emptyVariantTypes ? FileLocation{kTypes, f.AddType(kTypes, {})} : FileLocation{};
    // Only the types named by the variant references are swapped for the empty one.
    const FileLocation storedLayout = options.emptyVariantTypes ? emptyType : layoutType;
    const FileLocation storedExtended = options.emptyVariantTypes ? emptyType : extendedType;

    // Root record first, as the writer writes in pre-order.
    Bytes root;
    // Anything not set later stays a zero count or a null reference.
    root.Zero(92);
    const uint32_t rootAt = f.Add(kMain, root);
    auto fixRoot = [&](uint32_t slot, FileLocation to) { f.Fixup(kMain, rootAt + slot, to); };

    Bytes exporter;
    // The name slot, then 2, 6, 0 and 10, the numbers the loader test passes to
    // KovaltVersionsMatch_.
    exporter.U32(0).I32(2).I32(6).I32(0).I32(10);
    const uint32_t exporterAt = f.Add(kMain, exporter);
    fixRoot(4, {kMain, exporterAt});
    f.Fixup(kMain, exporterAt, {kMain, f.AddString(kMain, "kovalt test exporter")});
    fixRoot(8, {kMain, f.AddString(kMain, "hero.max")});

    // Skeleton with two bones; the skeleton and its first bone share the name "Hero".
    Bytes skeleton;
    skeleton.U32(0).I32(2).U32(0);
    const uint32_t skeletonAt = f.Add(kMain, skeleton);
    const uint32_t heroName = f.AddString(kMain, "Hero");
    f.Fixup(kMain, skeletonAt, {kMain, heroName});
    Bytes bones = Bone(-1, nullptr);
    const Bytes spine = Bone(0, kSampleSpinePosition);
    // Appending the spine's bytes puts both bones in one block, as an array needs.
    bones.Raw(spine.Data().data(), spine.Size());
    const uint32_t bonesAt = f.Add(kMain, bones);
    f.Fixup(kMain, skeletonAt + 8, {kMain, bonesAt});
    f.Fixup(kMain, bonesAt, {kMain, heroName});
    f.Fixup(kMain, bonesAt + 156, {kMain, f.AddString(kMain, "spine")});

    // Vertex data: three vertices of a mixed layout in the byte part of section 1.
    Bytes vertexData;
    vertexData.U32(0).I32(3).U32(0).I32(0).U32(0).I32(0).U32(0);
    const uint32_t vertexDataAt = f.Add(kMain, vertexData);
    Bytes vertices;
    for (int v = 0; v < 3; ++v) {
        // Vertex 2 becomes (2, 4, 6) with bytes 255, 0, 128, 2; each vertex takes 16 bytes.
        vertices.F32s({float(v), float(v) * 2, float(v) * 3}).U8(255).U8(0).U8(128).U8(uint8_t(v));
    }
    const uint32_t verticesAt = f.Add(kVertices, vertices);
    // Offsets 0 and 0 leave nothing before the byte part, so all 48 bytes belong to it.
    f.SetParts(kVertices, 0, 0);
    // The entry keeps the full layout even with emptyVariantTypes, as the empty type would not
    // describe the vertex bytes.
    f.Marshalling(kVertices, 3, verticesAt, layoutType);
    f.Fixup(kMain, vertexDataAt, storedLayout);
    f.Fixup(kMain, vertexDataAt + 8, {kVertices, verticesAt});

    // Topology: one material group and one triangle in section 2.
    Bytes topology;
    // One group and three indices, each count followed by its slot, then seven empty pairs of
    // count and reference.
    topology.I32(1).U32(0).I32(3).U32(0).Zero(7 * 8);
    const uint32_t topologyAt = f.Add(kMain, topology);
    Bytes group;
    group.I32(0).I32(0).I32(1);
    f.Fixup(kMain, topologyAt + 4, {kMain, f.Add(kMain, group)});
    Bytes indices;
    indices.I32(0).I32(1).I32(2);
    f.Fixup(kMain, topologyAt + 12, {kIndices, f.Add(kIndices, indices)});

    // Mesh "Body" with its ExtendedData record.
    Bytes mesh;
    mesh.Zero(44);
    const uint32_t meshAt = f.Add(kMain, mesh);
    f.Fixup(kMain, meshAt, {kMain, f.AddString(kMain, "Body")});
    f.Fixup(kMain, meshAt + 4, {kMain, vertexDataAt});
    f.Fixup(kMain, meshAt + 16, {kMain, topologyAt});
    Bytes extended;
    extended.I32(7).U32(0);
    const uint32_t extendedAt = f.Add(kMain, extended);
    f.Fixup(kMain, extendedAt + 4, {kMain, f.AddString(kMain, "hello")});
    // A variant reference is two slots, the type at 36 and the record at 40.
    f.Fixup(kMain, meshAt + 36, storedExtended);
    f.Fixup(kMain, meshAt + 40, {kMain, extendedAt});

    // Model: its skeleton, an identity placement and one mesh binding.
    Bytes model;
    // The binding count follows 4 + 4 + 68 bytes, at 76, which puts the slot for the bindings at
    // 80.
    model.U32(0).U32(0).Identity().I32(1).U32(0);
    const uint32_t modelAt = f.Add(kMain, model);
    f.Fixup(kMain, modelAt, {kMain, f.AddString(kMain, "HeroModel")});
    f.Fixup(kMain, modelAt + 4, {kMain, skeletonAt});
    Bytes binding;
    binding.U32(0);
    const uint32_t bindingAt = f.Add(kMain, binding);
    f.Fixup(kMain, bindingAt, {kMain, meshAt});
    f.Fixup(kMain, modelAt + 80, {kMain, bindingAt});

    // The root's arrays of references.
    auto references = [&](uint32_t slot, std::vector<uint32_t> targets) {
        Bytes block;
        block.Zero(4 * targets.size());
        const uint32_t blockAt = f.Add(kMain, block);
        // The root is already stored, so its count is patched in place. For slot 28 and one
        // skeleton, 1 goes to byte 28 and the block's reference to byte 32.
        f.Patch(kMain, rootAt + slot, static_cast<uint32_t>(targets.size()));
        fixRoot(slot + 4, {kMain, blockAt});
        for (size_t i = 0; i < targets.size(); ++i) {
            f.Fixup(kMain, blockAt + 4 * static_cast<uint32_t>(i), {kMain, targets[i]});
        }
    };
    references(28, {skeletonAt});
    references(36, {vertexDataAt});
    references(44, {topologyAt});
    references(52, {meshAt});
    references(60, {modelAt});

    f.SetRoot(fileInfoType, {kMain, rootAt});
    return f.Build();
}

} // namespace fixture
