/*
 * Reads a 3D file with Assimp and rebuilds it as a host scene, reporting what came across and what
 * is lacking. ImportSceneFile checks the options, reads and vets the source, picks a clip and
 * hands them to a single-use Importer. Its Run method works in a fixed order: axes and units, node
 * tree, clip, root conversion, meshes with materials and skins, cameras, lights, then the report.
 * Later steps find their nodes through the name and bind-pose tables that the node step fills, and
 * counters gathered along the way feed the summary. ListSourceClips shares the reading and
 * clip-timing helpers but builds no scene.
 */
#include "host/scene/scene_import.h"

#include "host/scene/scene_import_skin.h"
#include "host/scene/scene_import_smoothing.h"
#include "host/scene/scene_import_time.h"
#include "host/scene/scene_import_units.h"
#include "host/sdk/max.h"
#include "host/sdk/safe_file_writer.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {
// Assimp matrices multiply column vectors; the host's rows are Assimp's columns.
Matrix3 HostMatrix(const aiMatrix4x4& m) {
    // The fourth column (a4, b4, c4) becomes the translation row: a source node moved by (5, 0, 0)
    // has a4 = 5 and ends with row 3 = (5, 0, 0). The source's bottom row d1..d4 is dropped, since
    // the host matrix has no place for it.
    return Matrix3(Point3(m.a1, m.b1, m.c1), Point3(m.a2, m.b2, m.c2), Point3(m.a3, m.b3, m.c3),
                   Point3(m.a4, m.b4, m.c4));
}

Point3 P(const aiVector3D& v) {
    return {v.x, v.y, v.z};
}

// A frame whose -Z looks along `look` with `up` as +Y: cameras and lights look down -Z.
Matrix3 LookFrame(const Point3& position, Point3 look, Point3 up) {
    look = look.Normalize();
    // A zero direction cannot be aimed, so it falls back to -Z, the direction an unrotated camera
    // looks.
    if (look.LengthSquared() == 0)
        look = Point3(0, 0, -1);
    Point3 z = -look;
    // X comes from up cross Z. With look (0, 0, -1) and up (0, 1, 0), z is (0, 0, 1), x is (1, 0,
    // 0) and y is (0, 1, 0), which is the identity rotation.
    Point3 x = (up ^ z).Normalize();
    // An up vector that is zero or parallel to the look direction gives no X axis, so world Z
    // stands in as up. If the look runs along world Z as well, that product is zero too and the
    // next test settles on plain X.
    if (x.LengthSquared() == 0)
        x = (Point3(0, 0, 1) ^ z).Normalize();
    if (x.LengthSquared() == 0)
        x = Point3(1, 0, 0);
    // Needs no normalising: z and x are unit length and perpendicular by now.
    Point3 y = z ^ x;
    return Matrix3(x, y, z, position);
}

std::string Str(const aiString& s) {
    return std::string(s.C_Str());
}

