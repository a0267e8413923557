/*
 * Turns one scene node into an indexed mesh: sub-meshes by material, face groups by chunk, and
 * vertices split where smoothing, texture coordinates or chunk differ. The constructor does the
 * work in a fixed sequence, from transforms and triangle mesh through skin and bone lists to faces
 * and final indices, and later steps read members that earlier ones set. Each source vertex heads
 * a linked chain of variants in each sub-mesh; faces point at variants first and get their numbers
 * once the chains are complete. A step that cannot go on throws, and the constructor then releases
 * what it took. The folders and the sphere list are static and shared by all instances.
 */
#include "drovik/AutoMesh.h"

#include "drovik/Drov_Assert.h"
#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_Format.h"
#include "drovik/Drov_MessageBox.h"
#include "drovik/Drov_Tags.h"

#include "host/sdk/inode.h"
#include "host/sdk/material.h"
#include "host/sdk/modifier.h"
#include "host/sdk/object.h"
#include "host/sdk/safe_file_writer.h"
#include "kovalt2/lib/kovalt2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <strings.h>

namespace {

constexpr const char* kSource = "AutoMesh";
constexpr const char* kConstructor = "AutoMesh::AutoMesh";
// Edges shorter than this count as having no direction, so their corner gets angle 0 instead of a
// division by almost nothing.
constexpr float kSmallEdge = 1.1920929e-7f;
constexpr float kTinyWeightSum = 1.1920929e-6f;
// Weights at or below this are skipped before the slots are counted, so faint influences do not
// use up the four slots. WeightsOf scales the rest back to a sum of 1.
constexpr float kIgnoredWeight = 0.025f;
constexpr float kWeldDistance = 0.05f;
// Stands in for u and v on meshes without texture coordinates. Since all their corners then share
// one value, mapping does not split their vertices.
constexpr float kNoTextureCoordinate = 0.666f;
// The limit covers the render bones and the ribcage together; face and attachment bones are not
// counted.
constexpr int kMaxRenderBones = 54;

// A file of the folder whose name matches in any case (the tags are lower-cased on export, the
// files keep their artists' case); empty when there is none or more than one.
std::filesystem::path MatchingInAnyCase(const std::filesystem::path& folder,
                                        const std::string& fileName) {
    // Filesystem errors land in this code instead of throwing: an unreadable folder ends the loop
    // and gives no match.
    std::error_code error;
    std::filesystem::path match;
    for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error), end;
         !error && it != end; it.increment(error)) {
        std::string candidate = it->path().filename().string();
        if (candidate.size() == fileName.size() &&
            strcasecmp(candidate.c_str(), fileName.c_str()) == 0 && it->is_regular_file(error)) {
            // With two candidates, such as Hero.kv2 and hero.kv2, nothing tells which one is
            // meant, so neither is taken.
            if (!match.empty())
                return {};
            match = it->path();
        }
    }
    return match;
}

// Declared ahead because FindSkeletonFile uses it before its definition.
std::string& SkeletonSearchFolder();

// The skeleton file: beside the scene document first, then as given; each place by its exact
// name, then in any case. Every place looked at is added to `tried`.
std::filesystem::path FindSkeletonFile(const std::string& name, std::vector<std::string>& tried) {
    std::vector<std::filesystem::path> places;
    // Appending an absolute name to a folder yields the name alone, so for such a name both places
    // are the same path.
    if (!SkeletonSearchFolder().empty())
        places.push_back(std::filesystem::path(SkeletonSearchFolder()) / name);
    places.push_back(name);
    // Both tests run on one place before the next is tried, so a file beside the scene that
    // differs only in case wins over an exact match at the second place.
    for (const std::filesystem::path& place : places) {
        std::error_code error;
        tried.push_back(place.string());
        if (std::filesystem::is_regular_file(place, error))
            return place;
        std::filesystem::path folder = place.parent_path();
        tried.push_back("any case of " + place.filename().string() + " in " +
                        (folder.empty() ? std::string(".") : folder.string()));
        std::filesystem::path match = MatchingInAnyCase(folder, place.filename().string());
        if (!match.empty())
            return match;
    }
    return {};
}

// A static inside the function is created on first use and returned by reference, so the setter
// and the search share one string.
std::string& SkeletonSearchFolder() {
    static std::string folder;
    return folder;
}

std::string& OutputFolder() {
    static std::string folder;
    return folder;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Angle between the two edges leaving corner a towards b and c.
float CornerAngle(const Point3& a, const Point3& b, const Point3& c) {
    // A right angle gives dot 0 and an angle of about 1.571. Rounding can push the dot product of
    // two unit vectors slightly past 1, where acos returns NaN, hence the clamp.
    Point3 e1 = b - a;
    Point3 e2 = c - a;
    if (e1.Length() < kSmallEdge || e2.Length() < kSmallEdge)
        return 0.0f;
    float dot = DotProd(e1.Normalize(), e2.Normalize());
    return std::acos(std::clamp(dot, -1.0f, 1.0f));
}

// Byte value of a colour channel, truncated toward zero.
// (Clamped first: a wild colour must not overflow the conversion.)
int ColourByte(float channel) {
    float scaled = channel * 255.0f;
    // Written as a negated comparison so that NaN also ends here as 0. Values between -1 and 0
    // truncate to 0 below. Channels above 1 are not cut to 255: 2.0 gives 510, and the cap is
    // 1000, so callers can still see that a colour is out of range.
    if (!(scaled > -1.0f))
        return 0;
    return static_cast<int>(std::min(scaled, 1000.0f));
}

// Depth first, starting with the node itself; the first exact match in child order wins, and case
// counts. Returns null when no node has the name.
INode* FindNodeBelow(INode* node, const char* name) {
    if (std::strcmp(node->GetName(), name) == 0)
        return node;
    for (int i = 0; i < node->NumberOfChildren(); ++i) {
        if (INode* found = FindNodeBelow(node->GetChildNode(i), name))
            return found;
    }
    return nullptr;
}

// The folder is cut off first, so that a dot in a folder name cannot end the result early; then
// only the last extension goes: maps/wall.old.tga gives wall.old. The name None stands for no map
// and becomes empty.
std::string FileBaseName(const std::string& path) {
    std::string name = path;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name = name.substr(0, dot);
    return name == "None" ? "" : name;
}

} // namespace

