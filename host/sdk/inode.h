// Scene nodes: hierarchy, name, selection, transforms, object, material, user properties.
#pragma once

#include "host/sdk/animatable.h"
#include "host/sdk/controller.h"
#include "host/sdk/geometry.h"
#include "host/sdk/object.h"

#include <memory>
#include <vector>

class Mtl;

class INode : public ReferenceTarget {
public:
    explicit INode(const char* name = "", bool isRoot = false);
    ~INode() override;

    const char* GetName() const { return name_.data(); }
    void SetName(const char* name) { name_ = name; }

    // Hierarchy.
    BOOL IsRootNode() const { return isRoot_; }
    INode* GetParentNode() const { return parent_; }
    int NumberOfChildren() const { return int(children_.size()); }
    INode* GetChildNode(int i) const;
    // Moves `child` under this node (last child). With keepTM the child's world transform
    // at time 0 is kept by changing its local transform; otherwise the local one is kept.
    void AttachChild(INode* child, int keepTM = 0);
    // Detaches this node from its parent (it is then under no node).
    void Detach();

    // Selection state.
    int Selected() const { return selected_ ? 1 : 0; }
    void SetSelected(bool on) { selected_ = on; }

    // Object and its evaluation at time t.
    Object* GetObjectRef() const { return object_; }
    void SetObjectRef(Object* obj) { object_ = obj; }
    ObjectState EvalWorldState(TimeValue t, BOOL evalHidden = TRUE) const;

    // Transforms at time t. Node transform = local (controller) * parent's node transform;
    // object transform = object offset * node transform. There are no space warps in
    // this host, so the transforms before and after them are the object transform.
    Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr) const;
    Matrix3 GetParentTM(TimeValue t) const;
    Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) const;
    Matrix3 GetObjTMBeforeWSM(TimeValue t, Interval* valid = nullptr) const;
    Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) const;
    // Sets the controller's constant values so that the node transform at t becomes tm.
    void SetNodeTM(TimeValue t, const Matrix3& tm);

    // The pivot offset of the object from the node.
    Point3 GetObjOffsetPos() const { return offsetPos_; }
    void SetObjOffsetPos(const Point3& p) { offsetPos_ = p; }
    Quat GetObjOffsetRot() const { return offsetRot_; }
    void SetObjOffsetRot(const Quat& q) { offsetRot_ = q; }
    Point3 GetObjOffsetScale() const { return offsetScale_; }
    void SetObjOffsetScale(const Point3& s) { offsetScale_ = s; }
    Matrix3 GetObjectOffsetTM() const;

    // The transform controller (null for the scene root).
    Control* GetTMController() const { return controller_.get(); }

    Mtl* GetMtl() const { return mtl_; }
    void SetMtl(Mtl* m) { mtl_ = m; }

    // Targets: a camera or light node looks at its target node.
    INode* GetTarget() const { return target_; }
    void SetTarget(INode* target);
    // For a target node: the node that looks at it (null when none).
    INode* GetLookatNode() const { return lookat_; }

    // User properties: free text of "key = value" lines. Keys compare case-insensitively;
    // the first line with the key counts.
    void GetUserPropBuffer(MSTR& buffer) const { buffer = userProps_; }
    void SetUserPropBuffer(const MSTR& buffer) { userProps_ = buffer; }
    BOOL UserPropExists(const MSTR& key) const;
    BOOL GetUserPropString(const MSTR& key, MSTR& value) const;
    BOOL GetUserPropInt(const MSTR& key, int& value) const;
    BOOL GetUserPropFloat(const MSTR& key, float& value) const;
    BOOL GetUserPropBool(const MSTR& key, BOOL& value) const;
    // Replaces the value of the key's line, or appends a line "key = value".
    void SetUserPropString(const MSTR& key, const MSTR& value);
    void SetUserPropInt(const MSTR& key, int value);
    void SetUserPropFloat(const MSTR& key, float value);
    void SetUserPropBool(const MSTR& key, BOOL value);

    int NumRefs() override { return 3; }
    ReferenceTarget* GetReference(int i) override;

private:
    MSTR name_;
    bool isRoot_;
    INode* parent_ = nullptr;
    std::vector<INode*> children_;
    bool selected_ = false;
    Object* object_ = nullptr;
    std::unique_ptr<Control> controller_;
    Mtl* mtl_ = nullptr;
    INode* target_ = nullptr;
    INode* lookat_ = nullptr;
    Point3 offsetPos_;
    Quat offsetRot_;
    Point3 offsetScale_{1.0f, 1.0f, 1.0f};
    MSTR userProps_;
};
