/*
 * Holds a triangle mesh with its map channels and works out its normals, both smoothed ones and an
 * optional table of explicit ones. buildNormals fills the face and corner tables from vertices,
 * faces and smoothing groups. MeshNormalSpec::BuildNormals then reads those tables through its
 * parent pointer to complete the corners that have no explicit normal. That back pointer has to be
 * aimed again whenever a spec moves to another mesh. Map does no range check, so mapSupport is the
 * test to make before it.
 */
#include "host/sdk/mesh.h"

#include <algorithm>
#include <cmath>

namespace {
// Float normalisation leaves the squared length within a few units of the last place of 1.
constexpr float kUnitTolerance = 1e-6f;
} // namespace

Point3 MeshNormalSpec::GetNormal(int face, int corner) const {
    if (face < 0 || face >= GetNumFaces())
        return {};
    // A corner never given a normal has index -1 and so ends in the zero return below. The corner
    // itself is not checked and must be 0 to 2.
    int id = faces_[std::size_t(face)].GetNormalID(corner);
    if (id < 0 || id >= GetNumNormals())
        return {};
    return normals_[std::size_t(id)];
}

void MeshNormalSpec::SetNormal(int face, int corner, const Point3& normal) {
    if (face < 0 || face >= GetNumFaces())
        return;
    // Appends instead of overwriting the old entry, because other corners may refer to the same
    // index.
    normals_.push_back(normal);
    MeshNormalFace& f = faces_[std::size_t(face)];
    f.SetNormalID(corner, int(normals_.size()) - 1);
    f.SetSpecified(corner, true);
}

void MeshNormalSpec::BuildNormals() {
    if (!parent_)
        return;
    Mesh& mesh = *parent_;
    // normalsBuilt compares only table sizes, so after moving vertices call buildNormals before
    // this method.
    if (!mesh.normalsBuilt())
        mesh.buildNormals();
    // The spec and the mesh are resized separately, so only faces present in both are visited.
    int faceCount = std::min(GetNumFaces(), mesh.getNumFaces());
    for (int f = 0; f < faceCount; ++f) {
        MeshNormalFace& nf = faces_[std::size_t(f)];
        for (int c = 0; c < 3; ++c) {
            int id = nf.GetNormalID(c);
            // A specified corner whose index lies outside the table is treated like an unspecified
            // one and gets a computed normal.
            if (nf.GetSpecified(c) && id >= 0 && id < GetNumNormals()) {
                // A unit normal stays bit for bit: normalising it again moves its last
                // bits, and every evaluation would drift the scene's normals.
                Point3& n = normals_[std::size_t(id)];
                // A squared length of 1.0000005 is left alone, while a length of 1.001 (squared
                // about 1.002) is rescaled. A normal shared by several corners is rescaled at the
                // first and normally passes this test at the rest.
                if (std::fabs(n.LengthSquared() - 1.0f) > kUnitTolerance)
                    n = n.Normalize();
                continue;
            }
            normals_.push_back(mesh.getRenderNormal(f, c));
            nf.SetNormalID(c, int(normals_.size()) - 1);
        }
    }
}

Mesh::Mesh() = default;

Mesh::Mesh(const Mesh& other)
    : verts(other.verts), faces(other.faces), maps_(other.maps_), faceNormals_(other.faceNormals_),
      cornerNormals_(other.cornerNormals_) {
    hidden_[0] = other.hidden_[0];
    hidden_[1] = other.hidden_[1];
    if (other.normalSpec_) {
        normalSpec_ = std::make_unique<MeshNormalSpec>(*other.normalSpec_);
        // The copied spec still points at the other mesh; without this it would build normals from
        // the wrong geometry.
        normalSpec_->SetParent(this);
    }
}