// What one face corner brings to its vertex chain.
struct AutoMesh::CornerData {
    // The vectors arrive already scaled by the corner's angle, so AddCorner can simply add them
    // up. The first set is built with objectTransform, the local set with nodeRelativeTransform.
    Point3 normal, tangent, binormal;
    Point3 localNormal, localTangent, localBinormal;
    uint32_t smoothingGroups = 0;
    float u = 0, v = 0, w = 1;
    uint32_t chunk = 0;
    uint8_t flag = 0;
};

// A slotCount of 0 means the node has no skin; with a skin it is 4, whatever number of slots carry
// weight. On a head, slots 0 and 1 are for body bones and slots 2 and 3 for face bones.
struct AutoMesh::WeightSet {
    int32_t slotCount = 0;
    float weights[4] = {};
    int32_t bones[4] = {};
};

// An identity matrix after the world-space modifiers means the points already stand in world
// space; in that case the inverse of the matrix before those modifiers is returned instead of the
// object matrix.
Matrix3 Drov_ObjectTransform(INode* node, TimeValue time) {
    if (node->GetObjTMAfterWSM(time).IsIdentity())
        return Inverse(node->GetObjTMBeforeWSM(time));
    return node->GetObjectTM(time);
}

// One list for all instances. The destructor leaves it alone, so spheres gathered for one mesh are
// still there when the next is built.
jdeadlylist<CollisionSphere>& AutoMesh::GetSphereList() {
    static jdeadlylist<CollisionSphere> spheres;
    return spheres;
}

// Read while a skinned mesh is being constructed, so it has to be set before that.
void AutoMesh::SetSkeletonSearchFolder(const std::string& folder) {
    SkeletonSearchFolder() = folder;
}

// Within this class the folder serves as the second place for skel.log, so it too must be set
// before construction.
void AutoMesh::SetOutputFolder(const std::string& folder) {
    OutputFolder() = folder;
}

AutoMesh::AutoMesh(INode* sourceNode, int32_t walk, TimeValue time)
    : walkSwitch(walk), node(sourceNode) {
    if (!node)
        throw DrovikException("Bad node for AutoMesh", kConstructor, kSource, 333);
    try {
        // The order matters: the type decides walkMesh, which the later steps test. FindSkin must
        // come before BuildVertexChains, which copies the weights, and BuildSubMeshes before it as
        // well, since every sub-mesh gets its own chains. CompileIndices is last because
        // BuildFaces can still add variants up to its final face.
        type = GetRHUNType(node);
        walkMesh = type == "walk" || type == "surface";
        FindTransforms(time);
        ConvertToMesh(time);
        FindSkin();
        BuildSubMeshes();
        BuildVertexChains();
        BuildFaces();
        CompileIndices();
    } catch (...) {
        // No partial mesh survives: release what the constructor took.
        if (ownsTriObject && triObject)
            triObject->DeleteThis();
        // A constructor that throws never reaches the destructor, so the same release is repeated
        // here before the exception goes on.
        KovaltFreeFile(skeletonFile);
        throw;
    }
}

AutoMesh::~AutoMesh() {
    subMeshes.Clear();
    // The triangle object is deleted only if the conversion made a new one; otherwise it is the
    // scene's own object.
    if (ownsTriObject && triObject)
        triObject->DeleteThis();
    // The skeleton pointer was taken from this file's info, so it must not be used once the file
    // is freed.
    KovaltFreeFile(skeletonFile);
}

// The number is a fixed value that each caller passes to tell its failure apart; it is not the
// position of the call in this source.
void AutoMesh::Fail(const char* message, int line) const {
    throw DrovikException(message, kConstructor, kSource, line, node);
}

INode* AutoMesh::GetNode() const {
    if (!node)
        Drov_AssertReport(kSource, 333);
    return node;
}

void AutoMesh::FindTransforms(TimeValue time) {
    ObjectState state = node->EvalWorldState(time);
    object = state.obj;
    if (!object)
        Fail("Cant get Object", 237);
    objectTransform = Drov_ObjectTransform(node, time);
    // Points multiply from the left, so the product below applies objectTransform first and then
    // the inverse node matrix. That gives vertices relative to the node, which the local normals
    // and tangents are built from.
    inverseNodeTransform = Inverse(node->GetNodeTM(time));
    nodeRelativeTransform = objectTransform * inverseNodeTransform;
}

void AutoMesh::ConvertToMesh(TimeValue time) {
    Class_ID triClass(TRIOBJ_CLASS_ID, 0);
    if (!object->CanConvertToType(triClass))
        Fail("Not A TriObject", 275);
    Object* converted = object->ConvertToType(time, triClass);
    if (!converted)
        Fail("Not A TriObject", 275);
    triObject = static_cast<TriObject*>(converted);
    // When the object is already a triangle object the conversion hands back that same object,
    // which the scene owns. Comparing pointers tells the two cases apart for the release later.
    ownsTriObject = converted != object;
}

// The position is untransformed, in the object's own space; Print multiplies it by objectTransform
// itself.
Point3 AutoMesh::GetSourceVertex(int32_t index) const {
    return triObject->GetMesh().verts[index];
}

int32_t AutoMesh::GetSourceVertexCount() const {
    return triObject->GetMesh().getNumVerts();
}

void AutoMesh::FindSkin() {
    // Modifiers hang on a derived object. If the reference is something else the node has no skin:
    // skin stays null, WeightsOf then returns empty sets, and no skeleton file is needed.
    objectRef = node->GetObjectRef();
    if (!objectRef || objectRef->SuperClassID() != GEN_DERIVOB_CLASS_ID)
        return;
    derivedObject = objectRef;
    auto* derived = static_cast<DerivedObject*>(derivedObject);
    for (int i = 0; i < derived->NumModifiers(); ++i) {
        Modifier* modifier = derived->GetModifier(i);
        if (!modifier || !(modifier->ClassID() == SKIN_CLASSID))
            continue;
        auto* skinInterface = static_cast<ISkin*>(modifier->GetInterface(I_SKIN));
        if (!skinInterface)
            continue;
        skin = skinInterface;
        skinContext = skin->GetContextInterface(node);
        if (!skinContext)
            Fail("Cant get SkinContextData", 303);
        INode* bone = skin->GetNumBones() > 0 ? skin->GetBone(0) : nullptr;
        if (!bone)
            Fail("No bones in my skin!", 316);
        // Climbs from the skin's first bone to the ancestor directly under the scene root. The
        // name of that node picks the skeleton in the file, and the bone search starts from it.
        while (bone->GetParentNode() && !bone->GetParentNode()->IsRootNode())
            bone = bone->GetParentNode();
        rootBone = bone;
        BuildBoneLists();
    }
}

