// kv2 to-gltf on the example and on real exports: the documents pass the Khronos validator,
// and importing one again gives back the source scene (vertex positions, triangles, bones,
// the animation's pose over time), compared in glTF's metres and axes.

#include "kovalt2/gltf/gltf_convert.h"
#include "kovalt2/lib/kovalt2_curve.h"
#include "kovalt2/lib/kovalt2_file.h"
#include "kv2_runner.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace kv2_test {
namespace {

namespace fs = std::filesystem;
using vec3 = std::array<double, 3>;
using mat4 = std::array<double, 16>; // column-major, for column vectors

// One row per exported document; the row's name becomes the suffix of the test's name, so it has
// to be unique and made of letters, digits and underscores, as GoogleTest requires.
struct gltf_case {
    const char* Name;
    const char* Source; // a file of the test models, or null for the example scene
};

// Sources with a path are looked up under /usr/share/assimp/models/, so those rows need the assimp
// sample models installed there; the null row takes its scene and textures from the source tree.
const gltf_case GltfCases[] = {
    {"example", nullptr},
    {"BCN_Epileptic", "X/BCN_Epileptic.X"},
    {"duck", "Collada/duck.dae"},
    {"01_01", "BVH/01_01.bvh"},
};

// Runs the command through the shell with both output streams discarded, and holds just when it
// exits with 0. The text reaches the shell unquoted, so a path with a space would split into two
// arguments.
bool RunQuietly(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

std::string Host() {
    return std::string(KOVALT_BINARY_DIR) + "/bin/scenehost";
}

// The scene of a case exported to .kv2 and converted to .glb in `dir`.
void ExportAndConvert(const gltf_case& c, const fs::path& dir) {
    // The function has to return void because the ASSERT macros leave it with a plain return. It
    // leaves source.scene.json, source.kv2 and source.glb in the folder, names the tests below
    // rely on.
    fs::path scene = dir / "source.scene.json";
    if (c.Source) {
        ASSERT_TRUE(RunQuietly(Host() + " import /usr/share/assimp/models/" + c.Source + " -o " +
                               scene.string()));
    } else {
        // The example names its textures relative to the scene document, so they are copied beside
        // it before the export.
        fs::copy(fs::path(KOVALT_SOURCE_DIR) / "examples/textures", dir / "textures");
        fs::copy_file(fs::path(KOVALT_SOURCE_DIR) / "examples/example.scene.json", scene);
    }
    ASSERT_TRUE(
        RunQuietly(Host() + " export " + scene.string() + " -o " + (dir / "source.kv2").string()));
    Kv2Run converted =
        Kv2("to-gltf " + (dir / "source.kv2").string() + " -o " + (dir / "source.glb").string());
    ASSERT_EQ(converted.code, 0) << converted.out;
}

// Computes a * b, where b acts first on a column vector. Element (row, col) sits at col * 4 + row,
// so row 1 of column 3, the y translation, is at index 13. The sums rely on r starting at zero.
mat4 Multiply(const mat4& a, const mat4& b) {
    mat4 r{};
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            for (int k = 0; k < 4; ++k) {
                r[size_t(col * 4 + row)] += a[size_t(k * 4 + row)] * b[size_t(col * 4 + k)];
            }
        }
    }
    return r;
}

// Treats v as a point (w = 1), so the translation in elements 12 to 14 is added; the bottom row is
// ignored, which is right for affine matrices.
vec3 Apply(const mat4& m, const vec3& v) {
    return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2] + m[12],
            m[1] * v[0] + m[5] * v[1] + m[9] * v[2] + m[13],
            m[2] * v[0] + m[6] * v[1] + m[10] * v[2] + m[14]};
}