bool Finite(const aiVector3D& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool Finite(const aiColor4D& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

// Normals are normalised on import: a zero or non-finite one has no direction to keep.
bool UsableNormals(const aiMesh* m) {
    // The caller must have checked HasNormals first, because the array is read without a null
    // test. One bad normal rejects the whole mesh.
    for (unsigned v = 0; v < m->mNumVertices; ++v) {
        const aiVector3D& n = m->mNormals[v];
        if (!Finite(n) || n.SquareLength() == 0)
            return false;
    }
    return true;
}

// The first mesh whose positions, texture coordinates or colours hold a number that is not
// finite; such a mesh has no place in a scene (and no scene document can hold it).
const aiMesh* MeshWithNonFiniteData(const aiScene* ai) {
    for (unsigned i = 0; i < ai->mNumMeshes; ++i) {
        const aiMesh* m = ai->mMeshes[i];
        for (unsigned v = 0; v < m->mNumVertices; ++v) {
            // Normals are left out of this test on purpose: bad ones do not stop the import, they
            // are dropped in AttachMeshes through UsableNormals.
            bool finite = Finite(m->mVertices[v]);
            // The finite test in the loop condition stops at the first bad value, and
            // HasTextureCoords is asked before the array is indexed, since an absent set has no
            // array.
            for (unsigned c = 0; finite && c < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++c)
                finite = !m->HasTextureCoords(c) || Finite(m->mTextureCoords[c][v]);
            for (unsigned c = 0; finite && c < AI_MAX_NUMBER_OF_COLOR_SETS; ++c)
                finite = !m->HasVertexColors(c) || Finite(m->mColors[c][v]);
            if (!finite)
                return m;
        }
    }
    return nullptr;
}

// The extension for an embedded image: the file's format hint when it is a plain word.
std::string ImageExtension(const char* hint) {
    // strnlen bounds the read in case the hint fills its array without a terminator. The result
    // becomes part of a file name, so letters and digits alone pass: "png" stays "png", while an
    // empty hint or "a/b" becomes "bin".
    std::string ext(hint, strnlen(hint, HINTMAXTEXTURELEN));
    bool plain = !ext.empty() && std::all_of(ext.begin(), ext.end(),
                                             [](unsigned char c) { return std::isalnum(c) != 0; });
    return plain ? ext : "bin";
}

// The mesh Assimp builds to show a skeleton when a file holds none of its own.
bool IsStandInMesh(const aiScene* ai, const aiMesh* m) {
    // The material index is checked here because it is used to index the material array just
    // below. A mesh with a name of its own is taken as the file's.
    if (m->mName.length != 0 || m->mMaterialIndex >= ai->mNumMaterials)
        return false;
    aiString material;
    return ai->mMaterials[m->mMaterialIndex]->Get(AI_MATKEY_NAME, material) == AI_SUCCESS &&
           std::string(material.C_Str()) == "SkeletonMaterial";
}

// Every key time of a clip, in the source's ticks.
std::vector<double> KeyTimes(const aiAnimation* anim) {
    // The list is neither sorted nor freed of duplicates: two channels with position keys at 0 and
    // 1 give 0, 1, 0, 1. TimeClip receives it in that form.
    std::vector<double> times;
    for (unsigned c = 0; c < anim->mNumChannels; ++c) {
        const aiNodeAnim* ch = anim->mChannels[c];
        for (unsigned k = 0; k < ch->mNumPositionKeys; ++k)
            times.push_back(ch->mPositionKeys[k].mTime);
        for (unsigned k = 0; k < ch->mNumRotationKeys; ++k)
            times.push_back(ch->mRotationKeys[k].mTime);
        for (unsigned k = 0; k < ch->mNumScalingKeys; ++k)
            times.push_back(ch->mScalingKeys[k].mTime);
    }
    return times;
}

// Formats whose loaders hand over the file's own Z-up axes, neither turned Y-up nor saying
// which axis is up: by the loader's name (the scene's "SourceAsset_Format") or, failing that,
// the file's extension. The loaders of other Z-up formats (3DS, ASE, MD2, MD5, MDL, IQM...)
// turn their root node Y-up themselves.
bool SourceIsZUp(const aiScene* ai, const std::string& path) {
    struct ZUpFormat {
        const char* loader;        // a word of the loader's name, lower case
        const char* extensions[2]; // unused ones are null
    };
    static const ZUpFormat kZUp[] = {
        {"valve smd", {".smd", ".vta"}},
        {"truespace", {".cob", ".scn"}},
        {"characterstudio motion", {".csm", nullptr}},
        {"3d gamestudio heightmap", {".hmp", nullptr}},
        {"blender", {".blend", nullptr}},
        {"3mf", {".3mf", nullptr}},
        {"additive manufacturing", {".amf", nullptr}},
    };
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    aiString format;
    // When the loader names itself, that answer is final and the extension is not consulted, so a
    // misnamed file is still judged by what it was read as.
    if (ai->mMetaData && ai->mMetaData->Get("SourceAsset_Format", format)) {
        std::string name = lower(format.C_Str());
        return std::any_of(std::begin(kZUp), std::end(kZUp), [&](const ZUpFormat& f) {
            return name.find(f.loader) != std::string::npos;
        });
    }
    std::string ext = lower(fs::path(path).extension().string());
    return std::any_of(std::begin(kZUp), std::end(kZUp), [&](const ZUpFormat& f) {
        // The null test must come before the comparison, as comparing a string with a null pointer
        // is undefined. The extension keeps its dot and is lowered first, so "Model.BLEND" matches
        // ".blend".
        return std::any_of(std::begin(f.extensions), std::end(f.extensions),
                           [&](const char* e) { return e && ext == e; });
    });
}

// Carries the state of one import. It holds references to the scene, report and options and plain
// pointers into the Assimp scene, so those must outlive Run. The tables and counters are appended
// to and not reset, so a second Run on the same object would mix two imports.
class Importer {
public:
    Importer(Scene& scene, ImportReport& report, const ImportOptions& options, fs::path sourceDir,
             fs::path textureDir, std::string stem)
        : scene_(scene), report_(report), options_(options), sourceDir_(std::move(sourceDir)),
          textureDir_(std::move(textureDir)), stem_(std::move(stem)) {}

    // Runs the import of `anim` (null for none).
    void Run(const aiScene* ai, const std::string& path, const aiAnimation* anim) {
        // Axes and units come first because node creation already reads the conversion and the
        // length scale; changing either later would leave nodes, bind poses and vertices in
        // different spaces.
        ai_ = ai;
        AxisConversion(path);
        Units(path);
        // One empty slot per source material. Material fills a slot when a mesh first asks for it,
        // so materials no mesh uses are not created.
        for (unsigned i = 0; i < ai->mNumMaterials; ++i)
            materials_.push_back(nullptr);
        CreateNodes(ai->mRootNode, nullptr, nullptr);
        Animation(anim);
        // The axis conversion goes on the top node once its own keys are in place.
        ApplyConversion(nodeOf_.front().second->GetTMController());
        // Meshes wait until the clip and the axis conversion are on the nodes, because Part and
        // Skin read node transforms at time 0 and need the final ones there.
        for (auto& [aiNode, node] : nodeOf_)
            AttachMeshes(aiNode, node);
        // Cameras and lights come after the meshes since both skip a node that already holds an
        // object.
        Cameras();
        Lights();
        Summarise();
    }

private:
    // The host is Z-up; most sources are Y-up, some Z-up, and some say so in their metadata.
    void AxisConversion(const std::string& path) {
        // The format decides the starting guess (2 is Z, 1 is Y), and metadata in the file
        // overrides it. UpAxis and UpAxisSign are read separately, so a file may give one without
        // the other.
        int up = SourceIsZUp(ai_, path) ? 2 : 1, upSign = 1;
        if (ai_->mMetaData) {
            int v = 0;
            if (ai_->mMetaData->Get("UpAxis", v))
                up = v;
            if (ai_->mMetaData->Get("UpAxisSign", v))
                upSign = v < 0 ? -1 : 1;
        }
        // Z-up with a negative sign does not stop here: it still needs a half turn.
        if (up == 2 && upSign > 0) {
            report_.brought.push_back("axes: the source is Z-up like the host");
            return;
        }
        Point3 upVector = up == 0 ? Point3(1, 0, 0) : up == 1 ? Point3(0, 1, 0) : Point3(0, 0, 1);
        upVector = upVector * float(upSign);
        // A rotation taking the source's up axis onto +Z.
        Point3 z(0, 0, 1);
        // The cross product gives the turning axis and the dot product the angle. For +Y up the
        // axis is (1, 0, 0) and the angle acos(0), 90 degrees.
        Point3 axis = upVector ^ z;
        // The clamp keeps a rounding error just past 1 from making acos return NaN.
        float angle = std::acos(std::clamp(DotProd(upVector, z), -1.0f, 1.0f));
        // Opposite vectors have a zero cross product. This is the -Z up case, where the angle is
        // 180 degrees and any axis perpendicular to Z will do, so X is taken.
        if (axis.LengthSquared() < 1e-12f)
            axis = Point3(1, 0, 0);
        conversion_ = QFromAngAxis(angle, axis);
        converted_ = true;
        const char* names[] = {"X", "Y", "Z"};
        report_.brought.push_back(std::string("axes: converted from ") + (upSign < 0 ? "-" : "+") +
                                  names[std::clamp(up, 0, 2)] + " up to the host's +Z up");
    }

    // Lengths go from the source's unit into the scene's, times the user's scale.
    void Units(const std::string& path) {
        SourceUnit source = SourceUnitOf(ai_, path);
        rootScale_ = source.rootScale;
        scene_.unitMeters = options_.unitMeters;
        std::string scene = DescribeLength(options_.unitMeters);
        // A starts-with test: rfind with position 0 can match at the beginning only, so "10 cm"
        // keeps its number.
        if (scene.rfind("1 ", 0) == 0)
            scene.erase(0, 2); // "cm" rather than "1 cm"
        std::string line;
        if (source.meters > 0) {
            // Both units are in metres, so a source in metres (1) going into a scene in
            // centimetres (0.01) gives a factor of 100. The division relies on ImportSceneFile
            // having refused a unit of zero.
            lengthScale_ = source.meters / options_.unitMeters;
            line = "units: 1 unit of the source is " + DescribeLength(source.meters) + " (" +
                   source.how + "), the scene's unit is " + scene;
        } else {
            lengthScale_ = 1;
            line = "units: the source gives none; 1 unit of it is taken as " + scene +
                   ", the scene's unit (--scale corrects it)";
        }
        // The user's scale multiplies in whether or not the source gave a unit. With a factor of
        // 100 and a scale of 0.5, lengths end up scaled by 50.
        lengthScale_ *= options_.scale;
        if (options_.scale != 1)
            line += ", times " + Number(options_.scale) + " (--scale)";
        report_.brought.push_back(line + ": lengths scaled by " + Number(lengthScale_));
    }

    static std::string Number(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", v);
        return text;
    }

    // A source transform in the scene's lengths.
    Matrix3 ScaledMatrix(const aiMatrix4x4& m) const {
        // Scaling the translation alone is enough when vertices are scaled by the same factor s:
        // (s v) R + s t equals s (v R + t). The rotation and scale rows have no length unit and
        // must stay as they are.
        Matrix3 h = HostMatrix(m);
        h.SetTrans(h.GetTrans() * float(lengthScale_));
        return h;
    }

    // For positions, distances and translation keys. Directions and scale values go through P
    // instead, which leaves their size alone.
    Point3 Length(const aiVector3D& v) const { return P(v) * float(lengthScale_); }

    // The root carries the axis conversion: local * conversion.
    void ApplyConversion(Control* c) {
        // With no conversion the quaternion was not set by AxisConversion, and the tracks can stay
        // as they are.
        if (!converted_)
            return;
        Matrix3 cm;
        conversion_.MakeMatrix(cm);
        // Appending the conversion C to a row-vector transform S R T gives rotation R C and
        // translation T C. The scale comes before the rotation and so needs no change.
        auto convertP = [&](const Point3& p) { return p * cm; };
        auto convertQ = [&](const Quat& q) { return q * conversion_; };
        if (c->position.IsAnimated()) {
            // A fresh track is built with the converted keys at their old times and then swapped
            // in. The interpolation type has to be copied by hand, or the new track would have its
            // default.
            KeyTrack<Point3> t;
            t.SetInterpolation(c->position.Interpolation());
            for (const auto& k : c->position.Keys())
                t.SetKey(k.time, convertP(k.value));
            c->position = t;
        } else {
            c->position.SetConstant(convertP(c->position.ConstantValue()));
        }
        if (c->rotation.IsAnimated()) {
            KeyTrack<Quat> t;
            t.SetInterpolation(c->rotation.Interpolation());
            for (const auto& k : c->rotation.Keys())
                t.SetKey(k.time, convertQ(k.value));
            c->rotation = t;
        } else {
            c->rotation.SetConstant(convertQ(c->rotation.ConstantValue()));
        }
    }

    // Walks the tree depth first, parents before children. For the root, parent and parentWorld
    // are both null; elsewhere parentWorld points at the caller's local matrix, which stays alive
    // during the recursion.
    void CreateNodes(const aiNode* an, INode* parent, const Matrix3* parentWorld) {
        // An unnamed root takes the source file's stem, other unnamed nodes are called "node". The
        // substitute is for the host alone; lookups go by the source's name.
        std::string name = Str(an->mName);
        if (name.empty())
            name = parent ? "node" : stem_;
        INode* node = scene_.CreateNode(name.c_str(), parent);
        Matrix3 local = ScaledMatrix(an->mTransformation);
        // Divides the root's three axis rows by the root scale that Units found: a root scale of
        // 100 with axes 100 long gives unit axes. The translation row is not touched.
        if (!parent && rootScale_ != 1)
            for (int r = 0; r < 3; ++r)
                local.SetRow(r, local.GetRow(r) / float(rootScale_));
        // The root's controller gets the unconverted local transform here. Run adds the conversion
        // after the clip's keys are in, so that constant values and keys are converted once and in
        // the same way.
        node->GetTMController()->SetLocalTM(local);
        // The world transform of the file's own hierarchy (its bind pose), axes converted.
        Matrix3 world = local;
        if (parentWorld) {
            world = local * *parentWorld;
        } else if (converted_) {
            Matrix3 cm;
            conversion_.MakeMatrix(cm);
            world = local * cm;
        }
        // This is the pose of the static hierarchy. It can differ from the node's transform at
        // time 0 once a clip has replaced the controller's values, which is why it is kept
        // separately for skinning.
        bindWorld_[node] = world;
        // The root is pushed first, and Run depends on that when it takes the front entry for the
        // conversion.
        nodeOf_.push_back({an, node});
        // Keyed by the name in the source, even if empty, because bones, channels, cameras and
        // lights refer to nodes by that name.
        byName_.emplace(Str(an->mName), node);
        UserProperties(an, node);
        for (unsigned i = 0; i < an->mNumChildren; ++i)
            CreateNodes(an->mChildren[i], node, &world);
    }

    void UserProperties(const aiNode* an, INode* node) {
        const aiMetadata* md = an->mMetaData;
        if (!md)
            return;
        // Collects lines of the form "key = value" ending in CR LF: an integer entry Tag of 5
        // becomes "Tag = 5". Even if nothing is collected, the node's buffer is set, to an empty
        // text.
        std::string buffer;
        for (unsigned i = 0; i < md->mNumProperties; ++i) {
            std::string key = Str(md->mKeys[i]);
            const aiMetadataEntry& e = md->mValues[i];
            std::string value;
            // The type tag decides how the untyped data pointer is read, so a case must cast to
            // exactly the type its tag names. The continue in the default case goes on with the
            // loop and skips the entry entirely.
            switch (e.mType) {
            case AI_BOOL:
                value = *static_cast<bool*>(e.mData) ? "true" : "false";
                break;
            case AI_INT32:
                value = std::to_string(*static_cast<int32_t*>(e.mData));
                break;
            case AI_UINT64:
                value = std::to_string(*static_cast<uint64_t*>(e.mData));
                break;
            case AI_FLOAT:
                value = std::to_string(*static_cast<float*>(e.mData));
                break;
            case AI_DOUBLE:
                value = std::to_string(*static_cast<double*>(e.mData));
                break;
            case AI_AISTRING:
                value = Str(*static_cast<aiString*>(e.mData));
                break;
            default:
                continue; // vectors and nested metadata are not user properties
            }
            // The file's user-property text (or any text of "key = value" lines) is a whole
            // buffer of its own.
            if (e.mType == AI_AISTRING &&
                (key == "UserProperties" ||
                 (value.find('=') != std::string::npos && value.find('\n') != std::string::npos))) {
                // The empty case has to leave before buffer.back(), which is undefined on an empty
                // string.
                if (value.empty())
                    continue;
                // The text goes in as it stands, without its key, and gets a line end if it lacks
                // one, so that the next entry starts on its own line.
                buffer += value;
                if (buffer.back() != '\n')
                    buffer += "\r\n";
            } else if (!IsTransformProperty(key)) {
                buffer += key + " = " + value + "\r\n";
            }
            ++userProps_;
        }
        node->SetUserPropBuffer(MSTR(buffer));
    }

    // Properties that describe transforms or importer bookkeeping, not the artist's tags.
    static bool IsTransformProperty(const std::string& key) {
        // Matched as case-sensitive prefixes, so a short entry covers a family of keys: "Pre"
        // takes "PreRotation" and "Lcl " takes "Lcl Translation".
        static const char* prefixes[] = {
            "Lcl ",   "Rotation",  "Scaling",    "Pre",
            "Post",   "Geometric", "Inherit",    "DefaultAttributeIndex",
            "IsNull", "$Assimp",   "Translation"};
        for (const char* p : prefixes)
            if (key.rfind(p, 0) == 0)
                return true;
        return false;
    }

    // Makes a bitmap map from the first texture of the given type, or returns null when there is
    // none or its image could not be extracted. uvChannel is written only when a map is made.
    Texmap* Texture(const aiMaterial* m, aiTextureType type, int& uvChannel) {
        if (m->GetTextureCount(type) == 0)
            return nullptr;
        aiString path;
        aiTextureMapping mapping = aiTextureMapping_UV;
        unsigned uvIndex = 0;
        aiTextureMapMode modes[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
        if (m->GetTexture(type, 0, &path, &mapping, &uvIndex, nullptr, nullptr, modes) !=
            AI_SUCCESS)
            return nullptr;
        // An empty name means an embedded image that was not written out. A missing file on disk
        // still yields a name, so the material keeps its reference to it.
        std::string file = TextureFile(Str(path));
        if (file.empty())
            return nullptr;
        auto* tex = scene_.Create<BitmapTex>(fs::path(file).stem().string().c_str());
        tex->SetMapName(file.c_str());
        tex->SetAlphaSource(AlphaSource(file));
        // Source UV set 0 is map channel 1, since channel 0 holds vertex colours. AttachMeshes
        // numbers its channels the same way, and the two must agree or maps would read the wrong
        // coordinates.
        uvChannel = int(uvIndex) + 1;
        UVPlacement& p = tex->Placement();
        p.mapChannel = uvChannel;
        // The two modes are for U and V in turn. Modes other than mirror and wrap set no flag, so
        // the image is not repeated in that direction.
        p.tiling = (modes[0] == aiTextureMapMode_Mirror ? U_MIRROR
                    : modes[0] == aiTextureMapMode_Wrap ? U_WRAP
                                                        : 0) |
                   (modes[1] == aiTextureMapMode_Mirror ? V_MIRROR
                    : modes[1] == aiTextureMapMode_Wrap ? V_WRAP
                                                        : 0);
        aiUVTransform uvt;
        // Without a transform in the source, the placement keeps its default offset, tiling and
        // angle.
        if (m->Get(AI_MATKEY_UVTRANSFORM(type, 0), uvt) == AI_SUCCESS) {
            p.uOffset = uvt.mTranslation.x;
            p.vOffset = uvt.mTranslation.y;
            p.uTiling = uvt.mScaling.x;
            p.vTiling = uvt.mScaling.y;
            p.wAngle = uvt.mRotation;
        }
        if (mapping != aiTextureMapping_UV)
            note("a texture of " + Str(m->GetName()) + " uses a projection, kept as UV channel " +
                 std::to_string(uvChannel));
        ++textures_;
        return tex;
    }

    // An image without an alpha channel, or opaque everywhere, has no alpha to take from
    // the file. An image that cannot be read keeps the default.
    int AlphaSource(const std::string& file) {
        // The answer is cached by path because finding it can mean decoding the image and looking
        // at every pixel, and several materials may share one file.
        auto known = alphaSourceOf_.find(file);
        if (known != alphaSourceOf_.end())
            return known->second;
        int source = ALPHA_FILE;
        std::string ext = fs::path(file).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".jpg" || ext == ".jpeg") // no alpha channel in the format: no need to decode
            return alphaSourceOf_[file] = ALPHA_NONE;
        BitmapInfo info;
        info.SetName(file.c_str());
        std::error_code ec;
        // The error_code overload keeps a bad path from throwing. When the file is absent or does
        // not load, source stays ALPHA_FILE, and that answer is cached as well.
        if (Bitmap* bm = fs::is_regular_file(file, ec) ? TheManager->Load(&info) : nullptr) {
            bool opaque = true;
            // An image without alpha skips the loop and counts as opaque. Otherwise the first
            // pixel whose 16-bit alpha is below 0xFFFF ends both loops and keeps the file's alpha.
            for (int y = 0; opaque && bm->HasAlpha() && y < bm->Height(); ++y)
                for (int x = 0; opaque && x < bm->Width(); ++x)
                    opaque = bm->Pixel(x, y).a == 0xFFFF;
            source = opaque ? ALPHA_NONE : ALPHA_FILE;
            // The bitmap was loaded for this test alone and has to be released here.
            bm->DeleteThis();
        }
        alphaSourceOf_[file] = source;
        return source;
    }

    // Resolves a texture reference to a path on disk. Embedded images are written out first; an
    // empty result tells Texture to make no map.
    std::string TextureFile(const std::string& ref) {
        if (const aiTexture* embedded = ai_->GetEmbeddedTexture(ref.c_str())) {
            // An image shared by several materials is written once, and later requests get the
            // same path.
            auto it = embeddedFiles_.find(embedded);
            if (it != embeddedFiles_.end())
                return it->second;
            // In Assimp a height of 0 marks a compressed image, such as a whole PNG file, whose
            // size in bytes is in mWidth. Other textures are raw texels, which cannot simply be
            // copied to a file.
            if (embedded->mHeight != 0) {
                note("an uncompressed embedded texture (" + ref + ") was not extracted");
                return "";
            }
            if (!options_.writeEmbeddedImages) {
                note("an embedded texture (" + ref + ") was left out: nothing is written here");
                return "";
            }
            // The number is the count of images written so far: for stem "car" and hint "png" the
            // first is car_embedded0.png, the next car_embedded1.png. A failed write adds no
            // entry, so its number is used again.
            fs::path out =
                textureDir_ / (stem_ + "_embedded" + std::to_string(embeddedFiles_.size()) + "." +
                               ImageExtension(embedded->achFormatHint));
            // A derived name: a link planted there is replaced, never written through.
            std::string why;
            if (!WriteFileSafely(out.string(),
                                 std::string_view(reinterpret_cast<const char*>(embedded->pcData),
                                                  embedded->mWidth),
                                 LinkPolicy::ReplaceLink, &why)) {
                note("an embedded texture could not be written to " + out.string() + ": " + why);
                return "";
            }
            embeddedFiles_[embedded] = out.string();
            ++extracted_;
            return out.string();
        }
        fs::path p(ref);
        std::string s = ref;
        // Source files often hold Windows paths. Turning backslashes into slashes lets
        // "tex\wood.png" split into folder and file name on other platforms too.
        std::replace(s.begin(), s.end(), '\\', '/');
        p = fs::path(s);
        // Paths of another machine (a drive letter) cannot be resolved here.
        bool foreign =
            s.size() > 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
        // "C:/tex/a.png" counts as relative where drive letters mean nothing, and joining it to
        // the source folder would give a nonsense path, hence the extra test.
        if (p.is_relative() && !foreign)
            p = sourceDir_ / p;
        // Folds ".." without touching the disk: "/proj/scenes/../tex/a.png" becomes
        // "/proj/tex/a.png".
        p = p.lexically_normal();
        std::error_code ec;
        if (!fs::exists(p, ec)) {
            // Artists move textures beside the scene file: look there by file name.
            fs::path beside = sourceDir_ / p.filename();
            if (fs::exists(beside, ec))
                return beside.string();
            // A set, so a file missing from several materials is reported once. The path is
            // returned all the same, and a foreign one keeps its drive letter.
            missingTextures_.insert(s);
            return foreign ? s : p.string();
        }
        return p.string();
    }

    // Creates the host material on first use and returns the same one afterwards, so meshes
    // sharing a source material share the host one. An index out of range gives null, which
    // callers must accept.
    Mtl* Material(unsigned index) {
        if (index >= materials_.size())
            return nullptr;
        if (materials_[index])
            return materials_[index];
        const aiMaterial* m = ai_->mMaterials[index];
        std::string name = Str(m->GetName());
        if (name.empty())
            name = "Material" + std::to_string(index);
        auto* mtl = scene_.Create<StdMat>(name.c_str());
        aiColor3D c;
        if (m->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS)
            mtl->SetDiffuse(Color(c.r, c.g, c.b));
        if (m->Get(AI_MATKEY_COLOR_AMBIENT, c) == AI_SUCCESS)
            mtl->SetAmbient(Color(c.r, c.g, c.b));
        if (m->Get(AI_MATKEY_COLOR_SPECULAR, c) == AI_SUCCESS)
            mtl->SetSpecular(Color(c.r, c.g, c.b));
        // Many files state a black emission. It is left unset, so that it does not switch on a
        // self-illumination colour that adds nothing.
        if (m->Get(AI_MATKEY_COLOR_EMISSIVE, c) == AI_SUCCESS && (c.r > 0 || c.g > 0 || c.b > 0)) {
            mtl->SetSelfIllumColorOn(TRUE);
            mtl->SetSelfIllumColor(Color(c.r, c.g, c.b));
        }
        float f = 0;
        // An exponent of 32 becomes 0.32, and those of 100 or more are capped at 1.
        if (m->Get(AI_MATKEY_SHININESS, f) == AI_SUCCESS)
            mtl->SetShininess(std::clamp(f / 100.0f, 0.0f, 1.0f)); // a Phong exponent
        if (m->Get(AI_MATKEY_SHININESS_STRENGTH, f) == AI_SUCCESS)
            mtl->SetShinStr(f);
        // Transparency is the complement of opacity: 0.25 opaque is 0.75 transparent.
        if (m->Get(AI_MATKEY_OPACITY, f) == AI_SUCCESS)
            mtl->SetXParency(std::clamp(1.0f - f, 0.0f, 1.0f));
        int twoSided = 0;
        if (m->Get(AI_MATKEY_TWOSIDED, twoSided) == AI_SUCCESS)
            mtl->SetTwoSided(twoSided != 0);
        struct Slot {
            aiTextureType type;
            int slot;
        };
        // Order matters where two types share a slot: diffuse is tried before base colour and
        // normals before height, and the first that yields a map keeps the slot.
        const Slot slots[] = {{aiTextureType_DIFFUSE, ID_DI},     {aiTextureType_BASE_COLOR, ID_DI},
                              {aiTextureType_NORMALS, ID_BU},     {aiTextureType_HEIGHT, ID_BU},
                              {aiTextureType_SPECULAR, ID_SP},    {aiTextureType_OPACITY, ID_OP},
                              {aiTextureType_EMISSIVE, ID_SI},    {aiTextureType_AMBIENT, ID_AM},
                              {aiTextureType_SHININESS, ID_SH},   {aiTextureType_REFLECTION, ID_RL},
                              {aiTextureType_DISPLACEMENT, ID_DP}};
        for (const Slot& s : slots) {
            // A type that gave no map leaves its slot empty, so a later type with the same slot
            // still gets its turn.
            if (mtl->GetSubTexmap(s.slot))
                continue;
            int uv = 1;
            if (Texmap* t = Texture(m, s.type, uv))
                mtl->SetSubTexmap(s.slot, t);
        }
        scene_.materials.Add(mtl);
        // Stored in the slot so that the next request finds it; without this each mesh would add
        // another copy to the scene's material list.
        materials_[index] = mtl;
        return mtl;
    }

    // Assimp's stand-in for a scene it found no mesh in shows the skeleton; it stays where
    // it shows a motion (as for motion captures), and goes where the scene is incomplete
    // without one.
    bool DropStandIn(const aiMesh* m) const {
        return (ai_->mFlags & AI_SCENE_FLAGS_INCOMPLETE) && ai_->mNumAnimations == 0 &&
               IsStandInMesh(ai_, m);
    }

    // One source mesh inside a node's merged mesh. Its vertices start at firstVertex, which is
    // what turns the source's vertex indices into merged ones.
    struct MeshPart {
        const aiMesh* mesh;
        DWORD firstVertex;
        // Where a skinned part's vertices stand in the world at bind time, and the transform
        // bringing them from the source into the node's frame at the reset time.
        Matrix3 bindFrame;
        Matrix3 toNode;
        // Set when the node's transform at time 0 cannot be inverted. toNode then stays at its
        // default, and Skin takes bindFrame as the skin's initial transform instead of the node's
        // own.
        bool singularNode = false;
    };

    // The source's bones of a skinned mesh that have a node, with their vertex weights.
    std::vector<SourceBone> SourceBones(const aiMesh* m) const {
        std::vector<SourceBone> bones;
        for (unsigned b = 0; b < m->mNumBones; ++b) {
            const aiBone* bone = m->mBones[b];
            auto it = byName_.find(Str(bone->mName));
            if (it == byName_.end())
                continue;
            SourceBone sb;
            // The offset's translation is scaled like the vertices, so that offset, rest transform
            // and mesh bounds are in the same unit when SkinBindFrame compares them.
            sb.offset = ScaledMatrix(bone->mOffsetMatrix);
            sb.restWorld = bindWorld_.at(it->second);
            // The weights are summed over the bone's vertices, giving one figure for how much of
            // the mesh hangs on it.
            for (unsigned w = 0; w < bone->mNumWeights; ++w)
                sb.weight += bone->mWeights[w].mWeight;
            bones.push_back(sb);
        }
        return bones;
    }

    // Skinned vertices go into the node's frame from the frame the bones bound them in, so
    // that at the reset time the mesh stands where its skin puts it: the exporters take the
    // node's transform there for the bind pose. Unskinned parts stay in the node's frame.
    MeshPart Part(const aiMesh* m, DWORD firstVertex, INode* node) const {
        MeshPart part{m, firstVertex, bindWorld_.at(node), Matrix3()};
        if (!m->HasBones())
            return part;
        // Bounds are taken over the scaled source vertices, before toNode moves them, matching the
        // space the bone offsets start from.
        Box3 bounds;
        for (unsigned v = 0; v < m->mNumVertices; ++v)
            bounds += Length(m->mVertices[v]);
        part.bindFrame = SkinBindFrame(SourceBones(m), bounds, bindWorld_.at(node));
        // Read after the clip and the axis conversion are applied, so it is where the node really
        // stands at time 0. If bindFrame is a shift by (10, 0, 0) and the node stands at (4, 0,
        // 0), a vertex at the origin becomes (6, 0, 0) in the node and still shows at 10.
        Matrix3 nodeNow = node->GetNodeTM(0);
        if (std::fabs(nodeNow.Determinant3()) > 1e-12f)
            part.toNode = part.bindFrame * Inverse(nodeNow);
        else // a node scaled to nothing: the vertices stay as the source has them
            part.singularNode = true;
        return part;
    }

    // Merges the node's triangle meshes into one host mesh. It counts and sizes first, then fills
    // vertices and faces part by part, and last sets smoothing, materials and skin.
    void AttachMeshes(const aiNode* an, INode* node) {
        if (an->mNumMeshes == 0)
            return;
        std::vector<const aiMesh*> meshes;
        for (unsigned i = 0; i < an->mNumMeshes; ++i) {
            // A mesh mixing triangles with points or lines is kept here, and its other primitives
            // are dropped face by face further down. One without triangles is skipped whole.
            const aiMesh* m = ai_->mMeshes[an->mMeshes[i]];
            if (DropStandIn(m))
                ++droppedStandIns_;
            else if (m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)
                meshes.push_back(m);
            else
                ++skippedMeshes_;
        }
        if (meshes.empty())
            return;
        auto* tri = scene_.Create<TriObject>();
        Mesh& mesh = tri->mesh;
        // Distinct materials in order of first use become the sub-materials.
        std::vector<unsigned> mtlOrder;
        for (const aiMesh* m : meshes)
            if (std::find(mtlOrder.begin(), mtlOrder.end(), m->mMaterialIndex) == mtlOrder.end())
                mtlOrder.push_back(m->mMaterialIndex);
        // The host arrays are sized once from these totals. The face count has to use the same
        // three-index test as the filling loop, or that loop would run past the array or leave
        // faces unset.
        std::size_t verts = 0, faces = 0;
        unsigned uvSets = 0, colourSets = 0;
        // Explicit normals are all or nothing for the merged mesh: one part without them, or with
        // unusable ones, means none are specified.
        bool normals = true, unusableNormals = false;
        for (const aiMesh* m : meshes) {
            verts += m->mNumVertices;
            for (unsigned f = 0; f < m->mNumFaces; ++f)
                faces += m->mFaces[f].mNumIndices == 3 ? 1 : 0;
            uvSets = std::max(uvSets, m->GetNumUVChannels());
            colourSets = std::max(colourSets, m->GetNumColorChannels());
            normals = normals && m->HasNormals();
            unusableNormals = unusableNormals || (m->HasNormals() && !UsableNormals(m));
        }
        if (unusableNormals) {
            normals = false;
            ++meshesWithUnusableNormals_;
        }
        mesh.setNumVerts(int(verts));
        mesh.setNumFaces(int(faces));
        // Every channel gets as many map vertices as the mesh has vertices, so one index serves
        // for position, texture coordinate, colour and normal alike.
        for (unsigned c = 0; c < uvSets; ++c) {
            mesh.setMapSupport(int(c) + 1);
            mesh.setNumMapVerts(int(c) + 1, int(verts));
        }
        // Colour set 0 is the vertex colour channel (alpha in channel -2); further colour
        // sets follow the texture channels.
        for (unsigned c = 0; c < colourSets; ++c) {
            // With two texture sets, which use channels 1 and 2, colour set 1 goes to channel 3
            // and colour set 2 to channel 4.
            int channel = c == 0 ? 0 : int(uvSets + c);
            mesh.setMapSupport(channel);
            mesh.setNumMapVerts(channel, int(verts));
        }
        if (colourSets > 0) {
            mesh.setMapSupport(MAP_ALPHA);
            mesh.setNumMapVerts(MAP_ALPHA, int(verts));
        }
        MeshNormalSpec* normalSpec = nullptr;
        if (normals) {
            normalSpec = mesh.SpecifyNormals();
            normalSpec->SetNumNormals(int(verts));
            normalSpec->SetNumFaces(int(faces));
        }
        DWORD base = 0;
        std::size_t face = 0;
        std::vector<MeshPart> parts;
        for (const aiMesh* m : meshes) {
            parts.push_back(Part(m, base, node));
            // This reference points into the vector and holds until the next push_back, which
            // comes with the next mesh.
            const Matrix3& toNode = parts.back().toNode;
            // Normals need a matrix of their own: under uneven scaling, the one that moves the
            // points would tilt them off the surface.
            const Matrix3 normalToNode = NormalMatrix(toNode);
            // The material ID is the position in mtlOrder: meshes with source materials 4, 2, 4
            // give the order 4, 2 and the IDs 0, 1, 0. The search cannot fail, as the list was
            // built from the same meshes.
            MtlID matId = MtlID(std::find(mtlOrder.begin(), mtlOrder.end(), m->mMaterialIndex) -
                                mtlOrder.begin());
            for (unsigned v = 0; v < m->mNumVertices; ++v) {
                // Scaling to scene lengths comes before toNode, whose translation is already in
                // those lengths.
                mesh.verts[base + v] = Length(m->mVertices[v]) * toNode;
                if (normalSpec)
                    normalSpec->Normal(int(base + v)) =
                        VectorTransform(P(m->mNormals[v]), normalToNode).Normalize();
                // Runs to the largest set count among the parts. A part with fewer sets gets
                // default coordinates, and one with fewer colours gets opaque white, so no map
                // vertex is left unset.
                for (unsigned c = 0; c < uvSets; ++c)
                    mesh.mapVerts(int(c) + 1)[base + v] =
                        m->HasTextureCoords(c) ? P(m->mTextureCoords[c][v]) : UVVert();
                for (unsigned c = 0; c < colourSets; ++c) {
                    aiColor4D col =
                        m->HasVertexColors(c) ? m->mColors[c][v] : aiColor4D(1, 1, 1, 1);
                    int channel = c == 0 ? 0 : int(uvSets + c);
                    mesh.mapVerts(channel)[base + v] = VertColor(col.r, col.g, col.b);
                    if (c == 0)
                        mesh.mapVerts(MAP_ALPHA)[base + v] = UVVert(col.a, col.a, col.a);
                }
            }
            for (unsigned f = 0; f < m->mNumFaces; ++f) {
                const aiFace& af = m->mFaces[f];
                if (af.mNumIndices != 3) {
                    ++skippedPrimitives_;
                    continue;
                }
                // Indices in a source mesh start at 0. A second mesh following one of 100 vertices
                // has base 100, so its index 3 becomes 103.
                DWORD a = base + af.mIndices[0], b = base + af.mIndices[1],
                      c = base + af.mIndices[2];
                mesh.faces[face].setVerts(a, b, c);
                mesh.faces[face].setMatID(matId);
                // Starts below zero to take in the hidden channels, one of which holds the alpha.
                // Leaving them out would give the alpha channel map vertices but no faces that use
                // them.
                for (int mp = -NUM_HIDDENMAPS; mp < mesh.getNumMaps(); ++mp)
                    if (mesh.mapSupport(mp))
                        mesh.mapFaces(mp)[face].setTVerts(a, b, c);
                if (normalSpec)
                    for (int k = 0; k < 3; ++k) {
                        // Normals sit one per vertex, so a corner's normal ID is the same as its
                        // vertex index. Marking it specified makes the face use it.
                        normalSpec->Face(int(face)).SetNormalID(k, int(mesh.faces[face].v[k]));
                        normalSpec->Face(int(face)).SetSpecified(k, true);
                    }
                ++face;
            }
            base += m->mNumVertices;
        }
        // Has to follow the loop above, because it works on the finished faces and on the normals
        // if they were specified.
        Smoothing(mesh);
        meshCount_ += 1;
        triangles_ += faces;
        maxUvSets_ = std::max(maxUvSets_, uvSets);
        maxColourSets_ = std::max(maxColourSets_, colourSets);
        // Dropped normals are counted separately above, so a mesh appears under one of the two
        // report lines and not both.
        if (!normals && !unusableNormals)
            meshesWithoutNormals_ += 1;
        if (uvSets == 0)
            meshesWithoutUVs_ += 1;
        // Materials.
        if (mtlOrder.size() == 1) {
            // With one material the IDs are all 0, and no multi-material is needed.
            node->SetMtl(Material(mtlOrder[0]));
        } else {
            auto* multi =
                scene_.Create<MultiMtl>((std::string(node->GetName()) + " Multi").c_str());
            for (std::size_t i = 0; i < mtlOrder.size(); ++i) {
                Mtl* sub = Material(mtlOrder[i]);
                // The slot number must equal the material ID given to the faces, which holds
                // because both come from the position in mtlOrder.
                multi->SetSubMtl(int(i), sub);
                multi->SetSubMtlSlotName(int(i), sub ? sub->GetName().data() : "");
            }
            node->SetMtl(multi);
            multiMaterials_ += 1;
        }
        // The object must be on the node before Skin runs, since Skin reads the node's object
        // transform and then puts its own derived object in this place.
        node->SetObjectRef(tri);
        Skin(node, tri, parts, verts);
    }

    void Smoothing(Mesh& mesh) {
        SmoothingSummary s = AssignSmoothingGroups(mesh, options_.smoothingAngle);
        (s.fromNormals ? smoothedByNormals_ : smoothedByAngle_) += 1;
        // Shared boundaries add up over the meshes, while the group count keeps the highest value
        // of a single mesh.
        sharedBoundaries_ += s.sharedBoundaries;
        maxGroups_ = std::max(maxGroups_, s.groupsUsed);
    }

    void Skin(INode* node, TriObject* tri, const std::vector<MeshPart>& parts, std::size_t verts) {
        // A node with no skinned part keeps its plain mesh. Where skinned and rigid parts are
        // mixed, the first skinned one supplies the initial transform if the node is singular.
        auto skinned = std::find_if(parts.begin(), parts.end(),
                                    [](const MeshPart& p) { return p.mesh->HasBones(); });
        if (skinned == parts.end())
            return;
        auto* skin = scene_.Create<SkinModifier>();
        auto* data = new SkinPointData;
        data->node = node;
        // Sized for the whole merged mesh, so point numbers match its vertices. Vertices of parts
        // without bones keep an empty weight list.
        data->points.resize(verts);
        // The skin was applied where the vertices now stand: the node's frame at the reset time.
        data->skinInitTM = skinned->singularNode ? skinned->bindFrame : node->GetObjectTM(0);
        // Maps a node to its index in the modifier. A bone used by several parts is added once and
        // keeps the bind transform worked out for the first of them.
        std::map<INode*, int> boneIndex;
        for (const MeshPart& p : parts) {
            for (unsigned b = 0; b < p.mesh->mNumBones; ++b) {
                const aiBone* bone = p.mesh->mBones[b];
                auto it = byName_.find(Str(bone->mName));
                if (it == byName_.end()) {
                    note("skin bone \"" + Str(bone->mName) +
                         "\" has no node; its weights were dropped");
                    continue;
                }
                INode* bn = it->second;
                auto found = boneIndex.find(bn);
                int index;
                // Checks out with row vectors: a bound vertex stands at v * bindFrame, and the
                // inverse of init takes that to v * offset, exactly the bone-space position the
                // source defines.
                if (found == boneIndex.end()) {
                    // The bone's world transform at bind time: it takes the vertices from
                    // where they were bound into its own frame.
                    Matrix3 init = Inverse(ScaledMatrix(bone->mOffsetMatrix)) * p.bindFrame;
                    index = skin->AddBone(bn, init);
                    boneIndex[bn] = index;
                } else {
                    index = found->second;
                }
                // Vertex numbers are relative to the part: with firstVertex 100, number 7 is point
                // 107. A number beyond the part's own vertices is ignored, as it would land in
                // another part or outside the list.
                for (unsigned w = 0; w < bone->mNumWeights; ++w) {
                    const aiVertexWeight& vw = bone->mWeights[w];
                    if (vw.mVertexId < p.mesh->mNumVertices)
                        data->points[p.firstVertex + vw.mVertexId].push_back({index, vw.mWeight});
                }
            }
        }
        // The derived object wraps the triangle mesh and carries the modifier together with its
        // point data. It then replaces the bare mesh on the node.
        auto* derived = scene_.Create<DerivedObject>(tri);
        derived->AddModifier(skin, data);
        skin->AttachPointData(data);
        node->SetObjectRef(derived);
        skins_ += 1;
        // Assimp's stand-in for a skeleton without a mesh shows the motion; nothing exports it.
        if (!IsStandInMesh(ai_, skinned->mesh))
            WarnOfBonesAwayFromBind(node, tri->mesh, *skin);
    }

    // The exporters bind each bone where it stands at the reset time: a clip that starts
    // away from the bind pose there makes an export that does not follow the source's skin.
    void WarnOfBonesAwayFromBind(INode* node, const Mesh& mesh, SkinModifier& skin) {
        // The bounds are taken in world space, because the bone movements compared below are world
        // transforms too.
        Box3 box;
        Matrix3 objectTM = node->GetObjectTM(0);
        for (const Point3& p : mesh.verts)
            box += p * objectTM;
        int away = 0;
        for (int b = 0; b < skin.GetNumBones(); ++b) {
            Matrix3 init;
            INode* bone = skin.GetBone(b);
            // Inverse(init) * current transform is the movement the bone has made since binding,
            // applied to world points. For a bone still in its bind pose it is the identity, and
            // the displacement is nothing.
            if (skin.GetBoneInitTM(bone, init) &&
                RelativeDisplacement(Matrix3(), Inverse(init) * bone->GetNodeTM(0), box) > 0.01f)
                ++away;
        }
        if (away > 0)
            report_.warnings.push_back(
                "skin on \"" + std::string(node->GetName()) + "\": " + std::to_string(away) +
                " of " + std::to_string(skin.GetNumBones()) +
                " bones stand away from their bind pose at frame 0, where the exporters bind "
                "them, so exports will not deform as the source does (a clip that starts in the "
                "bind pose, chosen with --animation, avoids it)");
    }

    void Cameras() {
        for (unsigned i = 0; i < ai_->mNumCameras; ++i) {
            const aiCamera* c = ai_->mCameras[i];
            // A camera takes its place in the scene from the node of the same name; its own
            // position and direction are relative to that node.
            auto it = byName_.find(Str(c->mName));
            if (it == byName_.end()) {
                note("camera \"" + Str(c->mName) + "\" has no node and was left out");
                continue;
            }
            INode* node = it->second;
            if (node->GetObjectRef()) {
                note("camera \"" + Str(c->mName) +
                     "\" shares its node with a mesh and was left out");
                continue;
            }
            auto* cam = scene_.Create<GenCamera>(SIMPLE_CAM_CLASS_ID);
            // Assimp gives the angle from the centre line to one side of the view, so half a
            // radian there is a full field of view of one radian.
            cam->fov.SetConstant(c->mHorizontalFOV * 2.0f);
            cam->state.hither = c->mClipPlaneNear * float(lengthScale_);
            cam->state.yon = c->mClipPlaneFar * float(lengthScale_);
            cam->state.isOrtho = c->mOrthographicWidth > 0 ? TRUE : FALSE;
            // The look-at vector's length, in scene units, serves as the target distance, with 160
            // as the fallback when it is zero. LookFrame gets the unscaled vector, since it
            // normalises it anyway.
            float target = Length(c->mLookAt).Length();
            cam->tdist.SetConstant(target > 0 ? target : 160.0f);
            SetFrame(node, LookFrame(Length(c->mPosition), P(c->mLookAt), P(c->mUp)));
            node->SetObjectRef(cam);
            ++cameras_;
        }
    }

    void Lights() {
        bool anyAttenuation = false;
        for (unsigned i = 0; i < ai_->mNumLights; ++i) {
            const aiLight* l = ai_->mLights[i];
            auto it = byName_.find(Str(l->mName));
            if (it == byName_.end()) {
                note("light \"" + Str(l->mName) + "\" has no node and was left out");
                continue;
            }
            // Cameras were placed before, so a light loses its node to a camera as well as to a
            // mesh.
            if (it->second->GetObjectRef()) {
                note("light \"" + Str(l->mName) +
                     "\" shares its node with another object and was left out");
                continue;
            }
            // Omni is the starting choice. It stays for point lights and, with a note, for kinds
            // that have no counterpart here.
            ULONG cls = OMNI_LIGHT_CLASS_ID;
            if (l->mType == aiLightSource_SPOT)
                cls = SPOT_LIGHT_CLASS_ID;
            else if (l->mType == aiLightSource_DIRECTIONAL)
                cls = DIR_LIGHT_CLASS_ID;
            else if (l->mType != aiLightSource_POINT)
                note("light \"" + Str(l->mName) + "\" of an unsupported kind became an omni light");
            auto* light = scene_.Create<GenLight>(cls);
            Point3 colour(l->mColorDiffuse.r, l->mColorDiffuse.g, l->mColorDiffuse.b);
            // A colour of (4, 2, 0) becomes intensity 4 and colour (1, 0.5, 0). With a peak of 1
            // or less the intensity is 1 and the colour is unchanged, which also avoids dividing
            // by zero for black.
            float peak = std::max({colour.x, colour.y, colour.z});
            // Colours brighter than 1 carry the intensity.
            float intensity = peak > 1.0f ? peak : 1.0f;
            light->color.SetConstant(colour / intensity);
            light->intensity.SetConstant(intensity);
            if (l->mType == aiLightSource_SPOT) {
                light->base.hotsize = l->mAngleInnerCone * 2.0f * 180.0f / 3.14159265f;
                light->base.fallsize = l->mAngleOuterCone * 2.0f * 180.0f / 3.14159265f;
            }
            anyAttenuation =
                anyAttenuation || l->mAttenuationLinear != 0 || l->mAttenuationQuadratic != 0;
            Point3 dir = P(l->mDirection);
            if (dir.LengthSquared() == 0)
                dir = Point3(0, 0, -1);
            Point3 up = P(l->mUp);
            // An up vector that is missing or parallel to the direction says nothing about roll,
            // so another is chosen: Y, or X when the light points nearly along Y.
            if (up.LengthSquared() == 0 || (up ^ dir).LengthSquared() < 1e-8f)
                up = std::fabs(dir.y) < 0.9f ? Point3(0, 1, 0) : Point3(1, 0, 0);
            SetFrame(it->second, LookFrame(Length(l->mPosition), dir, up));
            it->second->SetObjectRef(light);
            ++lights_;
        }
        if (ai_->mNumLights > 0)
            lacking(anyAttenuation
                        ? "attenuation ranges (the source gives attenuation factors only)"
                        : "light attenuation ranges");
    }

    static void SetFrame(INode* node, const Matrix3& frame) {
        Point3 p, s;
        Quat q;
        // The frame goes into the object offset and not the node's transform, so the node's keys
        // and children are unaffected. The scale part is discarded; frames from LookFrame have
        // unit axes.
        DecomposeMatrix(frame, p, q, s);
        node->SetObjOffsetPos(p);
        node->SetObjOffsetRot(q);
    }

    void Animation(const aiAnimation* anim) {
        if (!anim) {
            // Without a clip the scene still needs a range, so it gets the single time 0.
            scene_.animRange = Interval(0, 0);
            lacking("animation");
            return;
        }
        if (ai_->mNumAnimations > 1)
            report_.brought.push_back(
                std::to_string(ai_->mNumAnimations) + " clips in the source: took \"" +
                Str(anim->mName) + "\" (" + std::to_string(ClipIndex(anim)) +
                "); --animation NAME|INDEX takes another, import --list lists them");
        ClipTiming timing = TimeClip(KeyTimes(anim), anim->mTicksPerSecond);
        // Ticks per frame follow from the chosen rate: 4800 ticks per second at 30 frames per
        // second is 160 per frame.
        scene_.ticksPerFrame = TIME_TICKSPERSEC / timing.hostRate;
        auto ticks = [&](double t) { return timing.HostTicks(t); };
        // Start from the far ends so that the first animated node replaces both. If no node is
        // animated, they are still there after the loop and are dealt with below.
        TimeValue first = TIME_PosInfinity, last = TIME_NegInfinity;
        int channels = 0;
        for (unsigned c = 0; c < anim->mNumChannels; ++c) {
            const aiNodeAnim* ch = anim->mChannels[c];
            // A channel whose node is not in the tree is passed over and not counted in the
            // report.
            auto it = byName_.find(Str(ch->mNodeName));
            if (it == byName_.end())
                continue;
            Control* ctl = it->second->GetTMController();
            // A lone position key is used only beside a rotation that has several keys; otherwise
            // the static position from the node stays. The keys are cleared first so that no
            // earlier value survives among them.
            if (ch->mNumPositionKeys > 1 ||
                (ch->mNumPositionKeys == 1 && ch->mNumRotationKeys > 1)) {
                ctl->position.ClearKeys();
                for (unsigned k = 0; k < ch->mNumPositionKeys; ++k)
                    ctl->position.SetKey(ticks(ch->mPositionKeys[k].mTime),
                                         Length(ch->mPositionKeys[k].mValue));
            }
            // Even one rotation key replaces the node's static rotation, whereas the scale below
            // needs at least two keys to replace the static one.
            if (ch->mNumRotationKeys > 0) {
                ctl->rotation.ClearKeys();
                for (unsigned k = 0; k < ch->mNumRotationKeys; ++k) {
                    const aiQuaternion& q = ch->mRotationKeys[k].mValue;
                    ctl->rotation.SetKey(ticks(ch->mRotationKeys[k].mTime),
                                         Quat(q.x, q.y, q.z, q.w).Normalize());
                }
            }
            if (ch->mNumScalingKeys > 1) {
                ctl->scale.ClearKeys();
                for (unsigned k = 0; k < ch->mNumScalingKeys; ++k)
                    ctl->scale.SetKey(ticks(ch->mScalingKeys[k].mTime),
                                      P(ch->mScalingKeys[k].mValue));
            }
            Interval r = ctl->KeyRange();
            // A controller with constant values has no range to contribute, so it must not widen
            // the clip's.
            if (ctl->IsAnimated()) {
                first = std::min(first, r.Start());
                last = std::max(last, r.End());
            }
            ++channels;
        }
        // The clip lasts to its stated duration or its last key, whichever is later. With no
        // animated node, last is minus infinity, so the duration decides and the start is set to
        // 0.
        TimeValue end = std::max(ticks(anim->mDuration), last);
        if (first == TIME_PosInfinity)
            first = 0;
        scene_.animRange = WholeFrames(first, end, scene_.ticksPerFrame);
        // The range is stored in ticks and divided by ticks per frame for the reader: 320..1600 at
        // 160 per frame reads as frames 2..10.
        report_.brought.push_back("animation \"" + Str(anim->mName) +
                                  "\": " + std::to_string(channels) + " animated nodes, frames " +
                                  std::to_string(scene_.animRange.Start() / scene_.ticksPerFrame) +
                                  ".." +
                                  std::to_string(scene_.animRange.End() / scene_.ticksPerFrame) +
                                  " (" + std::to_string(scene_.animRange.Start()) + ".." +
                                  std::to_string(scene_.animRange.End()) + " ticks) at " +
                                  std::to_string(timing.hostRate) + " frames per second");
        FrameRateWarning(timing);
        if (anim->mNumMeshChannels > 0 || anim->mNumMorphMeshChannels > 0)
            lacking("mesh and morph animation (not supported; only node transforms were imported)");
    }

    void FrameRateWarning(const ClipTiming& timing) {
        std::string rate = std::to_string(timing.hostRate) + " frames per second";
        // A rate that was found and fits the tick clock exactly gives no warning. The first case
        // means no rate was found, the second that a neighbouring one had to be used.
        if (!timing.rateFound)
            report_.warnings.push_back(
                "the clip's keys follow no common frame rate: the scene takes " + rate +
                ", and the keys keep their own times, rounded onto ticks");
        else if (!timing.Exact())
            report_.warnings.push_back(
                "the clip runs at " + Number(timing.sourceRate) +
                " frames per second, which the host's 4800 ticks per second do not hold: the "
                "scene takes the nearest rate that they do, " +
                rate + "; the keys keep their own times, rounded onto ticks");
    }

    int ClipIndex(const aiAnimation* anim) const {
        // Compares pointers, as clip names may repeat. The clip comes from this same scene, so the
        // 0 at the end is just a fallback.
        for (unsigned i = 0; i < ai_->mNumAnimations; ++i)
            if (ai_->mAnimations[i] == anim)
                return int(i);
        return 0;
    }

    // Must run last, since it turns the counters of the earlier steps into report lines.
    void Summarise() {
        report_.brought.push_back(std::to_string(nodeOf_.size()) + " nodes");
        report_.brought.push_back(std::to_string(meshCount_) + " meshes with " +
                                  std::to_string(triangles_) + " triangles, up to " +
                                  std::to_string(maxUvSets_) + " texture channels and " +
                                  std::to_string(maxColourSets_) + " colour sets");
        // Adds 1 for each slot that was filled; empty slots are source materials that no imported
        // mesh asked for.
        int mtls = 0;
        for (Mtl* m : materials_)
            mtls += m != nullptr;
        report_.brought.push_back(
            std::to_string(mtls) + " materials, " + std::to_string(multiMaterials_) +
            " multi-materials, " + std::to_string(textures_) + " texture maps" +
            (extracted_ ? " (" + std::to_string(extracted_) + " extracted embedded images)" : ""));
        if (skins_)
            report_.brought.push_back(std::to_string(skins_) + " skins as Skin modifiers");
        if (cameras_)
            report_.brought.push_back(std::to_string(cameras_) + " cameras");
        if (lights_)
            report_.brought.push_back(std::to_string(lights_) + " lights");
        if (userProps_)
            report_.brought.push_back(std::to_string(userProps_) +
                                      " metadata entries as user properties");
        if (meshCount_)
            report_.brought.push_back(SmoothingLine());
        if (meshesWithoutNormals_)
            lacking("normals on " + std::to_string(meshesWithoutNormals_) + " meshes");
        if (meshesWithUnusableNormals_)
            note("normals on " + std::to_string(meshesWithUnusableNormals_) +
                 " meshes were dropped: the source has zero or non-finite normals there");
        if (meshesWithoutUVs_)
            lacking("texture coordinates on " + std::to_string(meshesWithoutUVs_) + " meshes");
        if (ai_->mNumCameras == 0)
            lacking("cameras");
        if (ai_->mNumLights == 0)
            lacking("lights");
        if (droppedStandIns_)
            note("the skeleton mesh Assimp makes up for a scene without meshes was left out");
        if (skippedPrimitives_ || skippedMeshes_)
            note(std::to_string(skippedPrimitives_) + " points and lines and " +
                 std::to_string(skippedMeshes_) + " meshes without triangles were left out");
        for (const std::string& t : missingTextures_)
            note("texture file not found: " + t);
        // Notes were held back until now so that they follow the lines on missing kinds of data in
        // the report.
        for (const std::string& n : notes_)
            report_.lacking.push_back(n);
    }

    std::string SmoothingLine() const {
        std::string line = "smoothing groups: ";
        if (smoothedByNormals_)
            line += std::to_string(smoothedByNormals_) + " meshes from their normals";
        if (smoothedByAngle_)
            line += std::string(smoothedByNormals_ ? ", " : "") + std::to_string(smoothedByAngle_) +
                    " by the " + Number(options_.smoothingAngle) + " degree angle threshold";
        line += "; up to " + std::to_string(maxGroups_) + " groups on a mesh";
        if (sharedBoundaries_)
            line += "; " + std::to_string(sharedBoundaries_) +
                    " pairs of touching regions had to share a group (32 were too few)";
        return line;
    }

    // Notes wait in a list for Summarise, whereas lacking writes to the report at once. This
    // decides the order in which the reader sees them.
    void note(const std::string& text) { notes_.push_back(text); }
    void lacking(const std::string& text) { report_.lacking.push_back(text); }

    Scene& scene_;
    ImportReport& report_;
    const ImportOptions& options_;
    // Both are set by Units. ScaledMatrix and Length read lengthScale_, so calling them earlier
    // would give unscaled lengths.
    double lengthScale_ = 1, rootScale_ = 1;
    fs::path sourceDir_, textureDir_;
    std::string stem_;
    const aiScene* ai_ = nullptr;
    Quat conversion_;
    bool converted_ = false;
    // In creation order, parents before children, with the root at the front.
    std::vector<std::pair<const aiNode*, INode*>> nodeOf_;
    // A multimap because node names may repeat in a source. Lookups here take one match and do not
    // tell namesakes apart.
    std::multimap<std::string, INode*> byName_;
    // World transforms of the static hierarchy, in scene lengths and with the axes converted. Each
    // created node has an entry, so looking one up with at() succeeds for nodes made here.
    std::map<INode*, Matrix3> bindWorld_;
    // Indexed like the source's material list; null means not asked for yet.
    std::vector<Mtl*> materials_;
    std::map<const aiTexture*, std::string> embeddedFiles_;
    std::set<std::string> missingTextures_;
    std::map<std::string, int> alphaSourceOf_;
    std::vector<std::string> notes_;
    // From here down are tallies for the report. Apart from Summarise and SmoothingLine, nothing
    // bases a decision on them.
    std::size_t triangles_ = 0;
    unsigned maxUvSets_ = 0, maxColourSets_ = 0;
    int meshCount_ = 0, multiMaterials_ = 0, textures_ = 0, extracted_ = 0, skins_ = 0;
    int cameras_ = 0, lights_ = 0, userProps_ = 0, meshesWithoutNormals_ = 0, meshesWithoutUVs_ = 0;
    int meshesWithUnusableNormals_ = 0;
    int smoothedByNormals_ = 0, smoothedByAngle_ = 0, sharedBoundaries_ = 0, maxGroups_ = 0;
    int skippedPrimitives_ = 0, skippedMeshes_ = 0, droppedStandIns_ = 0;
};

// What the exporters can use of a scene Assimp marks incomplete: triangles of its own, a
// clip, cameras or lights.
bool UsableDespiteIncomplete(const aiScene* ai) {
    for (unsigned i = 0; i < ai->mNumMeshes; ++i)
        if ((ai->mMeshes[i]->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) &&
            !IsStandInMesh(ai, ai->mMeshes[i]))
            return true;
    // A clip without node channels moves nothing and does not count.
    for (unsigned i = 0; i < ai->mNumAnimations; ++i)
        if (ai->mAnimations[i]->mNumChannels > 0)
            return true;
    return ai->mNumCameras > 0 || ai->mNumLights > 0;
}

// The returned scene belongs to the importer passed in and is gone when that is destroyed, so the
// caller must keep the importer for as long as it uses the result. On failure the result is null
// and the message, if wanted, is in error.
const aiScene* ReadSource(Assimp::Importer& importer, const std::string& path, std::string* error) {
    // Triangles, with shared vertices; nothing that would invent data (no generated
    // normals or texture coordinates).
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, 0);
    // Joining merges vertices only where their other data agree as well. Corners that differ in
    // normal or texture coordinate stay separate vertices, which lets AttachMeshes use a single
    // index for them all.
    const aiScene* ai =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                    aiProcess_ValidateDataStructure);
    if (!ai || !ai->mRootNode) {
        if (error)
            *error = path + ": " +
                     (importer.GetErrorString()[0] ? importer.GetErrorString() : "cannot import");
        return nullptr;
    }
    // The incomplete flag alone is no reason to refuse: motion captures, for instance, have no
    // mesh but do hold a clip.
    if ((ai->mFlags & AI_SCENE_FLAGS_INCOMPLETE) && !UsableDespiteIncomplete(ai)) {
        if (error)
            *error = path + ": the file holds no complete scene (Assimp marks it incomplete) and "
                            "no mesh, animation, camera or light to import";
        return nullptr;
    }
    return ai;
}