// Throws for a node without a skin, so callers such as Print test skin first.
std::string AutoMesh::GetSkeletonName() const {
    if (!skin)
        throw DrovikException("Cant find Skin", "AutoMesh::GetSkeletonName", kSource, 336, node);
    if (!rootBone)
        throw DrovikException("Cant find RootBone", "AutoMesh::GetSkeletonName", kSource, 337,
                              node);
    return rootBone->GetName();
}

void AutoMesh::BuildBoneLists() {
    const char* function = "AutoMesh::BuildBoneLists";
    std::string name = GetRHUNSkel(node);
    // The test accepts the extension anywhere in the name: hero becomes hero.kv2, while hero.kv2
    // stays as it is.
    if (name.find(".kv2") == std::string::npos)
        name += ".kv2";
    skeletonFileName = name;
    std::vector<std::string> tried;
    std::filesystem::path found = FindSkeletonFile(name, tried);
    if (!found.empty())
        skeletonFile = KovaltReadEntireFile(found.c_str());
    // Reached both when no file was found and when a found file could not be loaded; the message
    // says which, and lists the places in the order they were tried.
    if (!skeletonFile) {
        std::string where = found.empty() ? "looked for "
                                          : found.string() + " is not a readable "
                                                             "container file; "
                                                             "looked for ";
        for (size_t i = 0; i < tried.size(); ++i)
            where += (i ? ", then " : "") + tried[i];
        throw DrovikException(("couldnt load skeleton file: " + name + " (" + where + ")").c_str(),
                              function, kSource, 1160, node);
    }

    kovalt2::file_info* info = KovaltGetFileInfo(skeletonFile);
    if (!info || info->SkeletonCount <= 0)
        throw DrovikException("no skeletons in SkelFile!", function, kSource, 1027, node);
    std::string rootName = rootBone->GetName();
    // The loop does not stop at a match, so among skeletons of the same name the last one is used.
    for (int32_t i = 0; i < info->SkeletonCount; ++i) {
        const kovalt2::skeleton* candidate = info->Skeletons[i];
        if (candidate && candidate->Name && rootName == candidate->Name)
            skeleton = candidate;
    }
    if (!skeleton)
        throw DrovikException("couldnt find skeleton in file", function, kSource, 1041, node);

    // Each bone of the file must exist in the scene at or below rootBone, or the export ends.
    // Walking in file order also fixes the order of the bone lists, and with it the numbers
    // BoneNumber hands out.
    for (int32_t j = 0; j < skeleton->BoneCount; ++j) {
        const char* boneName = skeleton->Bones[j].Name ? skeleton->Bones[j].Name : "";
        INode* bone = FindNodeBelow(rootBone, boneName);
        if (!bone)
            throw DrovikException(Drov_Format("Couldnt find bone: %s", boneName).c_str(), function,
                                  kSource, 1059, node);
        ClassifyBone(bone, j);
        CollectSphere(bone, j);
    }
    if (static_cast<int>(renderBones.size()) + ribcageCount > kMaxRenderBones)
        throw DrovikException("Referred skeleton has more than 54 Render bones!!", function,
                              kSource, 1106, node);
    if (ribcageCount > 1)
        throw DrovikException("Referred skeleton has more than 1 Ribcage!!", function, kSource,
                              1111, node);
    // Written last, so a log appears only for a skeleton that passed the checks above.
    WriteSkeletonLog();
}

// The tests for ap_ and f_ ignore case, while Ribcage must match exactly: F_Jaw is a face bone,
// but a bone named ribcage goes to the render bones. Whatever fits no prefix is a render bone and
// counts towards the limit.
void AutoMesh::ClassifyBone(INode* bone, int32_t) {
    std::string name = bone->GetName();
    if (StartsWithNoCase(name, "ap_")) {
        attachmentBones.push_back(bone);
    } else if (StartsWithNoCase(name, "f_")) {
        faceBones.push_back(bone);
    } else if (name.rfind("Ribcage", 0) == 0) {
        if (ribcageBone)
            throw DrovikException("More than one Ribcage bone!!!", "AutoMesh::BuildBoneLists",
                                  kSource, 1077, node);
        ribcageBone = bone;
        ++ribcageCount;
    } else {
        renderBones.push_back(bone);
    }
}

// Looks at direct children only and takes the first that converts to a sphere. Everything is
// evaluated at time 0, not at the time given to the constructor.
void AutoMesh::CollectSphere(INode* bone, int32_t skeletonIndex) {
    Class_ID sphereClass(SPHERE_CLASS_ID, 0);
    for (int i = 0; i < bone->NumberOfChildren(); ++i) {
        INode* child = bone->GetChildNode(i);
        Object* childObject = child->EvalWorldState(0).obj;
        if (!childObject || !childObject->CanConvertToType(sphereClass))
            continue;
        Object* converted = childObject->ConvertToType(0, sphereClass);
        if (!converted)
            continue;
        // Scaled by one hundredth, as Print does with positions: a radius of 25 becomes 0.25. It
        // is read before a converted copy is deleted below.
        float radius = static_cast<SphereObject*>(converted)->GetRadius(0) / 100.0f;
        if (converted != childObject)
            converted->DeleteThis();
        jdeadlylist<CollisionSphere>& spheres = GetSphereList();
        // A bone index that already has a sphere keeps it, so the list holds no index twice.
        for (int32_t s = 0; s < spheres.GetCount(); ++s) {
            if (spheres.Get(s)->boneIndex == skeletonIndex)
                return;
        }
        spheres.Add(new CollisionSphere{radius, skeletonIndex});
        return;
    }
}