Mesh& Mesh::operator=(const Mesh& other) {
    if (this != &other) {
        // Copying first means that a failed allocation leaves this mesh unchanged. The spec taken
        // from the copy has the local as its parent, hence the SetParent at the end.
        Mesh copy(other);
        verts = std::move(copy.verts);
        faces = std::move(copy.faces);
        maps_ = std::move(copy.maps_);
        hidden_[0] = std::move(copy.hidden_[0]);
        hidden_[1] = std::move(copy.hidden_[1]);
        faceNormals_ = std::move(copy.faceNormals_);
        cornerNormals_ = std::move(copy.cornerNormals_);
        normalSpec_ = std::move(copy.normalSpec_);
        if (normalSpec_)
            normalSpec_->SetParent(this);
    }
    return *this;
}

Mesh::~Mesh() = default;

void Mesh::setNumFaces(int n) {
    faces.resize(std::size_t(n));
    for (MeshMap& m : maps_)
        if (m.used)
            m.tf.resize(std::size_t(n));
    for (MeshMap& m : hidden_)
        if (m.used)
            m.tf.resize(std::size_t(n));
}

void Mesh::setNumMaps(int n) {
    if (n < 0)
        n = 0;
    maps_.resize(std::size_t(n));
}

BOOL Mesh::mapSupport(int mp) const {
    if (mp < -NUM_HIDDENMAPS || mp >= getNumMaps())
        return FALSE;
    return Map(mp).used;
}

// Enabling channel 3 on a mesh with one channel grows the list to four and leaves 1 and 2
// unsupported. Disabling drops the channel's vertices and faces but never shortens the list.
void Mesh::setMapSupport(int mp, BOOL support) {
    if (mp < -NUM_HIDDENMAPS || mp >= MAX_MESHMAPS)
        return;
    if (mp >= getNumMaps())
        setNumMaps(mp + 1);
    MeshMap& m = Map(mp);
    m.used = support != FALSE;
    if (m.used)
        m.tf.resize(faces.size());
    else
        m = MeshMap();
}

MeshMap& Mesh::Map(int mp) {
    // Hidden channels count downwards: -1 is slot 0 and -2 is slot 1.
    if (mp < 0)
        return hidden_[-mp - 1];
    return maps_[std::size_t(mp)];
}

const MeshMap& Mesh::Map(int mp) const {
    if (mp < 0)
        return hidden_[-mp - 1];
    return maps_[std::size_t(mp)];
}

int Mesh::getNumMapVerts(int mp) const {
    if (mp < -NUM_HIDDENMAPS || mp >= getNumMaps())
        return 0;
    return int(Map(mp).tv.size());
}

// Turns the channel on if needed, which also gives it one map face per mesh face. The channel must
// be from -2 to MAX_MESHMAPS - 1 and the count not negative.
void Mesh::setNumMapVerts(int mp, int n) {
    if (!mapSupport(mp))
        setMapSupport(mp, TRUE);
    Map(mp).tv.resize(std::size_t(n));
}

// The pointer is good only until the channel's vertices are resized or its support is turned off.
UVVert* Mesh::mapVerts(int mp) {
    if (!mapSupport(mp))
        return nullptr;
    return Map(mp).tv.data();
}

const UVVert* Mesh::mapVerts(int mp) const {
    if (!mapSupport(mp))
        return nullptr;
    return Map(mp).tv.data();
}

TVFace* Mesh::mapFaces(int mp) {
    if (!mapSupport(mp))
        return nullptr;
    return Map(mp).tf.data();
}

const TVFace* Mesh::mapFaces(int mp) const {
    if (!mapSupport(mp))
        return nullptr;
    return Map(mp).tf.data();
}

Point3 Mesh::FaceNormal(int f, bool normalize) const {
    const Face& face = faces[std::size_t(f)];
    std::size_t n = verts.size();
    if (face.v[0] >= n || face.v[1] >= n || face.v[2] >= n)
        return {};
    const Point3& a = verts[face.v[0]];
    const Point3& b = verts[face.v[1]];
    const Point3& c = verts[face.v[2]];
    // For corners (0,0,0), (1,0,0), (0,1,0) this is (1,0,0) x (-1,1,0) = (0,0,1). Unnormalised,
    // its length is twice the area of the face.
    Point3 normal = (b - a) ^ (c - b);
    return normalize ? normal.Normalize() : normal;
}