// T R S of a position, a quaternion (x, y, z, w) and a row-major scale/shear.
mat4 Compose(const float* p, const float* q, const float* s) {
    // Normalising first keeps a quaternion of slightly wrong length from scaling the result. Its
    // length must not be zero, since the components are divided by it.
    double x = q[0], y = q[1], z = q[2], w = q[3];
    double n = std::sqrt(x * x + y * y + z * z + w * w);
    x /= n, y /= n, z /= n, w /= n;
    double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    mat4 m{};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            for (int k = 0; k < 3; ++k) {
                // Multiplies rotation by scale/shear, so the scale acts before the rotation. The
                // source s is row-major and the target column-major, hence k * 3 + col on one side
                // and col * 4 + row on the other.
                m[size_t(col * 4 + row)] += r[row][k] * s[k * 3 + col];
            }
        }
        m[size_t(12 + row)] = p[row];
    }
    m[15] = 1;
    return m;
}

// The low three bits of Flags say which parts count: 1 position, 2 orientation, 4 scale/shear. A
// part whose bit is clear is replaced by its neutral value whatever its field holds, so Flags 5
// gives position and scale with no rotation.
mat4 MatrixOf(const kovalt2::transform& t) {
    static const float kZero[3] = {0, 0, 0}, kUnit[4] = {0, 0, 0, 1},
                       kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return Compose(t.Flags & 1 ? t.Position : kZero, t.Flags & 2 ? t.Orientation : kUnit,
                   t.Flags & 4 ? &t.ScaleShear[0][0] : kIdentity);
}

// The matrix comes from the converter's own axis code, so both files are brought to the same space
// before comparison. The copy fills a fixed array, so the source must hold exactly 16 values in
// the column-major order used here.
mat4 ToGltf(const kovalt2::file_info& info) {
    std::vector<double> m = kv2::file_axes(info).Matrix();
    mat4 r;
    std::copy(m.begin(), m.end(), r.begin());
    return r;
}

// Info is obtained from the file held by Result, so the two travel together; use Info just while
// its Result is alive.
struct loaded {
    kovalt2::LoadResult Result;
    const kovalt2::file_info* Info = nullptr;
};

// A failed load is recorded as a test failure but still returns, with a null Info, so the caller
// must check Info before using it.
loaded Load(const fs::path& path) {
    loaded l{kovalt2::LoadFile(path.string())};
    EXPECT_TRUE(l.Result.Ok()) << path << ": " << l.Result.ErrorText();
    l.Info = l.Result.Ok() ? l.Result.file->FileInfo() : nullptr;
    return l;
}

// The bounds start inverted, so the first vertex sets both Min and Max. Extent is the diagonal of
// the box: sides of 3, 4 and 0 give 5. The tests scale their tolerances by it.
struct geometry {
    std::vector<vec3> Positions;
    uint64_t Triangles = 0;
    vec3 Min{1e30, 1e30, 1e30}, Max{-1e30, -1e30, -1e30};
    double Extent() const {
        double sum = 0;
        for (int i = 0; i < 3; ++i) {
            sum += (Max[size_t(i)] - Min[size_t(i)]) * (Max[size_t(i)] - Min[size_t(i)]);
        }
        return std::sqrt(sum);
    }
};

// Every mesh's vertices at rest, in glTF's space.
geometry GeometryOf(const kovalt2::file_info& info) {
    geometry g;
    mat4 toGltf = ToGltf(info);
    for (int m = 0; m < info.MeshCount; ++m) {
        const kovalt2::mesh* mesh = info.Meshes[m];
        if (!mesh || !mesh->PrimaryVertexData || !mesh->PrimaryTopology) {
            continue;
        }
        const kovalt2::vertex_data& data = *mesh->PrimaryVertexData;
        const kovalt2::tri_topology& topology = *mesh->PrimaryTopology;
        // Indices may be in the 32-bit or the 16-bit list, so the longer one is counted: 0 and 36
        // indices give 12 triangles.
        g.Triangles += uint64_t(std::max(topology.IndexCount, topology.Index16Count)) / 3;
        const auto* bytes = static_cast<const uint8_t*>(data.Vertices);
        for (int v = 0; v < data.VertexCount; ++v) {
            // The vertex layout differs between meshes, so the stride comes from the vertex type's
            // native size and the position is found by member name rather than at a fixed offset.
            kovalt2::MemberValue position =
                kovalt2::Record(data.VertexType, bytes + size_t(v) * data.VertexType->nativeSize)
                    .Member("Position");
            vec3 p = Apply(toGltf, {position.Real(0), position.Real(1), position.Real(2)});
            g.Positions.push_back(p);
            for (int i = 0; i < 3; ++i) {
                g.Min[size_t(i)] = std::min(g.Min[size_t(i)], p[size_t(i)]);
                g.Max[size_t(i)] = std::max(g.Max[size_t(i)], p[size_t(i)]);
            }
        }
    }
    return g;
}