void AutoMesh::WriteSkeletonLog() const {
    std::string text = Drov_Format("Complete/Kovalt Skeleton: %s\n", skeleton->Name);
    for (int32_t j = 0; j < skeleton->BoneCount; ++j)
        text += Drov_Format("   %d - %s\n", j, skeleton->Bones[j].Name);
    // The counter runs on across the groups, so render, ribcage and face bones show the numbers
    // BoneNumber returns. With 40 render bones the ribcage is 40 and the first face bone 41.
    // Attachment bones are counted on in the log, although BoneNumber gives -1 for them.
    int number = 0;
    auto group = [&](const char* title, const std::vector<INode*>& bones) {
        text += title;
        for (INode* bone : bones)
            text += Drov_Format("   %d - %s\n", number++, bone->GetName());
    };
    group("Render Bones: \n", renderBones);
    std::vector<INode*> ribcage;
    if (ribcageBone)
        ribcage.push_back(ribcageBone);
    group("Ribcage Bone: \n", ribcage);
    group("Face bones: \n", faceBones);
    group("Attachment bones: \n", attachmentBones);

    // The name is fixed: a link planted there is replaced, never followed.
    std::string error;
    // The current folder comes first. If that fails and an output folder is set, the log goes
    // there and a warning names the place; if neither works, the export ends with the first error.
    if (WriteFileSafely("skel.log", text, LinkPolicy::ReplaceLink, &error))
        return;
    const std::string& folder = OutputFolder();
    std::string beside =
        (std::filesystem::path(folder.empty() ? "." : folder) / "skel.log").string();
    std::string besideError;
    if (!folder.empty() && WriteFileSafely(beside, text, LinkPolicy::ReplaceLink, &besideError)) {
        Drov_WarningBox("skel.log could not be written in the current folder (" + error +
                        "); it was written beside the output: " + beside);
        return;
    }
    throw DrovikException(("cannot write skel.log: " + error).c_str(), "AutoMesh::BuildBoneLists",
                          kSource, 1120, node);
}

uint32_t AutoMesh::ChunkOfFace(int32_t face) const {
    const Mesh& mesh = triObject->GetMesh();
    if (walkMesh || !mesh.mapSupport(0) || mesh.getNumMapVerts(0) == 0)
        return 0;
    // Map channel 0 carries the vertex colours, and the first corner alone decides for the whole
    // face. A red of 0.05 gives 12.75 and so chunk 12; a red of 1.0 gives 255, which
    // BuildSubMeshes refuses.
    const TVFace& colourFace = mesh.mapFaces(0)[face];
    int chunk = ColourByte(mesh.mapVerts(0)[colourFace.t[0]].x);
    return static_cast<uint32_t>(std::max(chunk, 0));
}

// The result is used directly as the sub-mesh index, and MaterialOfSubMesh uses the same index to
// find the sub-material again. Without a multi-material all faces share sub-mesh 0.
int32_t AutoMesh::MaterialOfFace(int32_t face) const {
    Mtl* material = node->GetMtl();
    if (!material || !material->IsMultiMtl())
        return 0;
    return triObject->GetMesh().faces[face].getMatID();
}

void AutoMesh::BuildSubMeshes() {
    const Mesh& mesh = triObject->GetMesh();
    auto ensureSubMesh = [&](int32_t material) -> SubMesh* {
        // Fills up to the wanted index, so that index and material ID stay equal. If the first
        // face has ID 3, sub-meshes 0 to 3 are created, and those that no face uses stay empty;
        // Print skips them through HasGeometry.
        while (subMeshes.GetCount() <= material) {
            auto* subMesh = subMeshes.Add(new SubMesh);
            subMesh->name = node->GetName();
        }
        return subMeshes.Get(material);
    };
    if (walkMesh) {
        SubMesh* subMesh = ensureSubMesh(0);
        // One group is added per face, but BuildFaces puts the faces of a walk mesh all into group
        // 0, so the others stay empty.
        for (int32_t f = 0; f < mesh.getNumFaces(); ++f)
            subMesh->faceGroups.Add(new jdeadlylist<CompiledFace>);
    } else {
        for (int32_t f = 0; f < mesh.getNumFaces(); ++f) {
            uint32_t chunk = ChunkOfFace(f);
            if (chunk >= 64)
                Fail("Chunk ID too large. (Vertex color channel R)", 360);
            SubMesh* subMesh = ensureSubMesh(MaterialOfFace(f));
            // Filled up in the same way: chunk 2 on an empty list creates groups 0 to 2, so that
            // the group index is the chunk number.
            while (subMesh->faceGroups.GetCount() <= static_cast<int32_t>(chunk))
                subMesh->faceGroups.Add(new jdeadlylist<CompiledFace>);
        }
    }
    // Does not fire for a walk mesh, which has sub-mesh 0 even without faces.
    if (subMeshes.GetCount() == 0)
        Fail("Object has no faces!!", 384);
}

// Position of bone in the bone numbering; render/facial tell its kind, faceIndex its place
// among the face bones. -1 for an attachment bone or a bone outside the skeleton.
int32_t AutoMesh::BoneNumber(INode* bone, bool& render, bool& facial, int32_t& faceIndex) const {
    // Numbers run through the render bones, then the ribcage, then the face bones. With 40 render
    // bones and a ribcage, the third face bone is 40 + 1 + 2 = 43 with faceIndex 2. The outputs
    // are reset first, so a result of -1 leaves both flags false.
    render = facial = false;
    faceIndex = -1;
    int32_t renderCount = static_cast<int32_t>(renderBones.size());
    for (int32_t i = 0; i < renderCount; ++i) {
        if (renderBones[i] == bone) {
            render = true;
            return i;
        }
    }
    if (ribcageBone && bone == ribcageBone) {
        render = true;
        return renderCount;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(faceBones.size()); ++i) {
        if (faceBones[i] == bone) {
            facial = true;
            faceIndex = i;
            return renderCount + (ribcageBone ? 1 : 0) + i;
        }
    }
    return -1;
}

AutoMesh::WeightSet AutoMesh::WeightsOf(int32_t vertex) const {
    WeightSet set;
    if (!skin)
        return set;
    set = GetRHUNHead(node) ? HeadWeights(vertex) : BodyWeights(vertex);
    float sum = set.weights[0] + set.weights[1] + set.weights[2] + set.weights[3];
    // Applies when no weight passed the threshold, which would otherwise divide by zero. The
    // vertex then hangs entirely on the bone in slot 0, number 0 for an empty set. HeadWeights
    // throws before it could return such a set.
    if (sum < kTinyWeightSum) {
        set.weights[0] = 1.0f;
        set.weights[1] = set.weights[2] = set.weights[3] = 0.0f;
    } else {
        // Makes up for the skipped weights: 0.6 and 0.3 become about 0.667 and 0.333.
        for (float& weight : set.weights)
            weight /= sum;
    }
    set.slotCount = 4;
    return set;
}

