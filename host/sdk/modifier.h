// Modifiers and the skinning systems: the Skin modifier with its skin interface, the
// Physique modifier with its export interface, and the command-protocol skin modifier.
#pragma once

#include "host/sdk/animatable.h"
#include "host/sdk/geometry.h"

#include <memory>
#include <vector>

class INode;

// Data a modifier keeps per application (in its ModContext).
class LocalModData {
public:
    virtual ~LocalModData() = default;
};

class Modifier : public ReferenceTarget {
public:
    explicit Modifier(Class_ID cid, const char* name = "Modifier");
    const MSTR& GetName() const { return name_; }
    void SetName(const char* name) { name_ = name; }

private:
    MSTR name_;
};

// A modifier of a class the host does not know: carries only its class and parameters.
class GenericModifier : public Modifier {
public:
    using Modifier::Modifier;
};

// ---------------------------------------------------------------------------------------
// Skin

class ISkinContextData {
public:
    virtual ~ISkinContextData() = default;
    virtual int GetNumPoints() = 0;
    virtual int GetNumAssignedBones(int pointIndex) = 0;
    // Index into the skin's bone list; may be out of range in damaged scenes.
    virtual int GetAssignedBone(int pointIndex, int boneIndex) = 0;
    virtual float GetBoneWeight(int pointIndex, int boneIndex) = 0;
};

class ISkin {
public:
    virtual ~ISkin() = default;
    virtual int GetNumBones() = 0;
    virtual INode* GetBone(int index) = 0;
    // The per-node data of the skin on this node; null when the skin is not on it.
    virtual ISkinContextData* GetContextInterface(INode* node) = 0;
    // World transform of a bone, or of the skinned node, at the time the skin was bound.
    virtual int GetBoneInitTM(INode* bone, Matrix3& tm, bool isObjectTM = false) = 0;
    virtual int GetSkinInitTM(INode* node, Matrix3& tm, bool isObjectTM = false) = 0;
};

struct SkinWeight {
    int bone = 0; // index into the modifier's bone list
    float weight = 0.0f;
    bool operator==(const SkinWeight&) const = default;
};

// The Skin modifier's data for one node (the local data of its ModContext): one weight
// list per mesh vertex.
class SkinPointData : public LocalModData {
public:
    INode* node = nullptr;
    std::vector<std::vector<SkinWeight>> points;
    Matrix3 skinInitTM;
};

// The Skin modifier (class (0x95C723, 0x15666)). Answers I_SKIN unless the scene turned
// the interface off, in which case readers take the bone list below and the per-point
// tables of the node's SkinPointData.
class SkinModifier : public Modifier, public ISkin {
public:
    SkinModifier();
    ~SkinModifier() override;

    void* GetInterface(ULONG id) override;
    using Modifier::GetInterface;
    int NumRefs() override { return int(bones.size()); }
    ReferenceTarget* GetReference(int i) override;

    int GetNumBones() override { return int(bones.size()); }
    INode* GetBone(int index) override;
    ISkinContextData* GetContextInterface(INode* node) override;
    int GetBoneInitTM(INode* bone, Matrix3& tm, bool isObjectTM = false) override;
    int GetSkinInitTM(INode* node, Matrix3& tm, bool isObjectTM = false) override;

    // Adds a bone with its bind-time world transform; returns its index.
    int AddBone(INode* bone, const Matrix3& initTM);
    // Records the data of one node (owned by the node's ModContext).
    void AttachPointData(SkinPointData* data);
    SkinPointData* GetPointData(INode* node) const;

    std::vector<INode*> bones;
    std::vector<Matrix3> boneInitTMs;
    bool interfaceOffered = true;

private:
    class Context;
    std::vector<SkinPointData*> data_;
    std::vector<std::unique_ptr<Context>> contexts_;
};

// ---------------------------------------------------------------------------------------
// Physique

// Vertex types; the blended bit marks a vertex with several weighted nodes.
constexpr int RIGID_TYPE = 1;
constexpr int DEFORMABLE_TYPE = 2;
constexpr int BLENDED_TYPE = 4;
constexpr int FLOATING_TYPE = 8;
constexpr int RIGID_NON_BLENDED_TYPE = RIGID_TYPE;
constexpr int RIGID_BLENDED_TYPE = RIGID_TYPE | BLENDED_TYPE;