void Mesh::buildNormals() {
    std::size_t faceCount = faces.size();
    std::size_t vertCount = verts.size();
    faceNormals_.resize(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f)
        faceNormals_[f] = FaceNormal(int(f));

    // Faces around each vertex, as one compressed table.
    std::vector<std::size_t> start(vertCount + 1, 0);
    // Counts go one slot late so that the running sum turns them into start offsets. Faces (0,1,2)
    // and (0,2,3) over four vertices give 0, 2, 3, 5, 6: vertex 2 owns entries 3 and 4.
    for (const Face& face : faces)
        for (DWORD v : face.v)
            if (v < vertCount)
                ++start[v + 1];
    for (std::size_t v = 0; v < vertCount; ++v)
        start[v + 1] += start[v];
    std::vector<std::size_t> around(start[vertCount]);
    // A second set of offsets moves forward while the table is filled, since start is still needed
    // to delimit each vertex's faces.
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t f = 0; f < faceCount; ++f)
        for (DWORD v : faces[f].v)
            if (v < vertCount)
                around[fill[v]++] = f;

    cornerNormals_.assign(faceCount * 3, Point3());
    for (std::size_t f = 0; f < faceCount; ++f) {
        const Face& face = faces[f];
        for (int c = 0; c < 3; ++c) {
            DWORD v = face.v[c];
            if (face.smGroup == 0 || v >= vertCount) {
                cornerNormals_[f * 3 + std::size_t(c)] = faceNormals_[f];
                continue;
            }
            Point3 sum;
            for (std::size_t i = start[v]; i < start[v + 1]; ++i) {
                std::size_t g = around[i];
                // Groups are bit masks: a face in mask 1 blends with one in mask 3 but not with
                // one in mask 2. The summed normals are already normalised, so large and small
                // faces count alike.
                if (faces[g].smGroup & face.smGroup)
                    sum += faceNormals_[g];
            }
            cornerNormals_[f * 3 + std::size_t(c)] = sum.Normalize();
        }
    }
}

MeshNormalSpec* Mesh::SpecifyNormals() {
    if (!normalSpec_) {
        normalSpec_ = std::make_unique<MeshNormalSpec>();
        normalSpec_->SetParent(this);
        // The face table is sized here only, when the spec is created; later calls return the
        // existing spec as it stands.
        normalSpec_->SetNumFaces(getNumFaces());
    }
    return normalSpec_.get();
}

void* Mesh::GetInterface(Interface_ID id) const {
    if (id == MESH_NORMAL_SPEC_INTERFACE)
        return normalSpec_.get();
    return nullptr;
}

Box3 Mesh::getBoundingBox(const Matrix3* tm) const {
    Box3 box;
    // Transforms each vertex before growing the box, which gives a tighter fit than transforming a
    // finished box.
    for (const Point3& p : verts)
        box += tm ? p * *tm : p;
    return box;
}

bool Mesh::operator==(const Mesh& o) const {
    if (verts != o.verts || faces != o.faces || maps_.size() != o.maps_.size())
        return false;
    for (std::size_t i = 0; i < maps_.size(); ++i)
        if (!(maps_[i] == o.maps_[i]))
            return false;
    if (!(hidden_[0] == o.hidden_[0]) || !(hidden_[1] == o.hidden_[1]))
        return false;
    // Past this test both specs exist or neither does, so the comparison below can dereference
    // both.
    if (bool(normalSpec_) != bool(o.normalSpec_))
        return false;
    return !normalSpec_ || *normalSpec_ == *o.normalSpec_;
}