AutoMesh::WeightSet AutoMesh::BodyWeights(int32_t vertex) const {
    WeightSet set;
    int filled = 0;
    int count = skinContext->GetNumAssignedBones(vertex);
    for (int i = 0; i < count; ++i) {
        float weight = skinContext->GetBoneWeight(vertex, i);
        if (weight <= kIgnoredWeight)
            continue;
        // Tested after the small weights are skipped, so a vertex with six assigned bones passes
        // as long as at most four of them count.
        if (filled == 4)
            Fail(Drov_Format("Vertex has more than 4 weights! (vertex: %d)", vertex).c_str(), 670);
        INode* bone = skin->GetBone(skinContext->GetAssignedBone(vertex, i));
        // A weight on a bone the skin does not hold counts as on a non-rendering bone.
        bool render = false, facial = false;
        int32_t faceIndex = -1;
        int32_t number = bone ? BoneNumber(bone, render, facial, faceIndex) : -1;
        // The ribcage counts as rendering here. A face or attachment bone, or one outside the
        // skeleton, stops the export, because a body vertex has no slots for it.
        if (!render)
            Fail(Drov_Format("Vertex is weighted to non-rendering bone (%s)",
                             bone ? bone->GetName() : "")
                     .c_str(),
                 703);
        set.weights[filled] = weight;
        set.bones[filled] = number;
        ++filled;
    }
    return set;
}

AutoMesh::WeightSet AutoMesh::HeadWeights(int32_t vertex) const {
    // Two passes over the same weights: the first fills slots 0 and 1 with body bones, the second
    // fills slots 2 and 3 with face bones. They cannot be merged, since the number stored for a
    // face bone depends on which body bones were found.
    WeightSet set;
    int count = skinContext->GetNumAssignedBones(vertex);
    auto boneOf = [&](int i) { return skin->GetBone(skinContext->GetAssignedBone(vertex, i)); };

    int body = 0;
    for (int i = 0; i < count; ++i) {
        float weight = skinContext->GetBoneWeight(vertex, i);
        if (weight <= kIgnoredWeight)
            continue;
        bool render = false, facial = false; // as for a bone the skin does not hold
        int32_t faceIndex = -1;
        INode* bone = boneOf(i);
        int32_t number = bone ? BoneNumber(bone, render, facial, faceIndex) : -1;
        // Bones that do not render are passed over here without a message; the second pass either
        // stores them as face bones or stops.
        if (!render)
            continue;
        if (body == 2)
            Fail(Drov_Format("Head vertex has more than 2 non-facial weights! (vertex: %d)", vertex)
                     .c_str(),
                 539);
        set.weights[body] = weight;
        set.bones[body] = number;
        ++body;
    }
    if (body == 0)
        Fail(Drov_Format("no non-facial vertex weights! (vertex: %d)", vertex).c_str(), 548);

    int facialSlots = 0;
    for (int i = 0; i < count; ++i) {
        float weight = skinContext->GetBoneWeight(vertex, i);
        if (weight <= kIgnoredWeight)
            continue;
        if (facialSlots == 2)
            Fail(Drov_Format("vertex has more than 2 facial weights! (vertex: %d)", vertex).c_str(),
                 572);
        bool render, facial;
        int32_t faceIndex;
        INode* bone = boneOf(i);
        if (bone)
            BoneNumber(bone, render, facial, faceIndex);
        else
            render = facial = false;
        if (render)
            continue;
        if (!facial)
            Fail(Drov_Format("facial head vertex is weighted to non-facial bone (vertex: %d)",
                             vertex)
                     .c_str(),
                 625);
        int32_t b0 = set.bones[0], b1 = set.bones[1];
        int32_t k = 0;
        // With one body bone numbered 5, face bone 3 is stored as 3 and face bone 7 as 8. With two
        // body bones the shift is 2 as soon as the face index reaches either number: for 4 and 9,
        // face bone 6 is stored as 8. The base is the place among the face bones, not the number
        // from BoneNumber.
        if (body == 1)
            k = faceIndex >= b0 ? 1 : 0;
        else
            k = (faceIndex >= b0 || faceIndex >= b1) ? 2 : 0;
        set.weights[2 + facialSlots] = weight;
        set.bones[2 + facialSlots] = faceIndex + k;
        ++facialSlots;
    }
    return set;
}

void AutoMesh::BuildVertexChains() {
    int32_t vertexCount = GetSourceVertexCount();
    for (int32_t v = 0; v < vertexCount; ++v) {
        // Worked out once per source vertex, since the weights do not depend on the sub-mesh, and
        // copied into each head.
        WeightSet set = WeightsOf(v);
        for (int32_t s = 0; s < subMeshes.GetCount(); ++s) {
            SubMesh& subMesh = *subMeshes.Get(s);
            // Each sub-mesh gets a head for every source vertex, used or not, so position v in
            // vertices and heads is the source vertex. AddCorner and Print index by it.
            auto* head = subMesh.vertices.Add(new CompiledVertex);
            subMesh.heads.push_back(head);
            head->boneSlotCount = set.slotCount;
            std::copy(set.weights, set.weights + 4, head->weights);
            std::copy(set.bones, set.bones + 4, head->boneIndices);
        }
    }
}

