// Triangle meshes: vertices, faces with smoothing groups and material identifiers, map
// channels (colour 0, texture 1 and up, alpha -2, illumination -1), face normals and
// specified (explicit) normals.
#pragma once

#include "host/sdk/geometry.h"
#include "host/sdk/max_types.h"

#include <memory>
#include <vector>

using MtlID = unsigned short;

// Hidden map channels below 0.
constexpr int MAP_SHADING = -1;
constexpr int MAP_ALPHA = -2;
constexpr int NUM_HIDDENMAPS = 2;
constexpr int MAX_MESHMAPS = 100;

class Face {
public:
    DWORD v[3] = {0, 0, 0};
    DWORD smGroup = 0;
    DWORD flags = 0;

    void setVerts(DWORD a, DWORD b, DWORD c) {
        v[0] = a;
        v[1] = b;
        v[2] = c;
    }
    DWORD getVert(int i) const { return v[i]; }
    MtlID getMatID() const { return matID_; }
    void setMatID(MtlID id) { matID_ = id; }
    DWORD getSmGroup() const { return smGroup; }
    void setSmGroup(DWORD s) { smGroup = s; }
    bool operator==(const Face&) const = default;

private:
    MtlID matID_ = 0;
};

// Corners of a face in a map channel: indices into the channel's map vertices.
class TVFace {
public:
    DWORD t[3] = {0, 0, 0};
    TVFace() = default;
    TVFace(DWORD a, DWORD b, DWORD c) : t{a, b, c} {}
    void setTVerts(DWORD a, DWORD b, DWORD c) {
        t[0] = a;
        t[1] = b;
        t[2] = c;
    }
    DWORD getTVert(int i) const { return t[i]; }
    bool operator==(const TVFace&) const = default;
};

struct MeshMap {
    bool used = false;
    std::vector<UVVert> tv;
    std::vector<TVFace> tf;
    bool operator==(const MeshMap&) const = default;
};

class Mesh;

class MeshNormalFace {
public:
    int GetNormalID(int corner) const { return id_[corner]; }
    void SetNormalID(int corner, int id) { id_[corner] = id; }
    bool GetSpecified(int corner) const { return specified_[corner]; }
    void SetSpecified(int corner, bool s) { specified_[corner] = s; }
    bool operator==(const MeshNormalFace&) const = default;

private:
    int id_[3] = {-1, -1, -1};
    bool specified_[3] = {false, false, false};
};

// Explicit normals of a mesh: a table of normals and, per face corner, the index of its
// normal. Corners whose normal is not specified get one from the smoothing groups when
// the normals are built.
class MeshNormalSpec {
public:
    int GetNumFaces() const { return int(faces_.size()); }
    void SetNumFaces(int n) { faces_.resize(std::size_t(n)); }
    int GetNumNormals() const { return int(normals_.size()); }
    void SetNumNormals(int n) { normals_.resize(std::size_t(n)); }
    Point3& Normal(int i) { return normals_[std::size_t(i)]; }
    const Point3& Normal(int i) const { return normals_[std::size_t(i)]; }
    MeshNormalFace& Face(int i) { return faces_[std::size_t(i)]; }
    const MeshNormalFace& Face(int i) const { return faces_[std::size_t(i)]; }
    // The normal of a face corner (zero when the corner has none).
    Point3 GetNormal(int face, int corner) const;
    // Gives the corner its own new normal, marked specified.
    void SetNormal(int face, int corner, const Point3& normal);
    // Fills every corner without a specified normal from the parent mesh's smoothing
    // groups (normalised); specified corners keep theirs.
    void BuildNormals();
    void SetParent(Mesh* mesh) { parent_ = mesh; }
    bool operator==(const MeshNormalSpec& o) const {
        return normals_ == o.normals_ && faces_ == o.faces_;
    }

private:
    std::vector<Point3> normals_;
    std::vector<MeshNormalFace> faces_;
    Mesh* parent_ = nullptr;
};

class Mesh {
public:
    Mesh();
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);
    ~Mesh();

    std::vector<Point3> verts;
    std::vector<Face> faces;

    int getNumVerts() const { return int(verts.size()); }
    int getNumFaces() const { return int(faces.size()); }
    // Resizing faces resizes the faces of every supported map channel with them.
    void setNumVerts(int n) { verts.resize(std::size_t(n)); }
    void setNumFaces(int n);
    Point3& getVert(int i) { return verts[std::size_t(i)]; }
    const Point3& getVert(int i) const { return verts[std::size_t(i)]; }
    void setVert(int i, const Point3& p) { verts[std::size_t(i)] = p; }

    // Map channels: 0 vertex colours, 1.. texture coordinates, -1 illumination, -2 alpha.
    // The map count is one more than the highest regular channel.
    int getNumMaps() const { return int(maps_.size()); }
    void setNumMaps(int n);
    BOOL mapSupport(int mp) const;
    // Turning support on gives the channel one map face per face.
    void setMapSupport(int mp, BOOL support = TRUE);
    int getNumMapVerts(int mp) const;
    void setNumMapVerts(int mp, int n);
    UVVert* mapVerts(int mp);
    const UVVert* mapVerts(int mp) const;
    TVFace* mapFaces(int mp);
    const TVFace* mapFaces(int mp) const;
    MeshMap& Map(int mp);
    const MeshMap& Map(int mp) const;

    // Shortcuts for channel 1 (texture) and channel 0 (vertex colours).
    int getNumTVerts() const { return mapSupport(1) ? getNumMapVerts(1) : 0; }
    UVVert* tVerts() { return mapVerts(1); }
    TVFace* tvFace() { return mapFaces(1); }
    int getNumVertCol() const { return mapSupport(0) ? getNumMapVerts(0) : 0; }
    VertColor* vertCol() { return mapVerts(0); }
    TVFace* vcFace() { return mapFaces(0); }

    // Computes the face normals and the smoothing-group normals of every corner.
    void buildNormals();
    // Unit normal of a face, (v1 - v0) x (v2 - v1) for counter-clockwise corners.
    // Valid after buildNormals.
    const Point3& getFaceNormal(int f) const { return faceNormals_[std::size_t(f)]; }
    // The shaded normal of a corner: the unit sum of the face normals of the faces around
    // the corner's vertex that share a smoothing group with the face, or the face normal
    // when the face has none. Valid after buildNormals.
    const Point3& getRenderNormal(int f, int corner) const {
        return cornerNormals_[std::size_t(f) * 3 + std::size_t(corner)];
    }
    bool normalsBuilt() const { return faceNormals_.size() == faces.size(); }
    // The face normal computed now, without building the tables.
    Point3 FaceNormal(int f, bool normalize = true) const;

    // Explicit normals; null when the mesh carries none.
    MeshNormalSpec* GetSpecifiedNormals() const { return normalSpec_.get(); }
    MeshNormalSpec* SpecifyNormals();
    void ClearSpecifiedNormals() { normalSpec_.reset(); }
    // The normal specification interface (MESH_NORMAL_SPEC_INTERFACE) or null.
    void* GetInterface(Interface_ID id) const;

    Box3 getBoundingBox(const Matrix3* tm = nullptr) const;
    // Structural equality of every channel (normal tables excluded).
    bool operator==(const Mesh& o) const;

private:
    std::vector<MeshMap> maps_;      // channels 0 .. getNumMaps() - 1
    MeshMap hidden_[NUM_HIDDENMAPS]; // -1, -2
    std::vector<Point3> faceNormals_;
    std::vector<Point3> cornerNormals_;
    std::unique_ptr<MeshNormalSpec> normalSpec_;
};