std::string ClipList(const aiScene* ai) {
    std::string list;
    // Two clips read as: 0 "walk", 1 "run". The numbers are those ChooseClip accepts.
    for (unsigned i = 0; i < ai->mNumAnimations; ++i)
        list += (i ? ", " : "") + std::to_string(i) + " \"" + Str(ai->mAnimations[i]->mName) + "\"";
    return list.empty() ? "none" : list;
}

// The clip asked for by name (exactly) or by index; the first when none is asked for.
bool ChooseClip(const aiScene* ai, const std::string& wanted, const aiAnimation** clip,
                std::string* error) {
    *clip = ai->mNumAnimations ? ai->mAnimations[0] : nullptr;
    if (wanted.empty())
        return true;
    // Names are tried before numbers, so a clip actually named "1" wins over the clip at index 1.
    // Where names repeat, the first is taken and the others can be reached by number.
    for (unsigned i = 0; i < ai->mNumAnimations; ++i)
        if (Str(ai->mAnimations[i]->mName) == wanted) {
            *clip = ai->mAnimations[i];
            return true;
        }
    bool digits = std::all_of(wanted.begin(), wanted.end(),
                              [](unsigned char c) { return std::isdigit(c) != 0; });
    // At most nine digits, so the largest value is 999999999, which fits an unsigned long of 32
    // bits and keeps stoul from throwing.
    if (digits && wanted.size() < 10 && std::stoul(wanted) < ai->mNumAnimations) {
        *clip = ai->mAnimations[std::stoul(wanted)];
        return true;
    }
    if (error)
        *error = "no clip named or numbered \"" + wanted + "\"; the source holds: " + ClipList(ai);
    return false;
}
} // namespace