CompiledVertex* AutoMesh::AddCorner(SubMesh& subMesh, int32_t sourceVertex,
                                    const CornerData& corner) {
    CompiledVertex* head = subMesh.heads[sourceVertex];
    // The vector set and smoothing groups of a corner or of another variant.
    auto takeVectors = [](CompiledVertex* variant, const auto& from) {
        variant->normal = from.normal;
        variant->tangent = from.tangent;
        variant->binormal = from.binormal;
        variant->localNormal = from.localNormal;
        variant->localTangent = from.localTangent;
        variant->localBinormal = from.localBinormal;
        variant->smoothingGroups = from.smoothingGroups;
    };
    auto takeMapping = [&](CompiledVertex* variant) {
        variant->u = corner.u;
        variant->v = corner.v;
        variant->w = corner.w;
        variant->chunk = corner.chunk;
        variant->flag = corner.flag;
        variant->used = true;
    };
    for (CompiledVertex* variant = head; variant; variant = variant->next) {
        // Added variants are marked used at once, so only the head can be free here: the first
        // corner to reach a source vertex takes it over.
        if (!variant->used) {
            takeVectors(variant, corner);
            takeMapping(variant);
            return variant;
        }
    }
    // The walk goes on after a match, because each variant that shares a smoothing bit has to
    // receive this corner's vectors. That keeps the shading continuous across a texture seam,
    // where the position is split into several variants.
    CompiledVertex* match = nullptr;
    CompiledVertex* last = head;
    for (CompiledVertex* variant = head; variant; variant = variant->next) {
        last = variant;
        // A corner without smoothing groups shares no bit with anything, so it gets a variant of
        // its own and its face looks flat.
        if (!(variant->smoothingGroups & corner.smoothingGroups))
            continue;
        // Groups spread along the chain: a variant in group 1 that takes a corner in groups 1 and
        // 2 will also accept a later corner that is in group 2 only.
        variant->smoothingGroups |= corner.smoothingGroups;
        variant->normal += corner.normal;
        variant->tangent += corner.tangent;
        variant->binormal += corner.binormal;
        variant->localNormal += corner.localNormal;
        variant->localTangent += corner.localTangent;
        variant->localBinormal += corner.localBinormal;
        // Values of u 0.50 and 0.53 weld, 0.50 and 0.56 do not. The variant keeps the mapping of
        // its first corner. w is 1 or -1, so corners of opposite handedness differ by 2 and stay
        // apart.
        if (std::fabs(variant->u - corner.u) < kWeldDistance &&
            std::fabs(variant->v - corner.v) < kWeldDistance &&
            std::fabs(variant->w - corner.w) < kWeldDistance && variant->chunk == corner.chunk)
            match = variant;
    }
    if (match)
        return match;
    auto* added = new CompiledVertex;
    // The head already had this corner added in the loop above, so its copy is the full sum so far
    // and the corner must not be added again. Otherwise the new variant starts a separate smooth
    // surface with this corner alone.
    if (head->smoothingGroups & corner.smoothingGroups)
        takeVectors(added, *head);
    else
        takeVectors(added, corner);
    takeMapping(added);
    // Skin weights belong to the source vertex, so all variants in a chain carry the same ones.
    added->boneSlotCount = head->boneSlotCount;
    std::copy(head->weights, head->weights + 4, added->weights);
    std::copy(head->boneIndices, head->boneIndices + 4, added->boneIndices);
    last->next = added;
    return added;
}

void AutoMesh::BuildFaces() {
    Mesh& mesh = triObject->GetMesh();
    // Walk meshes and the types col2 and col3 get no tangent frame, and so they may come without
    // texture coordinates; other types with faces must have them.
    bool tangents = !(walkMesh || type == "col2" || type == "col3");
    bool textured = mesh.mapSupport(1) && mesh.getNumMapVerts(1) > 0;
    if (tangents && !textured && mesh.getNumFaces() > 0)
        Fail("Object not UV mapped. Cannot create Tangent/Binormal", 782);
    bool coloured = mesh.mapSupport(0) && mesh.getNumMapVerts(0) > 0;

    for (int32_t f = 0; f < mesh.getNumFaces(); ++f) {
        const Face& hostFace = mesh.faces[f];
        uint32_t chunk = walkMesh ? 0 : ChunkOfFace(f);
        int32_t material = MaterialOfFace(f);
        // A walk mesh keeps all faces in sub-mesh 0, though each face still records its own
        // material ID.
        int32_t subIndex = walkMesh ? 0 : material;
        SubMesh& subMesh = *subMeshes.Get(subIndex);

        Point3 p[3], q[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = mesh.verts[hostFace.v[c]] * objectTransform;
            q[c] = mesh.verts[hostFace.v[c]] * nodeRelativeTransform;
        }
        auto* face = new CompiledFace;
        face->sourceIndex = f;
        face->chunk = chunk;
        face->materialId = material;
        face->smoothingGroups = hostFace.smGroup;
        // The sign follows the corner order: (0,0,0), (1,0,0), (0,1,0) gives (-1,0,0) ^ (-1,1,0) =
        // (0,0,-1), so the normal points to the side from which the corners run clockwise.
        face->normal = ((p[0] - p[1]) ^ (p[2] - p[1])).Normalize();
        face->localNormal = ((q[0] - q[1]) ^ (q[2] - q[1])).Normalize();

        float w = 1.0f;
        const UVVert* uv = textured ? mesh.mapVerts(1) : nullptr;
        const TVFace* uvFace = textured ? &mesh.mapFaces(1)[f] : nullptr;
        if (tangents) {
            UVVert t0 = uv[uvFace->t[0]], t1 = uv[uvFace->t[1]], t2 = uv[uvFace->t[2]];
            // Both edges start at corner 1, like those of the normal. With points (0,0,0),
            // (1,0,0), (0,1,0) and texture coordinates equal to x and y, dv01 is 0, dv21 is 1, and
            // du01 and du21 are -1. The tangent is then (-1,0,0) and the binormal (1,0,0) +
            // (-1,1,0) = (0,1,0).
            float dv01 = t0.y - t1.y, dv21 = t2.y - t1.y;
            float du01 = t0.x - t1.x, du21 = t2.x - t1.x;
            auto frame = [&](const Point3* x, Point3& tangent, Point3& binormal) {
                tangent = ((x[0] - x[1]) * dv21 - (x[2] - x[1]) * dv01).Normalize();
                binormal = ((x[0] - x[1]) * du21 - (x[2] - x[1]) * du01).Normalize();
            };
            frame(p, face->tangent, face->binormal);
            frame(q, face->localTangent, face->localBinormal);
            // w records which way the mapping turns. In the example above, binormal ^ tangent is
            // (0,0,1) against a normal of (0,0,-1), so w is -1 and the binormal stays. With u
            // mirrored the product agrees with the normal, so the binormal is turned round and w
            // stays 1. The local binormal follows the same decision to keep both sets in step.
            if (DotProd(face->normal, face->binormal ^ face->tangent) < 0) {
                w = -1.0f;
            } else {
                face->binormal = -face->binormal;
                face->localBinormal = -face->localBinormal;
            }
        }

        for (int c = 0; c < 3; ++c) {
            // Weighting by the angle keeps a vertex normal from depending on how a flat area is
            // cut into triangles: two corners of 45 degrees count as much as one of 90. A corner
            // with a collapsed edge gets 0 and adds nothing.
            float angle = CornerAngle(p[c], p[(c + 1) % 3], p[(c + 2) % 3]);
            CornerData corner;
            corner.normal = face->normal * angle;
            corner.tangent = face->tangent * angle;
            corner.binormal = face->binormal * angle;
            corner.localNormal = face->localNormal * angle;
            corner.localTangent = face->localTangent * angle;
            corner.localBinormal = face->localBinormal * angle;
            // A non-zero walkSwitch puts all corners into one group, so every vertex is smoothed
            // over all its faces.
            corner.smoothingGroups = walkSwitch ? 1u : hostFace.smGroup;
            corner.u = textured ? uv[uvFace->t[c]].x : kNoTextureCoordinate;
            // The sign of v is turned here, so 0.25 is stored as -0.25; the weld test compares the
            // turned values.
            corner.v = textured ? -uv[uvFace->t[c]].y : kNoTextureCoordinate;
            corner.w = w;
            corner.chunk = chunk;
            if (walkMesh && coloured) {
                const Point3& colour = mesh.mapVerts(0)[mesh.mapFaces(0)[f].t[c]];
                // Set for pure green after truncation: green must give exactly 255, so 0.99, which
                // gives 252, does not count, while a red of 0.003 still gives 0 and passes.
                corner.flag = ColourByte(colour.x) == 0 && ColourByte(colour.y) == 255 &&
                              ColourByte(colour.z) == 0;
            }
            // Stores a pointer, because the final index is not known until later faces have
            // finished adding variants.
            face->cornerVertices[c] =
                AddCorner(subMesh, static_cast<int32_t>(hostFace.v[c]), corner);
        }
        // The group exists already, since BuildSubMeshes created it from the same ChunkOfFace
        // result.
        subMesh.faceGroups.Get(walkMesh ? 0 : static_cast<int32_t>(chunk))->Add(face);
        ++subMesh.faceCount;
    }
}

