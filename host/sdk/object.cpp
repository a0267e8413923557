/*
 * Evaluates scene objects and converts them to triangle meshes. Evaluation yields the object
 * itself, except that a derived object passes the call down to its base. Patches and spheres
 * answer a request for the triangle class with a new object, one copying its tessellation and the
 * other generating a mesh from its parameters at the given time, and leave other classes to the
 * base conversion. Cameras and lights fill a state struct from constant values overlaid with key
 * tracks.
 */
#include "host/sdk/object.h"

#include "host/sdk/modifier.h"
#include "host/sdk/param_block.h"

#include <algorithm>
#include <cmath>
#include <numbers>

Object::Object(SClass_ID sid, Class_ID cid) : ReferenceTarget(sid, cid) {}

ObjectState Object::Eval(TimeValue) {
    return ObjectState(this);
}

int Object::CanConvertToType(Class_ID cid) {
    return cid == ClassID();
}

// Success returns this very object, so a caller must compare pointers before deleting the result.
// The second class test keeps a subclass that widens CanConvertToType from getting itself back as
// the wrong class.
Object* Object::ConvertToType(TimeValue, Class_ID cid) {
    return CanConvertToType(cid) && cid == ClassID() ? this : nullptr;
}

TriObject::TriObject() : GeomObject(Class_ID(TRIOBJ_CLASS_ID, 0)) {}

TriObject* CreateNewTriObject() {
    return new TriObject();
}

PatchObject::PatchObject() : GeomObject(Class_ID(PATCHOBJ_CLASS_ID, 0)) {}

int PatchObject::CanConvertToType(Class_ID cid) {
    return cid == ClassID() || cid == TriObjectClassID();
}

Object* PatchObject::ConvertToType(TimeValue t, Class_ID cid) {
    if (cid == TriObjectClassID()) {
        TriObject* tri = CreateNewTriObject();
        // The mesh is copied, so edits to the result do not reach the patch.
        tri->mesh = tessellation;
        return tri;
    }
    return Object::ConvertToType(t, cid);
}

SplineShape::SplineShape() : Object(SHAPE_CLASS_ID, Class_ID(SPLINESHAPE_CLASS_ID, 0)) {}

SphereObject::SphereObject(float radius, int segments) : GeomObject(Class_ID(SPHERE_CLASS_ID, 0)) {
    IParamBlock2* pb = AddParamBlock("Sphere Parameters");
    pb->AddParam(SPHERE_RADIUS, "Radius", TYPE_WORLD);
    pb->AddParam(SPHERE_SEGMENTS, "Segments", TYPE_INT);
    pb->SetValue(SPHERE_RADIUS, 0, radius);
    pb->SetValue(SPHERE_SEGMENTS, 0, segments);
}

float SphereObject::GetRadius(TimeValue t) const {
    return GetParamBlock(0)->GetFloat(SPHERE_RADIUS, t);
}

int SphereObject::CanConvertToType(Class_ID cid) {
    return cid == ClassID() || cid == TriObjectClassID();
}

// A latitude-longitude sphere: poles plus (segments / 2 - 1) rings of `segments` vertices.
static void BuildSphereMesh(Mesh& mesh, float radius, int segments) {
    // With 16 segments there are 8 bands and 7 rings, giving 2 + 7 * 16 = 114 vertices and 16 + 6
    // * 32 + 16 = 224 faces.
    int around = std::clamp(segments, kSphereMinSegments, kSphereMaxSegments);
    int rings = std::max(around / 2, 2);
    int ringVerts = rings - 1;
    mesh.setNumVerts(2 + ringVerts * around);
    mesh.setVert(0, Point3(0.0f, 0.0f, radius));
    for (int r = 0; r < ringVerts; ++r) {
        // Starting at r + 1 keeps the rings off the poles; with 8 bands the first lies at pi / 8.
        double phi = std::numbers::pi * double(r + 1) / double(rings);
        for (int a = 0; a < around; ++a) {
            double theta = 2.0 * std::numbers::pi * double(a) / double(around);
            mesh.setVert(1 + r * around + a,
                         Point3(radius * std::sin(phi) * std::cos(theta),
                                radius * std::sin(phi) * std::sin(theta), radius * std::cos(phi)));
        }
    }
    int south = 1 + ringVerts * around;
    mesh.setVert(south, Point3(0.0f, 0.0f, -radius));
    std::vector<Face> faces;
    auto add = [&](int a, int b, int c) {
        Face f;
        f.setVerts(DWORD(a), DWORD(b), DWORD(c));
        // One shared smoothing group lets corner normals blend across the whole sphere.
        f.setSmGroup(1);
        faces.push_back(f);
    };
    // The modulo closes the seam: with 16 around, column 16 maps back to column 0.
    auto ring = [&](int r, int a) { return 1 + r * around + (a % around); };
    for (int a = 0; a < around; ++a)
        add(0, ring(0, a), ring(0, a + 1));
    for (int r = 0; r + 1 < ringVerts; ++r)
        for (int a = 0; a < around; ++a) {
            add(ring(r, a), ring(r + 1, a), ring(r + 1, a + 1));
            add(ring(r, a), ring(r + 1, a + 1), ring(r, a + 1));
        }
    // The ring corners run backwards compared with the north cap, so these faces also wind
    // counter-clockwise seen from outside.
    for (int a = 0; a < around; ++a)
        add(south, ring(ringVerts - 1, a + 1), ring(ringVerts - 1, a));
    // Sizing through setNumFaces keeps the faces of supported map channels in step.
    mesh.setNumFaces(int(faces.size()));
    for (std::size_t i = 0; i < faces.size(); ++i)
        mesh.faces[i] = faces[i];
}

