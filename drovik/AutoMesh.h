// The intermediate mesh of one tagged scene node: sub-meshes by material, and in each the
// compiled vertices (smoothed normal, tangent frame, texture coordinates, skin weights) and
// the faces grouped by chunk. Skinned nodes also read their reference skeleton, which fixes
// the bone numbering, and contribute the skeleton's collision spheres to a global list.
#pragma once

#include "drovik/jlist.h"

#include "host/sdk/geometry.h"
#include "host/sdk/max_types.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class INode;
class Object;
class TriObject;
class Mesh;
class ISkin;
class ISkinContextData;
class Mtl;

namespace kovalt2 {
class File;
struct skeleton;
} // namespace kovalt2

// One variant of one source vertex in one sub-mesh; owns the next variant of its chain.
struct CompiledVertex {
    CompiledVertex() = default;
    CompiledVertex(const CompiledVertex&) = delete;
    CompiledVertex& operator=(const CompiledVertex&) = delete;
    ~CompiledVertex() { delete next; }

    CompiledVertex* next = nullptr;
    bool used = false;
    Point3 normal, tangent, binormal;                // object-transform space
    Point3 localNormal, localTangent, localBinormal; // node-relative space
    uint32_t smoothingGroups = 0;
    float u = 0, v = 0, w = 1;
    uint32_t chunk = 0;
    uint32_t compiledIndex = 0;
    int32_t boneSlotCount = 0;
    float weights[4] = {};
    int32_t boneIndices[4] = {};
    uint8_t flag = 0;
};

struct CompiledFace {
    int32_t sourceIndex = 0;
    uint32_t corners[3] = {};
    uint32_t chunk = 0;
    int32_t materialId = 0;
    uint32_t smoothingGroups = 0;
    CompiledVertex* cornerVertices[3] = {};
    Point3 normal, tangent, binormal;
    Point3 localNormal, localTangent, localBinormal;
};

struct CollisionSphere {
    float radius = 0;
    int32_t boneIndex = 0;
};

// The object transform of node at time: the inverse of the transform before space warps when
// the one after them is the identity, else the host's object transform.
Matrix3 Drov_ObjectTransform(INode* node, TimeValue time);

// Map types of GetMapName.
enum DrovMapType : int {
    kDrovMapColour = 1,
    kDrovMapGlow = 5,
    kDrovMapTint = 7,
    kDrovMapNormal = 8,
};

// Sub-meshes with more vertex records than 16-bit face indices reach are refused.
constexpr int32_t kDrovMaxVertexRecords = 65536;

class AutoMesh {
public:
    struct SubMesh {
        std::string name;
        // One chain head per source vertex of the mesh.
        jdeadlylist<CompiledVertex> vertices;
        // The same heads by source vertex: faces reach their corners in any order.
        std::vector<CompiledVertex*> heads;
        // Group g holds the faces of chunk g.
        jdeadlylist<jdeadlylist<CompiledFace>> faceGroups;
        int32_t compiledCount = 0;
        int32_t faceCount = 0;

        bool HasGeometry() const { return compiledCount > 0 && faceCount > 0; }
    };

    AutoMesh(INode* node, int32_t walkSwitch, TimeValue time);
    AutoMesh(const AutoMesh&) = delete;
    AutoMesh& operator=(const AutoMesh&) = delete;
    ~AutoMesh();

    INode* GetNode() const;
    const std::string& GetType() const { return type; }
    bool IsWalk() const { return walkMesh; }
    bool IsSkinned() const { return skin != nullptr; }
    std::string GetSkeletonName() const;

    int32_t GetSubMeshCount() const { return subMeshes.GetCount(); }
    SubMesh* GetSubMesh(int32_t index) const { return subMeshes.Get(index); }
    // The source vertex i of the host mesh.
    Point3 GetSourceVertex(int32_t index) const;
    int32_t GetSourceVertexCount() const;

    const Matrix3& GetObjectTransform() const { return objectTransform; }
    const Matrix3& GetNodeRelativeTransform() const { return nodeRelativeTransform; }

    // Texture base name of one material slot; "" when there is none.
    std::string GetMapName(int32_t subMesh, int mapType) const;
    Point3 GetDiffuse(int32_t subMesh) const;
    Point3 GetSpecular(int32_t subMesh) const;
    float GetSpecularLevel(int32_t subMesh) const;
    float GetGlossiness(int32_t subMesh) const;

    // Bone numbering: render bones, then the ribcage, then face bones, then attachments.
    const std::vector<INode*>& GetRenderBones() const { return renderBones; }
    INode* GetRibcageBone() const { return ribcageBone; }
    const std::vector<INode*>& GetFaceBones() const { return faceBones; }
    const std::vector<INode*>& GetAttachmentBones() const { return attachmentBones; }

    void Print(FILE* stream) const;

    // The collision spheres of every skinned mesh of the current export.
    static jdeadlylist<CollisionSphere>& GetSphereList();
    // Where skeleton files are looked up first (the scene document's folder); "" for none.
    static void SetSkeletonSearchFolder(const std::string& folder);
    // The folder of the export's output, where skel.log goes when the current folder cannot
    // take it; "" for none.
    static void SetOutputFolder(const std::string& folder);

private:
    struct CornerData;
    struct WeightSet;

    void Fail(const char* message, int line) const;
    void FindTransforms(TimeValue time);
    void ConvertToMesh(TimeValue time);
    void FindSkin();
    void BuildBoneLists();
    void ClassifyBone(INode* bone, int32_t skeletonIndex);
    void CollectSphere(INode* bone, int32_t skeletonIndex);
    void WriteSkeletonLog() const;
    void BuildSubMeshes();
    void BuildVertexChains();
    WeightSet WeightsOf(int32_t vertex) const;
    WeightSet BodyWeights(int32_t vertex) const;
    WeightSet HeadWeights(int32_t vertex) const;
    void BuildFaces();
    void CompileIndices();
    uint32_t ChunkOfFace(int32_t face) const;
    int32_t MaterialOfFace(int32_t face) const;
    Mtl* MaterialOfSubMesh(int32_t subMesh) const;
    int32_t BoneNumber(INode* bone, bool& render, bool& facial, int32_t& faceIndex) const;
    CompiledVertex* AddCorner(SubMesh& subMesh, int32_t sourceVertex, const CornerData& corner);

    std::string type;
    int32_t walkSwitch = 0;
    bool walkMesh = false;
    bool ownsTriObject = false;
    INode* node = nullptr;
    Object* object = nullptr;
    Object* objectRef = nullptr;
    Object* derivedObject = nullptr;
    TriObject* triObject = nullptr;
    ISkin* skin = nullptr;
    ISkinContextData* skinContext = nullptr;
    INode* rootBone = nullptr;
    kovalt2::File* skeletonFile = nullptr;
    Matrix3 nodeRelativeTransform;
    Matrix3 objectTransform;
    Matrix3 inverseNodeTransform;
    std::vector<INode*> renderBones;
    INode* ribcageBone = nullptr;
    int32_t ribcageCount = 0;
    std::vector<INode*> faceBones;
    std::vector<INode*> attachmentBones;
    const kovalt2::skeleton* skeleton = nullptr;
    std::string skeletonFileName;
    jdeadlylist<SubMesh> subMeshes;
};