class IPhyVertexExport {
public:
    virtual ~IPhyVertexExport() = default;
    virtual int GetVertexType() = 0;
};

class IPhyRigidVertex : public IPhyVertexExport {
public:
    virtual INode* GetNode() = 0;
};

class IPhyBlendedRigidVertex : public IPhyVertexExport {
public:
    virtual int GetNumberNodes() = 0;
    virtual INode* GetNode(int i) = 0;
    virtual float GetWeight(int i) = 0;
};

class IPhyContextExport {
public:
    virtual ~IPhyContextExport() = default;
    virtual int NumberVertices() = 0;
    // With rigid conversion every vertex reports rigid types; with blending allowed a
    // vertex of several nodes reports RIGID_BLENDED_TYPE, else only its heaviest node.
    virtual void ConvertToRigid(BOOL on) = 0;
    virtual void AllowBlending(BOOL on) = 0;
    // A vertex interface, valid until released; null for a vertex out of range.
    virtual IPhyVertexExport* GetVertexInterface(int i) = 0;
    virtual void ReleaseVertexInterface(IPhyVertexExport* v) = 0;
};

class IPhysiqueExport {
public:
    virtual ~IPhysiqueExport() = default;
    virtual int Version() = 0;
    virtual IPhyContextExport* GetContextInterface(INode* node) = 0;
    virtual void ReleaseContextInterface(IPhyContextExport* context) = 0;
    virtual int GetInitNodeTM(INode* node, Matrix3& tm) = 0;
};

// Physique's data for one node: per vertex, the weighted bone nodes.
class PhysiquePointData : public LocalModData {
public:
    struct Link {
        INode* node = nullptr;
        float weight = 0.0f;
    };
    INode* node = nullptr;
    std::vector<std::vector<Link>> points;
};

// The Physique modifier (class (0x100, 0)). Its references are its bones.
class PhysiqueModifier : public Modifier {
public:
    PhysiqueModifier();
    ~PhysiqueModifier() override;
    void* GetInterface(ULONG id) override;
    void ReleaseInterface(ULONG id, void* i) override;
    using Modifier::GetInterface;
    int NumRefs() override { return int(bones.size()); }
    ReferenceTarget* GetReference(int i) override;
    void AttachPointData(PhysiquePointData* data) { data_.push_back(data); }
    PhysiquePointData* GetPointData(INode* node) const;
    // Interfaces and contexts handed out and not yet released (for leak checks).
    int OutstandingInterfaces() const { return outstanding_; }

    std::vector<INode*> bones;
    std::vector<Matrix3> boneInitTMs;

private:
    class Export;
    friend class Export;
    std::vector<PhysiquePointData*> data_;
    int outstanding_ = 0;
};

// ---------------------------------------------------------------------------------------
// Command-protocol skin modifier (class (0x37E26E45, 0x543B6B2A)): answers Execute
// requests.

constexpr int COMMAND_SKIN_BONE_COUNT = 0x100FE;   // no argument; returns the bone count
constexpr int COMMAND_SKIN_POINT_COUNT = 0x100FF;  // no argument; returns the point count
constexpr int COMMAND_SKIN_WEIGHT_TABLE = 0x10100; // 2 words; word 0 receives the table
constexpr int COMMAND_SKIN_BONE = 0x10101;         // 340-byte block: word 1 the bone index,
                                                   // the node pointer lands at byte 264
constexpr int COMMAND_SKIN_BONE_BLOCK_SIZE = 340;
constexpr int COMMAND_SKIN_BONE_NODE_OFFSET = 264;

class CommandSkinModifier : public Modifier {
public:
    CommandSkinModifier();
    int Execute(int command, void* argument) override;
    int NumRefs() override { return int(bones.size()); }
    ReferenceTarget* GetReference(int i) override;
    // Sets the number of points and clears the weights.
    void SetPointCount(int count);
    int PointCount() const { return pointCount_; }
    float GetWeight(int point, int bone) const;
    void SetWeight(int point, int bone, float w);

    std::vector<INode*> bones;

private:
    void Reshape();
    int pointCount_ = 0;
    // Element 0 the point count, 1 the bone count, then point-major weights.
    std::vector<float> table_;
};
