// Scene objects: geometry (triangle, patch, sphere), shapes, cameras, lights, helpers,
// targets and derived objects carrying modifiers.
#pragma once

#include "host/sdk/animatable.h"
#include "host/sdk/geometry.h"
#include "host/sdk/key_track.h"
#include "host/sdk/mesh.h"
#include "host/sdk/param_block.h"

#include <vector>

class Object;
class Modifier;
class LocalModData;
class Texmap;

// What evaluating a node or object gives: the object at the end of its pipeline.
struct ObjectState {
    Object* obj = nullptr;
    ObjectState() = default;
    explicit ObjectState(Object* o) : obj(o) {}
};

class Object : public ReferenceTarget {
public:
    Object(SClass_ID sid, Class_ID cid);

    virtual ObjectState Eval(TimeValue t);
    // Conversion to another class: this object when it is of that class, a new object
    // that the caller deletes with DeleteThis otherwise, or null when it cannot convert.
    virtual int CanConvertToType(Class_ID cid);
    virtual Object* ConvertToType(TimeValue t, Class_ID cid);
    // The object at the bottom of a derived object's pipeline (this one otherwise).
    virtual Object* FindBaseObject() { return this; }
    virtual Box3 GetBoundingBox(TimeValue) { return Box3(); }
};

class GeomObject : public Object {
public:
    explicit GeomObject(Class_ID cid) : Object(GEOMOBJECT_CLASS_ID, cid) {}
};

// An editable triangle mesh (class (9, 0)).
class TriObject : public GeomObject {
public:
    TriObject();
    Mesh& GetMesh() { return mesh; }
    const Mesh& GetMesh() const { return mesh; }
    Box3 GetBoundingBox(TimeValue) override { return mesh.getBoundingBox(); }
    Mesh mesh;
};

inline Class_ID TriObjectClassID() {
    return Class_ID(TRIOBJ_CLASS_ID, 0);
}
TriObject* CreateNewTriObject();

// A patch surface, held as its tessellation; converts to a triangle object.
class PatchObject : public GeomObject {
public:
    PatchObject();
    int CanConvertToType(Class_ID cid) override;
    Object* ConvertToType(TimeValue t, Class_ID cid) override;
    Mesh tessellation;
};

struct Spline3D {
    std::vector<Point3> knots;
    bool closed = false;
    bool operator==(const Spline3D&) const = default;
};

// A spline shape (class (0xA, 0)): polylines through knots.
class SplineShape : public Object {
public:
    SplineShape();
    std::vector<Spline3D> splines;
};

// Parameters of a sphere's first parameter block.
constexpr ParamID SPHERE_RADIUS = 0;
constexpr ParamID SPHERE_SEGMENTS = 1;
// The segment counts the host's sphere takes, as a modelling host's sphere primitive does;
// other values are clamped when the sphere is built.
constexpr int kSphereMinSegments = 4;
constexpr int kSphereMaxSegments = 200;

// A procedural sphere (class (0x11, 0)): radius and segments in parameter block 0;
// converts to a triangle object.
class SphereObject : public GeomObject {
public:
    explicit SphereObject(float radius = 25.0f, int segments = 16);
    float GetRadius(TimeValue t = 0) const;
    int CanConvertToType(Class_ID cid) override;
    Object* ConvertToType(TimeValue t, Class_ID cid) override;
};

// A helper object of any helper class (dummy, point, bone, the exporter's marker...).
class HelperObject : public Object {
public:
    explicit HelperObject(Class_ID cid = Class_ID(DUMMY_CLASS_ID, 0));
};

// The target that a camera or light looks at (class (0x1020, 0), geometry super class).
class TargetObject : public GeomObject {
public:
    TargetObject();
};

// Geometry of any other class: the scene names the class, the object carries no data
// beyond its parameter blocks.
class GenericObject : public Object {
public:
    GenericObject(SClass_ID sid, Class_ID cid) : Object(sid, cid) {}
};

constexpr int CAM_HITHER_CLIP = 0;
constexpr int CAM_YON_CLIP = 1;
constexpr int ENV_NEAR_RANGE = 0;
constexpr int ENV_FAR_RANGE = 1;

struct CameraState {
    BOOL isOrtho = FALSE;
    float fov = 0.785398f; // horizontal, radians
    float tdist = 160.0f;
    float hither = 1.0f, yon = 1000.0f;
    float nearRange = 0.0f, farRange = 1000.0f;
    BOOL manualClip = FALSE;
};

// A camera: free (class 0x1001) or targeted (0x1002).
class GenCamera : public Object {
public:
    explicit GenCamera(ULONG classA = SIMPLE_CAM_CLASS_ID);
    BOOL IsOrtho() const { return state.isOrtho; }
    float GetFOV(TimeValue t) const { return fov.Value(t); }
    float GetTDist(TimeValue t) const { return tdist.Value(t); }
    float GetClipDist(TimeValue, int which) const {
        return which == CAM_HITHER_CLIP ? state.hither : state.yon;
    }
    float GetEnvRange(TimeValue, int which) const {
        return which == ENV_NEAR_RANGE ? state.nearRange : state.farRange;
    }
    int EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) const;

    CameraState state; // the constant values
    KeyTrack<float> fov{0.785398f};
    KeyTrack<float> tdist{160.0f};
};