void AutoMesh::CompileIndices() {
    for (int32_t s = 0; s < subMeshes.GetCount(); ++s) {
        SubMesh& subMesh = *subMeshes.Get(s);
        // Numbering starts again at 0 in each sub-mesh and runs along each chain before the next
        // source vertex. If vertex 0 has two variants, vertex 1 is unused and vertex 2 has one,
        // they get 0 and 1, nothing, and 2.
        uint32_t next = 0;
        for (int32_t v = 0; v < subMesh.vertices.GetCount(); ++v) {
            for (CompiledVertex* variant = subMesh.vertices.Get(v); variant && variant->used;
                 variant = variant->next) {
                // Until now the vectors were sums of angle-weighted face vectors; after this they
                // have unit length and nothing more may be added to them.
                variant->normal = variant->normal.Normalize();
                variant->tangent = variant->tangent.Normalize();
                variant->binormal = variant->binormal.Normalize();
                variant->localNormal = variant->localNormal.Normalize();
                variant->localTangent = variant->localTangent.Normalize();
                variant->localBinormal = variant->localBinormal.Normalize();
                variant->compiledIndex = next++;
            }
        }
        subMesh.compiledCount = static_cast<int32_t>(next);
        // Face corners are 16-bit indices.
        if (next > static_cast<uint32_t>(kDrovMaxVertexRecords))
            Fail(Drov_Format("Sub-mesh %d has %u vertex records; at most %d fit 16-bit face "
                             "indices",
                             s, next, kDrovMaxVertexRecords)
                     .c_str(),
                 800);
        for (int32_t g = 0; g < subMesh.faceGroups.GetCount(); ++g) {
            jdeadlylist<CompiledFace>& group = *subMesh.faceGroups.Get(g);
            for (int32_t f = 0; f < group.GetCount(); ++f) {
                CompiledFace* face = group.Get(f);
                // Runs after the count check, so no corner is given an index that does not fit.
                for (int c = 0; c < 3; ++c)
                    face->corners[c] = face->cornerVertices[c]->compiledIndex;
            }
        }
    }
}

// Can return null, for a node without a material as well as through the sub-material lookup, so
// the getters below test the result.
Mtl* AutoMesh::MaterialOfSubMesh(int32_t subMesh) const {
    Mtl* material = node->GetMtl();
    if (material && material->IsMultiMtl())
        return material->GetSubMtl(subMesh);
    return material;
}

std::string AutoMesh::GetMapName(int32_t subMesh, int mapType) const {
    // Shader-material bitmap parameters of the colour, glow, tint and normal maps.
    int shaderParameter;
    // Shader materials number their bitmaps differently from standard ones: here the normal map is
    // parameter 6, while a standard material takes mapType itself as its slot. An unknown mapType
    // throws before any material is looked at.
    switch (mapType) {
    case kDrovMapColour:
        shaderParameter = 0;
        break;
    case kDrovMapNormal:
        shaderParameter = 6;
        break;
    case kDrovMapTint:
        shaderParameter = 3;
        break;
    case kDrovMapGlow:
        shaderParameter = 1;
        break;
    default:
        throw DrovikException("Bad map type", "AutoMesh::GetMapName", kSource, 1184, node);
    }
    try {
        Mtl* material = MaterialOfSubMesh(subMesh);
        if (!material)
            return "";
        if (material->ClassID() == Class_ID(DMTL_CLASS_ID, 0)) {
            Texmap* map = material->GetSubTexmap(mapType);
            // A map that is not a plain bitmap has no file to name, so it counts as no map.
            if (!map || !(map->ClassID() == Class_ID(BMTEX_CLASS_ID, 0)))
                return "";
            return FileBaseName(static_cast<BitmapTex*>(map)->GetMapName());
        }
        auto* manager =
            static_cast<IShaderMtlManager*>(material->GetInterface(SHADER_MTL_MANAGER_INTERFACE));
        if (!manager || shaderParameter >= manager->NumBitmapParams())
            return "";
        const char* bitmap = manager->GetBitmapName(shaderParameter);
        return bitmap ? FileBaseName(bitmap) : "";
    } catch (const DrovikException&) {
        // Passed on unchanged so that its own message survives; other exceptions are replaced
        // below by one that names the node.
        throw;
    } catch (...) {
        throw DrovikException(" wierd exception in GetMap", "AutoMesh::GetMapName", kSource, 1271,
                              node);
    }
}