double Distance(const vec3& a, const vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Bone world positions of model 0 in glTF's space at `time` of animation 0 (at rest when the
// file has no animation), by bone name.
std::map<std::string, vec3> PoseOf(const kovalt2::file_info& info, float time) {
    std::map<std::string, vec3> pose;
    if (info.ModelCount < 1 || !info.Models[0] || !info.Models[0]->Skeleton) {
        return pose;
    }
    const kovalt2::model& model = *info.Models[0];
    const kovalt2::skeleton& skeleton = *model.Skeleton;
    const kovalt2::animation* animation = info.AnimationCount > 0 ? info.Animations[0] : nullptr;
    const kovalt2::track_group* group =
        animation && animation->TrackGroupCount > 0 ? animation->TrackGroups[0] : nullptr;
    std::vector<mat4> world(size_t(skeleton.BoneCount));
    // The model's placement is applied first and the change of axes after it. Root bones alone are
    // multiplied by this; the others inherit it through their parent.
    mat4 placement = Multiply(ToGltf(info), MatrixOf(model.InitialPlacement));
    for (int b = 0; b < skeleton.BoneCount; ++b) {
        const kovalt2::bone& bone = skeleton.Bones[b];
        // The rest transform stands unless a track with the bone's name replaces it below. Without
        // an animation or track group the loop does not run, which gives the rest pose.
        mat4 local = MatrixOf(bone.Transform);
        for (int t = 0; group && t < group->TransformTrackCount; ++t) {
            const kovalt2::transform_track& track = group->TransformTracks[t];
            if (!track.Name || !bone.Name || std::strcmp(track.Name, bone.Name) != 0) {
                continue;
            }
            // A matching track replaces the whole rest transform: a part whose curve has no data
            // becomes neutral, not the bone's rest value.
            float p[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            const kovalt2::curve2* curves[3] = {&track.PositionCurve, &track.OrientationCurve,
                                                &track.ScaleShearCurve};
            float* values[3] = {p, q, s};
            for (int k = 0; k < 3; ++k) {
                kovalt2::decoded_curve decoded;
                std::string error;
                if (curves[k]->CurveData.Object &&
                    kovalt2::DecodeCurve(*curves[k], animation->TimeStep, &decoded, &error)) {
                    int dimension = k == 0 ? 3 : k == 1 ? 4 : 9;
                    float identity[9];
                    // EvaluateCurve gets the neutral value as input and writes to values[k], so
                    // the neutral value is copied out first to keep input and output apart. Nine
                    // floats hold the largest case, scale/shear.
                    std::memcpy(identity, values[k], sizeof(float) * size_t(dimension));
                    kovalt2::EvaluateCurve(decoded, time, k == 1, identity, dimension, values[k]);
                }
            }
            local = Compose(p, q, s);
        }
        // Parents have to come before their children, as world[parent] must already be filled. A
        // bone whose parent index is negative or not below its own is placed as a root.
        world[size_t(b)] = bone.ParentIndex >= 0 && bone.ParentIndex < b
                               ? Multiply(world[size_t(bone.ParentIndex)], local)
                               : Multiply(placement, local);
        if (bone.Name) {
            // Transforming the origin gives the bone's position alone; its rotation shows up in
            // the positions of its children.
            pose[bone.Name] = Apply(world[size_t(b)], {0, 0, 0});
        }
    }
    return pose;
}

// Maps each bone name to its parent's name, or to an empty string for a root. Names rather than
// indices are compared because an import may reorder bones. Bones of all models share the map, so
// a repeated name keeps the last entry.
std::map<std::string, std::string> ParentsOf(const kovalt2::file_info& info) {
    std::map<std::string, std::string> parents;
    for (int m = 0; m < info.ModelCount; ++m) {
        const kovalt2::skeleton* skeleton = info.Models[m] ? info.Models[m]->Skeleton : nullptr;
        for (int b = 0; skeleton && b < skeleton->BoneCount; ++b) {
            const kovalt2::bone& bone = skeleton->Bones[b];
            int parent = bone.ParentIndex;
            parents[bone.Name ? bone.Name : ""] =
                parent >= 0 && parent < b && skeleton->Bones[parent].Name
                    ? skeleton->Bones[parent].Name
                    : "";
        }
    }
    return parents;
}

class GltfConversion : public ::testing::TestWithParam<gltf_case> {};

TEST_P(GltfConversion, PassesTheValidator) {
    // Node and the validator are optional, so their absence skips the test instead of failing it.
    fs::path validator = fs::path(KOVALT_SOURCE_DIR) / ".deps/node/node_modules";
    if (std::system("node --version > /dev/null 2>&1") != 0 ||
        !fs::exists(validator / "gltf-validator/package.json")) {
        GTEST_SKIP() << "node or the glTF validator is not installed (scripts/install-deps "
                        "installs it when node is present)";
    }
    fs::path dir = MakeScratchFolder("gltf_valid_");
    ExportAndConvert(GetParam(), dir);
    // ExportAndConvert makes just the .glb, so the text form is written here and both forms are
    // validated.
    Kv2Run gltf =
        Kv2("to-gltf " + (dir / "source.kv2").string() + " -o " + (dir / "source.gltf").string());
    ASSERT_EQ(gltf.code, 0);
    std::string script = (fs::path(KOVALT_SOURCE_DIR) / "tests/kovalt2/gltf_validate.mjs").string();
    for (const char* file : {"source.glb", "source.gltf"}) {
        std::string report = (dir / (std::string(file) + ".report.json")).string();
        EXPECT_TRUE(std::system(("node " + script + " " + validator.string() + " " +
                                 (dir / file).string() + " > " + report)
                                    .c_str()) == 0)
            << file << ": the validator found errors, see " << report;
    }
    fs::remove_all(dir);
}

TEST_P(GltfConversion, ImportsBackAsTheSourceScene) {
    fs::path dir = MakeScratchFolder("gltf_back_");
    ExportAndConvert(GetParam(), dir);
    // The .glb goes back through the host to a second .kv2, so both ends are read by the same
    // loader and measured by the same helpers.
    ASSERT_TRUE(RunQuietly(Host() + " import " + (dir / "source.glb").string() + " -o " +
                           (dir / "back.scene.json").string()));
    ASSERT_TRUE(RunQuietly(Host() + " export " + (dir / "back.scene.json").string() + " -o " +
                           (dir / "back.kv2").string()));
    loaded source = Load(dir / "source.kv2"), back = Load(dir / "back.kv2");
    ASSERT_TRUE(source.Info && back.Info);

    geometry a = GeometryOf(*source.Info), b = GeometryOf(*back.Info);
    EXPECT_EQ(a.Triangles, b.Triangles);
    // The tolerance follows the model's size, with a small absolute part for tiny models: a
    // diagonal of 2 gives 0.00201.
    double tolerance = 1e-3 * a.Extent() + 1e-5;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.Min[size_t(i)], b.Min[size_t(i)], tolerance) << "axis " << i;
        EXPECT_NEAR(a.Max[size_t(i)], b.Max[size_t(i)], tolerance) << "axis " << i;
    }
    // Limits the quadratic search below to a few hundred source vertices: 1000 give a step of 5
    // and 200 samples, while 150 give a step of 1 and are all tested.
    size_t step = std::max<size_t>(1, a.Positions.size() / 200);
    for (size_t i = 0; i < a.Positions.size(); i += step) {
        // The way back may split, merge or reorder vertices, so each sample is matched to the
        // nearest position, not to the same index.
        double nearest = 1e30;
        for (const vec3& p : b.Positions) {
            nearest = std::min(nearest, Distance(a.Positions[i], p));
        }
        ASSERT_LT(nearest, tolerance) << "source vertex " << i << " has no counterpart";
    }

    std::map<std::string, std::string> sourceParents = ParentsOf(*source.Info),
                                       backParents = ParentsOf(*back.Info);
    for (const auto& [bone, parent] : sourceParents) {
        ASSERT_TRUE(backParents.count(bone)) << "bone " << bone << " is missing";
        // A root of the source may gain a parent on the way back, so its parent is not compared;
        // extra bones in the result are accepted too.
        if (!parent.empty()) {
            EXPECT_EQ(backParents[bone], parent) << "parent of " << bone;
        }
    }

    float duration = source.Info->AnimationCount > 0 ? source.Info->Animations[0]->Duration : 0;
    ASSERT_EQ(source.Info->AnimationCount > 0, back.Info->AnimationCount > 0);
    // Tests the start, a point inside and the end: a duration of 2 gives 0, 0.74 and 2. With no
    // animation all three are 0 and the rest pose is compared.
    for (float time : {0.0f, 0.37f * duration, duration}) {
        std::map<std::string, vec3> sourcePose = PoseOf(*source.Info, time),
                                    backPose = PoseOf(*back.Info, time);
        // The floor keeps the limit above zero when the geometry has no extent, where it becomes
        // 0.00002.
        double extent = std::max(a.Extent(), 1e-3);
        for (const auto& [bone, position] : sourcePose) {
            // Must precede the lookup below, since operator[] would add a missing bone at the
            // origin and compare against that.
            ASSERT_TRUE(backPose.count(bone)) << bone;
            EXPECT_LT(Distance(position, backPose[bone]), 0.02 * extent)
                << "bone " << bone << " at " << time << " s";
        }
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Exports, GltfConversion, ::testing::ValuesIn(GltfCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The command refuses what it cannot do, with the exit codes of every tool, and writes nothing.
TEST(GltfCommand, RefusesBadOutputNamesAndMissingParts) {
    fs::path dir = MakeScratchFolder("gltf_cli_");
    ExportAndConvert(GltfCases[0], dir);
    std::string in = (dir / "source.kv2").string();
    // An output name with an unsupported extension and a missing input both exit with 2; a model
    // index the file lacks exits with 1.
    EXPECT_EQ(Kv2("to-gltf " + in + " -o " + (dir / "x.obj").string()).code, 2);
    EXPECT_EQ(Kv2("to-gltf " + in + " -o " + (dir / "x.glb").string() + " --model 999").code, 1);
    EXPECT_EQ(Kv2("to-gltf " + (dir / "missing.kv2").string() + " -o x.glb").code, 2);
    EXPECT_FALSE(fs::exists(dir / "x.glb"));
    // The same input converts once the request is valid, which shows the refusals above came from
    // the arguments and not from the file.
    Kv2Run still =
        Kv2("to-gltf " + in + " -o " + (dir / "still.glb").string() + " --animation none");
    EXPECT_EQ(still.code, 0);
    EXPECT_NE(still.out.find("0 animations"), std::string::npos) << still.out;
    fs::remove_all(dir);
}

// A link the user names as the output stays a link: its target gets the document, and no
// temporary is left beside either.
TEST(GltfCommand, WritesThroughALinkItIsGiven) {
    fs::path dir = MakeScratchFolder("gltf_link_");
    ExportAndConvert(GltfCases[0], dir);
    fs::create_directory(dir / "real");
    // The link's target is relative, so it resolves against the link's own folder, and it does not
    // exist yet: the command has to create it through the link.
    fs::create_symlink("real/kept.glb", dir / "view.glb");
    ASSERT_EQ(
        Kv2("to-gltf " + (dir / "source.kv2").string() + " -o " + (dir / "view.glb").string()).code,
        0);
    EXPECT_TRUE(fs::is_symlink(dir / "view.glb"));
    ASSERT_TRUE(fs::exists(dir / "real/kept.glb"));
    // source.glb was converted from the same .kv2, so equal sizes show that the whole document
    // arrived.
    EXPECT_EQ(fs::file_size(dir / "real/kept.glb"), fs::file_size(dir / "source.glb"));
    for (const fs::path& folder : {dir, dir / "real"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            // A leftover temporary would show as a name starting with a dot; the iterator itself
            // does not list the "." and ".." entries.
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace kv2_test