Object* SphereObject::ConvertToType(TimeValue t, Class_ID cid) {
    if (cid == TriObjectClassID()) {
        TriObject* tri = CreateNewTriObject();
        BuildSphereMesh(tri->mesh, GetRadius(t), GetParamBlock(0)->GetInt(SPHERE_SEGMENTS, t));
        return tri;
    }
    return Object::ConvertToType(t, cid);
}

HelperObject::HelperObject(Class_ID cid) : Object(HELPER_CLASS_ID, cid) {}

TargetObject::TargetObject() : GeomObject(Class_ID(TARGET_CLASS_ID, 0)) {}

GenCamera::GenCamera(ULONG classA) : Object(CAMERA_CLASS_ID, Class_ID(classA, 0)) {}

int GenCamera::EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) const {
    valid = FOREVER;
    if (!cs)
        return 0;
    *cs = state;
    cs->fov = fov.Value(t);
    cs->tdist = tdist.Value(t);
    return 1;
}

GenLight::GenLight(ULONG classA) : Object(LIGHT_CLASS_ID, Class_ID(classA, 0)) {
    // Type reads the class ID, which the Object constructor has already set.
    base.type = Type();
}

int GenLight::Type() const {
    switch (ClassID().PartA()) {
    case SPOT_LIGHT_CLASS_ID:
    case FSPOT_LIGHT_CLASS_ID:
        return SPOT_LGT;
    case DIR_LIGHT_CLASS_ID:
    case TDIR_LIGHT_CLASS_ID:
        return DIRECT_LGT;
    default:
        return OMNI_LGT;
    }
}

float GenLight::GetAtten(TimeValue, int which) const {
    switch (which) {
    case ATTEN1_START:
        return base.nearAttenStart;
    case ATTEN1_END:
        return base.nearAttenEnd;
    case ATTEN_START:
        return base.attenStart;
    default:
        return base.attenEnd;
    }
}

int GenLight::EvalLightState(TimeValue t, Interval& valid, LightState* ls) const {
    valid = FOREVER;
    if (!ls)
        return 0;
    *ls = base;
    // The type is derived again from the class, so a changed base.type has no effect here.
    ls->type = Type();
    ls->color = Color(color.Value(t));
    ls->intens = intensity.Value(t);
    return 1;
}

int GenLight::CanConvertToType(Class_ID cid) {
    return cid == ClassID();
}

ModContext::ModContext(LocalModData* data) : localData(data) {}

// Both pointers must be heap allocations owned by this context alone; modifiers holding the same
// local data must not use it afterwards.
ModContext::~ModContext() {
    delete localData;
    delete tm;
}

DerivedObject::DerivedObject(Object* base)
    : Object(GEN_DERIVOB_CLASS_ID, Class_ID(DERIVOB_CLASS_ID, 0)), base_(base) {}

// Only the contexts are owned; the base object and the modifiers are left alone.
DerivedObject::~DerivedObject() {
    for (ModContext* c : contexts_)
        delete c;
}

Modifier* DerivedObject::GetModifier(int i) const {
    if (i < 0 || i >= NumModifiers())
        return nullptr;
    return modifiers_[std::size_t(i)];
}

ModContext* DerivedObject::GetModContext(int i) const {
    if (i < 0 || i >= NumModifiers())
        return nullptr;
    return contexts_[std::size_t(i)];
}

// Both lists grow together, so index i names a modifier and its own context.
void DerivedObject::AddModifier(Modifier* mod, LocalModData* localData) {
    modifiers_.push_back(mod);
    contexts_.push_back(new ModContext(localData));
}

ObjectState DerivedObject::Eval(TimeValue t) {
    return base_ ? base_->Eval(t) : ObjectState();
}

// Recurses through nested derived objects to the bottom one; null if the chain ends without a
// base.
Object* DerivedObject::FindBaseObject() {
    return base_ ? base_->FindBaseObject() : nullptr;
}

// Reference 0 is the base and reference i is modifier i - 1, so two modifiers occupy references 1
// and 2.
ReferenceTarget* DerivedObject::GetReference(int i) {
    if (i == 0)
        return base_;
    return GetModifier(i - 1);
}