Point3 AutoMesh::GetDiffuse(int32_t subMesh) const {
    Mtl* material = MaterialOfSubMesh(subMesh);
    // White stands in when there is no material.
    return material ? Point3(material->GetDiffuse()) : Point3(1.0f, 1.0f, 1.0f);
}

Point3 AutoMesh::GetSpecular(int32_t subMesh) const {
    Mtl* material = MaterialOfSubMesh(subMesh);
    return material ? Point3(material->GetSpecular()) : Point3(1.0f, 1.0f, 1.0f);
}

float AutoMesh::GetSpecularLevel(int32_t subMesh) const {
    Mtl* material = MaterialOfSubMesh(subMesh);
    return material ? material->GetShinStr() : 1.0f;
}

float AutoMesh::GetGlossiness(int32_t subMesh) const {
    Mtl* material = MaterialOfSubMesh(subMesh);
    // Scaled to percent, so 0.25 becomes 25; the fallback without a material is 1 and is not
    // scaled.
    return material ? material->GetShininess() * 100.0f : 1.0f;
}

void AutoMesh::Print(FILE* stream) const {
    std::fprintf(stream, "Name:  %s (%s)\n", node->GetName(), type.c_str());
    if (skin)
        std::fprintf(stream, "Skeleton Name:  %s\n", GetSkeletonName().c_str());
    // Only sub-meshes with geometry are counted, but the lines below print their original index,
    // so the numbers may skip.
    int shown = 0;
    for (int32_t s = 0; s < subMeshes.GetCount(); ++s)
        shown += subMeshes.Get(s)->HasGeometry() ? 1 : 0;
    std::fprintf(stream, "Sub-meshes (%d) - \n", shown);
    for (int32_t s = 0; s < subMeshes.GetCount(); ++s) {
        if (subMeshes.Get(s)->HasGeometry())
            std::fprintf(stream, "     %d:  %s\n", s, subMeshes.Get(s)->name.c_str());
    }
    struct FlagLine {
        bool (*getter)(INode*);
        const char* text;
    };
    // The getters take the node, so every printed sub-mesh shows the same flag lines.
    static const FlagLine kFlagLines[] = {
        {GetRHUNTrans, "     Flag: Alpha Test Flag Set\n"},
        {GetRHUNAlpha, "     Flag: Alpha Blend Flag Set\n"},
        {GetRHUNAdditive, "     Flag: Additive Blend Flag Set\n"},
        {GetRHUNGlow, "     Flag: Glow Flag Set\n"},
        {GetRHUNHead, "     Flag: Cutscene Flag Set\n"},
        {GetRHUNEnvironmentMapped, "     Flag: Environment Map Flag Set\n"},
        {GetRHUNNoCastShadow, "     Flag: Cast No Shadows Flag Set\n"},
        {GetRHUNProjectedTexture, "     Flag: Force Projected Texture (Tiles) Flag Set\n"},
    };
    for (int32_t s = 0; s < subMeshes.GetCount(); ++s) {
        const SubMesh& subMesh = *subMeshes.Get(s);
        if (!subMesh.HasGeometry())
            continue;
        std::fprintf(stream, "  Sub-mesh (%d) Name:  %s\n", s, subMesh.name.c_str());
        std::fprintf(stream, "     Color Map Name: %s\n", GetMapName(s, kDrovMapColour).c_str());
        std::fprintf(stream, "     Normal Map Name: %s\n", GetMapName(s, kDrovMapNormal).c_str());
        std::fprintf(stream, "     Tint Map Name: %s\n", GetMapName(s, kDrovMapTint).c_str());
        std::fprintf(stream, "\t  Glow Map Name: %s\n", GetMapName(s, kDrovMapGlow).c_str());
        Point3 diffuse = GetDiffuse(s), specular = GetSpecular(s);
        std::fprintf(stream, "     Diffuse: R:%f G:%f B:%f\n", diffuse.x, diffuse.y, diffuse.z);
        std::fprintf(stream, "     Specular Value:%f Power:%f R:%f G:%f B:%f\n",
                     GetSpecularLevel(s), GetGlossiness(s), specular.x, specular.y, specular.z);
        for (const FlagLine& line : kFlagLines) {
            if (line.getter(node))
                std::fprintf(stream, "%s", line.text);
        }
        std::fprintf(stream, "     Vertex list (%d):\n", subMesh.vertices.GetCount());
        for (int32_t v = 0; v < subMesh.vertices.GetCount(); ++v) {
            // Worked out once per source vertex, as all variants share the position; 250 units
            // print as 2.50.
            Point3 position = GetSourceVertex(v) * objectTransform * 0.01f;
            for (const CompiledVertex* variant = subMesh.vertices.Get(v); variant && variant->used;
                 variant = variant->next) {
                std::fprintf(stream, "         %d:   %0.2f, %0.2f, %0.2f\n", variant->compiledIndex,
                             position.x, position.y, position.z);
                std::fprintf(stream, "           N: %0.2f, %0.2f, %0.2f\n", variant->normal.x,
                             variant->normal.y, variant->normal.z);
                std::fprintf(stream, "           T: %0.2f, %0.2f, %0.2f\n", variant->tangent.x,
                             variant->tangent.y, variant->tangent.z);
                std::fprintf(stream, "           B: %0.2f, %0.2f, %0.2f\n", variant->binormal.x,
                             variant->binormal.y, variant->binormal.z);
                if (skin) {
                    for (int b = 0; b < 4; ++b)
                        std::fprintf(stream, "            bone: %d   weight: %0.2f\n",
                                     variant->boneIndices[b], variant->weights[b]);
                }
                std::fprintf(stream, "           UVW: %0.2f, %0.2f, %0.2f\n", variant->u,
                             variant->v, variant->w);
            }
        }
        std::fprintf(stream, "     Face list:\n");
        // Numbers the faces across all groups of the sub-mesh, so it is not the source face index.
        int running = 0;
        for (int32_t g = 0; g < subMesh.faceGroups.GetCount(); ++g) {
            const jdeadlylist<CompiledFace>& group = *subMesh.faceGroups.Get(g);
            for (int32_t f = 0; f < group.GetCount(); ++f) {
                const CompiledFace* face = group.Get(f);
                std::fprintf(stream, "         %d: %d %d %d, %d\n", running++, face->corners[0],
                             face->corners[1], face->corners[2], face->chunk);
            }
        }
    }
}