// Light types of a light state.
constexpr int OMNI_LGT = 0;
constexpr int SPOT_LGT = 1;
constexpr int DIRECT_LGT = 2;
constexpr int AMBIENT_LGT = 3;
// Light cone shapes.
constexpr int CIRCLE_LIGHT = 0;
constexpr int RECT_LIGHT = 1;
// Attenuation ranges asked of GetAtten.
constexpr int ATTEN1_START = 0; // near start
constexpr int ATTEN1_END = 1;   // near end
constexpr int ATTEN_START = 2;  // far start
constexpr int ATTEN_END = 3;    // far end

struct LightState {
    int type = OMNI_LGT;
    Matrix3 tm;
    Color color{1, 1, 1};
    float intens = 1.0f;
    float hotsize = 43.0f, fallsize = 45.0f; // degrees
    BOOL useNearAtten = FALSE;
    float nearAttenStart = 0.0f, nearAttenEnd = 40.0f;
    BOOL useAtten = FALSE;
    float attenStart = 80.0f, attenEnd = 200.0f;
    int shape = CIRCLE_LIGHT;
    float aspect = 1.0f;
    BOOL overshoot = FALSE;
    BOOL shadow = FALSE;
    BOOL on = TRUE;
    BOOL affectDiffuse = TRUE;
    BOOL affectSpecular = TRUE;
    BOOL ambientOnly = FALSE;
    DWORD extra = 0;
};

// Light settings beyond the light state.
struct LightSettings {
    float tdist = 240.0f;
    BOOL coneDisplay = FALSE;
    int shadowMethod = 0; // 0 shadow map, 1 ray-traced
    float mapBias = 1.0f;
    int mapSize = 512;
    float rayBias = 0.2f;
    BOOL useGlobal = FALSE;
    int shadowType = 0;
    BOOL absMapBias = FALSE;
    BOOL projector = FALSE;
    BOOL include = FALSE; // the exclusion list is an inclusion list
};

// A light: omni (0x1011), spot (0x1012), directional (0x1013), targeted spot (0x1014) or
// targeted directional (0x1015). Colour and intensity may be animated.
class GenLight : public Object {
public:
    explicit GenLight(ULONG classA = OMNI_LIGHT_CLASS_ID);
    int Type() const; // OMNI_LGT, SPOT_LGT or DIRECT_LGT from the class
    BOOL GetUseLight() const { return base.on; }
    float GetHotspot(TimeValue) const { return base.hotsize; }
    float GetFallsize(TimeValue) const { return base.fallsize; }
    BOOL GetUseAttenNear() const { return base.useNearAtten; }
    BOOL GetUseAtten() const { return base.useAtten; }
    float GetAtten(TimeValue t, int which) const;
    float GetTDist(TimeValue) const { return settings.tdist; }
    BOOL GetConeDisplay() const { return settings.coneDisplay; }
    int GetShadowMethod() const { return settings.shadowMethod; }
    Point3 GetRGBColor(TimeValue t) const { return color.Value(t); }
    float GetIntensity(TimeValue t) const { return intensity.Value(t); }
    float GetAspect(TimeValue) const { return base.aspect; }
    float GetMapBias(TimeValue) const { return settings.mapBias; }
    int GetMapSize(TimeValue) const { return settings.mapSize; }
    float GetRayBias(TimeValue) const { return settings.rayBias; }
    BOOL GetUseGlobal() const { return settings.useGlobal; }
    BOOL GetShadow() const { return base.shadow; }
    int GetShadowType() const { return settings.shadowType; }
    BOOL GetAbsMapBias() const { return settings.absMapBias; }
    BOOL GetOvershoot() const { return base.overshoot; }
    BOOL GetProjector() const { return settings.projector; }
    Texmap* GetProjMap() const { return projMap; }
    BOOL Include() const { return settings.include; }
    int EvalLightState(TimeValue t, Interval& valid, LightState* ls) const;
    // A light converts to the omni class only when it is an omni light.
    int CanConvertToType(Class_ID cid) override;

    LightState base; // constant state values (type, colour and intensity come from below)
    LightSettings settings;
    KeyTrack<Point3> color{Point3(1.0f, 1.0f, 1.0f)};
    KeyTrack<float> intensity{1.0f};
    Texmap* projMap = nullptr;
};

class ModContext {
public:
    ModContext() = default;
    explicit ModContext(LocalModData* data);
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;
    ~ModContext();
    Matrix3* tm = nullptr;
    // Owned by the context.
    LocalModData* localData = nullptr;
};

// An object with a stack of modifiers over a base object. Modifiers do not change the
// geometry in this host: evaluation gives the base object.
class DerivedObject : public Object {
public:
    explicit DerivedObject(Object* base = nullptr);
    ~DerivedObject() override;
    Object* GetObjRef() const { return base_; }
    void ReferenceObject(Object* base) { base_ = base; }
    int NumModifiers() const { return int(modifiers_.size()); }
    Modifier* GetModifier(int i) const;
    ModContext* GetModContext(int i) const;
    // Appends a modifier with a new context owning `localData`.
    void AddModifier(Modifier* mod, LocalModData* localData = nullptr);
    ObjectState Eval(TimeValue t) override;
    Object* FindBaseObject() override;
    int NumRefs() override { return 1 + NumModifiers(); }
    ReferenceTarget* GetReference(int i) override;

private:
    Object* base_;
    std::vector<Modifier*> modifiers_;
    std::vector<ModContext*> contexts_;
};