std::unique_ptr<Scene> ImportSceneFile(const std::string& path, ImportReport* report,
                                       std::string* error, const std::string& textureDir) {
    // A shorthand for callers that choose just the texture folder; the other options keep their
    // defaults.
    ImportOptions options;
    options.textureDir = textureDir;
    return ImportSceneFile(path, report, error, options);
}

std::unique_ptr<Scene> ImportSceneFile(const std::string& path, ImportReport* report,
                                       std::string* error, const ImportOptions& options) {
    // Written as !(x > 0) so that NaN is refused along with zero and negatives. Infinity needs the
    // separate test. Units later divides by the unit, and the scale multiplies the lengths.
    if (!(options.unitMeters > 0) || !std::isfinite(options.unitMeters) || !(options.scale > 0) ||
        !std::isfinite(options.scale)) {
        if (error)
            *error = path + ": the scene's unit and the scale must be positive numbers";
        return nullptr;
    }
    // Has to live until Run has finished, because it owns the source scene that the Importer reads
    // throughout.
    Assimp::Importer importer;
    const aiScene* ai = ReadSource(importer, path, error);
    if (!ai)
        return nullptr;
    // Checked before a host scene is made, so a refused file leaves nothing half built.
    if (const aiMesh* bad = MeshWithNonFiniteData(ai)) {
        if (error)
            *error = path + ": mesh \"" + Str(bad->mName) +
                     "\" holds numbers that are not finite (positions, texture coordinates or "
                     "colours)";
        return nullptr;
    }
    const aiAnimation* clip = nullptr;
    std::string clipError;
    if (!ChooseClip(ai, options.animation, &clip, &clipError)) {
        if (error)
            *error = path + ": " + clipError;
        return nullptr;
    }
    // Remembered and made current again so that building the new scene does not change which one
    // the caller is working in.
    Scene* previous = Scene::Current();
    auto scene = std::make_unique<Scene>();
    if (previous)
        previous->MakeCurrent();
    // A caller that wants no report gets a throwaway one, which spares the import null checks. The
    // failures above return before this point and leave the caller's report as it was.
    ImportReport local;
    ImportReport& out = report ? *report : local;
    if (ai->mFlags & AI_SCENE_FLAGS_INCOMPLETE)
        out.warnings.push_back("Assimp marks the file incomplete; what it holds of meshes, "
                               "animation, cameras and lights was imported");
    // Made absolute first, so that the texture paths derived from it do not depend on the working
    // directory. Embedded images go beside the source unless a folder is given.
    fs::path source = fs::absolute(path);
    fs::path texDir =
        options.textureDir.empty() ? source.parent_path() : fs::absolute(options.textureDir);
    Importer(*scene, out, options, source.parent_path(), texDir, source.stem().string())
        .Run(ai, path, clip);
    return scene;
}

// Lists the clips in source order, so a position in the list is the index ChooseClip accepts.
// clips must not be null; it is cleared only after the file was read, so a failure leaves it
// untouched.
bool ListSourceClips(const std::string& path, std::vector<SourceClip>* clips, std::string* error) {
    Assimp::Importer importer;
    const aiScene* ai = ReadSource(importer, path, error);
    if (!ai)
        return false;
    clips->clear();
    for (unsigned i = 0; i < ai->mNumAnimations; ++i) {
        const aiAnimation* anim = ai->mAnimations[i];
        ClipTiming timing = TimeClip(KeyTimes(anim), anim->mTicksPerSecond);
        SourceClip clip;
        clip.name = Str(anim->mName);
        // The duration is in source ticks: 48 ticks at 24 per second is 2 seconds. The rate comes
        // from TimeClip and not straight from the file.
        clip.seconds = anim->mDuration / timing.ticksPerSecond;
        // 0 tells the caller that the keys fit no common frame rate.
        clip.frameRate = timing.rateFound ? timing.sourceRate : 0;
        clip.animatedNodes = int(anim->mNumChannels);
        clips->push_back(clip);
    }
    return true;
}
