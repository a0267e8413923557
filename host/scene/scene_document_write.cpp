// Writing the scene document.
#include "host/scene/document_encoding.h"
#include "host/scene/scene_document.h"
#include "host/sdk/max.h"
#include "host/sdk/safe_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include <unistd.h>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// Step and Smooth have names of their own, and any other value falls to the default and is written
// as "linear". An enumerator added to KeyInterpolation needs its own case here, or its tracks
// would be labelled linear.
const char* InterpolationName(KeyInterpolation k) {
    switch (k) {
    case KeyInterpolation::Step:
        return "step";
    case KeyInterpolation::Smooth:
        return "smooth";
    default:
        return "linear";
    }
}

// The Values overloads give TrackJson one shape to work with: a list of components, whatever the
// key type. A float therefore becomes a list of one, which TrackJson unwraps again when the track
// is constant.
json Values(float v) {
    return json::array({FloatJson(v)});
}
json Values(const Point3& p) {
    return PointJson(p);
}
json Values(const Quat& q) {
    return QuatJson(q);
}

// A track without animation is written as its bare value: a number for a float, a list for a point
// or rotation. An animated one becomes an object with the interpolation and the keys, so a reader
// can tell the two apart by whether the value is an object.
template <typename T> json TrackJson(const KeyTrack<T>& track) {
    if (!track.IsAnimated()) {
        json v = Values(track.ConstantValue());
        return v.size() == 1 ? v[0] : v;
    }
    json keys = json::array();
    for (const Key<T>& k : track.Keys()) {
        // A key is one flat list, the time followed by the components. A float key at time 160
        // gives two entries, [160, v], and a Point3 key gives [160, x, y, z].
        json key = json::array({k.time});
        for (const json& v : Values(k.value))
            key.push_back(v);
        keys.push_back(key);
    }
    return {{"interpolation", InterpolationName(track.Interpolation())}, {"keys", keys}};
}

// Writes only the first dims components of p, so dims must not exceed four. Parameters with fewer
// components share Point4 as storage, and the rest of it is left out of the document.
json Point4Values(const Point4& p, int dims) {
    json a = json::array();
    for (int i = 0; i < dims; ++i)
        a.push_back(FloatJson(p[i]));
    return a;
}

// Builds the JSON tree for one scene. Document() first gives ids to nodes, maps and materials,
// then walks the scene; links between items are written as those ids through RefId, while objects
// and modifiers are nested inside the node that uses them. Nothing is written to disk here: the
// callers pass the finished tree to Dump.
class Writer {
public:
    // baseDir is compared with file paths piece by piece in FilePath, so it should arrive absolute
    // and normalized, as both callers pass it. An empty baseDir turns relative paths off.
    Writer(Scene& scene, fs::path baseDir) : scene_(scene), baseDir_(std::move(baseDir)) {}

    json Document() {
        // Has to come first. RefId looks up ids_, and an item may refer to one that is written
        // later, such as a node whose target follows it. With ids missing, those references would
        // come out as null.
        AssignIds();
        json doc;
        doc["format"] = kSceneDocumentFormat;
        doc["version"] = kSceneDocumentVersion;
        json settings;
        settings["ticks_per_frame"] = scene_.ticksPerFrame;
        settings["animation_range"] = {scene_.animRange.Start(), scene_.animRange.End()};
        settings["unit_meters"] = scene_.unitMeters;
        settings["current_time"] = scene_.currentTime;
        doc["scene"] = settings;
        json maps = json::array(), materials = json::array();
        // The superclass id decides the static_cast, so an item must report the superclass it
        // really derives from. Items of any other superclass are not written in either list.
        for (Animatable* item : scene_.Items()) {
            if (item->SuperClassID() == TEXMAP_CLASS_ID)
                maps.push_back(Map(static_cast<Texmap*>(item)));
            else if (item->SuperClassID() == MATERIAL_CLASS_ID)
                materials.push_back(Material(static_cast<Mtl*>(item)));
        }
        doc["maps"] = maps;
        doc["materials"] = materials;
        // The library is a list of ids into the maps and materials above. An entry without an id
        // is written as null instead of being dropped, so the later entries keep their positions.
        json library = json::array();
        for (int i = 0; i < scene_.materials.Count(); ++i)
            library.push_back(RefId(scene_.materials[i]));
        doc["library"] = library;
        json nodes = json::array();
        // The root itself is not written as a node; the list starts with its children. What may be
        // attached to the root, such as app data or custom attributes, goes under "root", and that
        // key is left out when there is nothing to store.
        INode* root = scene_.GetRootNode();
        for (int i = 0; i < root->NumberOfChildren(); ++i)
            nodes.push_back(Node(root->GetChildNode(i)));
        doc["nodes"] = nodes;
        if (json extras = Extras(root); !extras.empty())
            doc["root"] = extras;
        return doc;
    }

private:
    // Names need not be unique, so ids are derived from them in two passes: the first counts how
    // often a name occurs, the second hands out the ids. Counting first lets the first of several
    // equal names get a suffix too. Ids follow the order of Nodes() and Items(), so a changed
    // order can change which duplicate gets which number.
    void AssignIds() {
        std::map<std::string, int> nodeNames, itemNames;
        std::vector<INode*> nodes = scene_.Nodes();
        for (INode* n : nodes)
            ++nodeNames[n->GetName()];
        std::set<std::string> taken;
        // A name that occurs once is its own id if it is still free. Two nodes named "Bone" become
        // "Bone#1" and "Bone#2": the flag forces the first suffix and is then cleared, so that
        // only the taken set keeps the loop going. If a node really named "Bone#1" comes after
        // them, it finds that id taken and becomes "Bone#1#1".
        auto unique = [&](const std::string& base, bool duplicated) {
            std::string id = base;
            for (int k = 1; duplicated || taken.count(id); ++k) {
                id = base + "#" + std::to_string(k);
                duplicated = false;
            }
            taken.insert(id);
            return id;
        };
        for (INode* n : nodes) {
            std::string name = n->GetName();
            // The count is looked up under the real name, before "unnamed" is put in its place.
            // Two nodes with empty names thus count as duplicates and become "unnamed#1" and
            // "unnamed#2".
            ids_[n] = unique(name.empty() ? "unnamed" : name, nodeNames[name] > 1);
        }
        // Node ids and item ids are separate sets, so a node and a material may both have the id
        // "Body". Maps and materials share one set. A reference therefore has to make clear, by
        // its key or its place, whether it means a node or an item.
        taken.clear();
        std::vector<MtlBase*> items;
        for (Animatable* item : scene_.Items())
            if (item->SuperClassID() == TEXMAP_CLASS_ID ||
                item->SuperClassID() == MATERIAL_CLASS_ID)
                items.push_back(static_cast<MtlBase*>(item));
        for (MtlBase* m : items)
            ++itemNames[m->GetName().str()];
        for (MtlBase* m : items)
            ids_[m] = unique(m->GetName().str().empty() ? "unnamed" : m->GetName().str(),
                             itemNames[m->GetName().str()] > 1);
    }

    // Gives JSON null for a null pointer and for an item that AssignIds did not see. Callers use
    // this to keep an empty slot in a list without testing the pointer first.
    json RefId(const Animatable* a) const {
        auto it = ids_.find(a);
        return it == ids_.end() ? json() : json(it->second);
    }

    // Makes an absolute path relative when the file lies below the base directory. With base /a/b,
    // /a/b/tex/x.png becomes tex/x.png, while /a/c/x.png would need "../c/x.png" and so stays
    // absolute. The comparison is purely on the text of the paths, so the file need not exist.
    // Paths that are already relative are kept.
    std::string FilePath(const std::string& file) const {
        if (file.empty())
            return file;
        fs::path p(file);
        if (p.is_absolute() && !baseDir_.empty()) {
            fs::path rel = p.lexically_relative(baseDir_);
            // An empty result means that no relative path could be formed, and it has to be ruled
            // out before begin() is dereferenced.
            if (!rel.empty() && *rel.begin() != "..")
                return rel.generic_string();
        }
        return p.generic_string();
    }

    // Writes one value; for a table parameter ParamBlocks calls it once per entry. BaseParamType
    // yields the element type, which selects the branch: text, reference, matrix or, for
    // everything left, a numeric track.
    json ParamValueJson(const ParamDef& def, const ParamValue& v) const {
        int type = BaseParamType(def.type);
        // File names and bitmaps are stored as text like other strings, but go through FilePath so
        // that the document can be moved together with its files. Other strings are written
        // unchanged.
        if (IsStringParamType(type))
            return type == TYPE_FILENAME || type == TYPE_BITMAP ? FilePath(v.text.str())
                                                                : v.text.str();
        if (IsReferenceParamType(type)) {
            if (!v.ref)
                return nullptr;
            // Node ids and item ids can be equal, so the reference carries its kind as the key, as
            // in {"node": "Body"}. A target of another kind, or one that has no id, is written as
            // null.
            SClass_ID sid = v.ref->SuperClassID();
            const char* kind = sid == BASENODE_CLASS_ID   ? "node"
                               : sid == MATERIAL_CLASS_ID ? "material"
                               : sid == TEXMAP_CLASS_ID   ? "map"
                                                          : nullptr;
            if (!kind || RefId(v.ref).is_null())
                return nullptr;
            return {{kind, RefId(v.ref)}};
        }
        if (type == TYPE_MATRIX3)
            return MatrixJson(v.matrix);
        // Numeric parameters of whatever type are held in a Point4 track, and dims says how many
        // components count. The result has the same form as in TrackJson: a bare value or list
        // when constant, an object with keys when animated.
        int dims = ParamTypeDimension(type);
        if (!v.numeric.IsAnimated()) {
            json a = Point4Values(v.numeric.ConstantValue(), dims);
            return dims == 1 ? a[0] : a;
        }
        json keys = json::array();
        for (const auto& k : v.numeric.Keys()) {
            json key = json::array({k.time});
            for (const json& e : Point4Values(k.value, dims))
                key.push_back(e);
            keys.push_back(key);
        }
        return {{"interpolation", InterpolationName(v.numeric.Interpolation())}, {"keys", keys}};
    }

    json ParamBlocks(const Animatable* a) const {
        json blocks = json::array();
        for (int b = 0; b < a->NumParamBlocks(); ++b) {
            IParamBlock2* pb = a->GetParamBlock(b);
            json params = json::array();
            for (int i = 0; i < pb->NumParams(); ++i) {
                const ParamDef& d = pb->GetParamDefByIndex(i);
                json p = {{"id", d.id}, {"name", d.name.str()}, {"type", ParamTypeName(d.type)}};
                // A table is marked and uses "values", which may be empty; a plain parameter uses
                // "value" and must hold at least one entry, because front() is undefined on an
                // empty list.
                if (IsTabType(d.type)) {
                    p["table"] = true;
                    json values = json::array();
                    for (const ParamValue& v : d.values)
                        values.push_back(ParamValueJson(d, v));
                    p["values"] = values;
                } else {
                    p["value"] = ParamValueJson(d, d.values.front());
                }
                params.push_back(p);
            }
            blocks.push_back({{"name", pb->GetName().str()}, {"params", params}});
        }
        return blocks;
    }

    // Calls Extras for each attribute, and Extras calls this method in turn, so parameter blocks
    // or attributes nested in an attribute are written as well. An item without a container gives
    // an empty list, which Extras leaves out.
    json CustomAttributes(const Animatable* a) const {
        json list = json::array();
        ICustAttribContainer* cc = a->GetCustAttribContainer();
        for (int i = 0; cc && i < cc->GetNumCustAttribs(); ++i) {
            CustAttrib* ca = cc->GetCustAttrib(i);
            json j = {{"name", ca->GetName()}};
            if (json e = Extras(ca); !e.empty())
                j.update(e);
            list.push_back(j);
        }
        return list;
    }

    // Parameter blocks, custom attributes, app data and note tracks of any item.
    json Extras(const Animatable* a) const {
        // Starts as an empty object, not as null, because callers pass the result to update(),
        // which throws when its argument is not an object.
        json j = json::object();
        if (json pb = ParamBlocks(a); !pb.empty())
            j["param_blocks"] = pb;
        if (json ca = CustomAttributes(a); !ca.empty())
            j["custom_attributes"] = ca;
        if (a->NumAppDataChunks() > 0) {
            json chunks = json::array();
            for (int i = 0; i < a->NumAppDataChunks(); ++i) {
                AppDataChunk* c = a->GetAppDataChunkByIndex(i);
                // The superclass id is a single number, so it is wrapped in a Class_ID and the
                // first part of the encoded pair is taken. This gives it the same encoding as the
                // class ids. The data is raw bytes and goes in as Base64, since JSON text can't
                // hold arbitrary bytes.
                chunks.push_back({{"class_id", ClassIdJson(c->classID)},
                                  {"super_class", ClassIdJson(Class_ID(c->superClassID, 0))[0]},
                                  {"sub_id", c->subID},
                                  {"data", Base64Encode(c->data, c->length)}});
            }
            j["app_data"] = chunks;
        }
        if (a->NumNoteTracks() > 0) {
            json tracks = json::array();
            for (int i = 0; i < a->NumNoteTracks(); ++i) {
                NoteTrack* t = a->GetNoteTrack(i);
                json track = {{"class_id", ClassIdJson(t->ClassID())}};
                json keys = json::array();
                // Only DefNoteTrack has keys that can be read here. A track of another class is
                // still listed with its class id and an empty key list.
                if (auto* def = dynamic_cast<DefNoteTrack*>(t))
                    for (int k = 0; k < def->keys.Count(); ++k)
                        keys.push_back({{"time", def->keys[k]->time},
                                        {"text", def->keys[k]->note.str()},
                                        {"flags", def->keys[k]->flags}});
                track["keys"] = keys;
                tracks.push_back(track);
            }
            j["note_tracks"] = tracks;
        }
        return j;
    }

    // The "type" and its fields depend on the class. A map of another class has no "type" key, but
    // its id, name, placement, sub-maps and extras are written all the same.
    json Map(Texmap* map) const {
        json j = {{"id", RefId(map)}, {"name", map->GetName().str()}};
        if (auto* bm = dynamic_cast<BitmapTex*>(map)) {
            j["type"] = "bitmap";
            j["file"] = FilePath(bm->GetMapName());
            int a = bm->GetAlphaSource();
            // Any alpha source other than RGB or none is written as "file".
            j["alpha_source"] = a == ALPHA_RGB ? "rgb" : a == ALPHA_NONE ? "none" : "file";
        } else if (auto* solid = dynamic_cast<SolidColorTex*>(map)) {
            j["type"] = "solid";
            AColor c = solid->GetColor();
            j["color"] = Point4Values(Point4(c.r, c.g, c.b, c.a), 4);
        } else if (auto* checker = dynamic_cast<CheckerTex*>(map)) {
            j["type"] = "checker";
            AColor a = checker->GetColor(0), b = checker->GetColor(1);
            j["colors"] = {Point4Values(Point4(a.r, a.g, a.b, a.a), 4),
                           Point4Values(Point4(b.r, b.g, b.b, b.a), 4)};
        }
        const UVPlacement& p = map->Placement();
        j["placement"] = {{"u_offset", FloatJson(p.uOffset)}, {"v_offset", FloatJson(p.vOffset)},
                          {"u_tiling", FloatJson(p.uTiling)}, {"v_tiling", FloatJson(p.vTiling)},
                          {"angle", FloatJson(p.wAngle)},     {"tiling", p.tiling},
                          {"uvw_source", p.uvwSource},        {"map_channel", p.mapChannel}};
        SubMaps(map, j);
        j.update(Extras(map));
        return j;
    }

    // Adds the filled slots to j, keyed by slot name, and leaves out the empty ones. The slot
    // names of one item need to differ, because a second slot with the same name would replace the
    // first in the object.
    void SubMaps(const MtlBase* m, json& j) const {
        json maps = json::object();
        for (int i = 0; i < m->NumSubTexmaps(); ++i)
            if (Texmap* sub = m->GetSubTexmap(i))
                maps[m->GetSubTexmapSlotName(i).str()] = RefId(sub);
        if (!maps.empty())
            j["maps"] = maps;
    }

    // Works like Map: the class picks the "type" and its fields, and the parts common to all
    // materials follow at the end.
    json Material(Mtl* mtl) const {
        json j = {{"id", RefId(mtl)}, {"name", mtl->GetName().str()}};
        if (auto* multi = dynamic_cast<MultiMtl*>(mtl)) {
            j["type"] = "multi";
            json subs = json::array();
            // An empty slot stays in the list with a null material, so the position in the list is
            // still the sub-material index.
            for (int i = 0; i < multi->NumSubMtls(); ++i)
                subs.push_back({{"material", RefId(multi->GetSubMtl(i))},
                                {"slot", multi->GetSubMtlSlotName(i).str()}});
            j["sub_materials"] = subs;
        } else if (auto* shader = dynamic_cast<ShaderMtl*>(mtl)) {
            j["type"] = "shader";
            j["effect"] = FilePath(shader->GetEffectFile().str());
            json bitmaps = json::array();
            for (int i = 0; i < shader->NumBitmapParams(); ++i) {
                const char* file = shader->GetBitmapName(i);
                bitmaps.push_back({{"name", shader->GetBitmapParamName(i)},
                                   {"file", file ? json(FilePath(file)) : json()}});
            }
            j["bitmaps"] = bitmaps;
            j["diffuse"] = PointJson(shader->GetDiffuse());
        } else if (auto* std = dynamic_cast<StdMat*>(mtl)) {
            j["type"] = std->ClassID().PartA() == DMTL2_CLASS_ID ? "standard2" : "standard";
            j["ambient"] = PointJson(std->GetAmbient());
            j["diffuse"] = PointJson(std->GetDiffuse());
            j["specular"] = PointJson(std->GetSpecular());
            j["shininess"] = FloatJson(std->GetShininess());
            j["shininess_strength"] = FloatJson(std->GetShinStr());
            j["transparency"] = FloatJson(std->GetXParency());
            j["self_illumination"] = FloatJson(std->GetSelfIllum());
            j["self_illum_color_on"] = bool(std->GetSelfIllumColorOn());
            j["self_illum_color"] = PointJson(std->GetSelfIllumColor());
            j["two_sided"] = bool(std->GetTwoSided());
            json amounts = json::object();
            // Only amounts other than 1.0 are stored, so a slot missing from "map_amounts" stands
            // for 1.0. The amount is written whether or not the slot holds a map.
            for (int i = 0; i < STD_NUM_MAPS; ++i)
                if (std->GetTexmapAmt(i) != 1.0f)
                    amounts[StdMatSlotName(i)] = FloatJson(std->GetTexmapAmt(i));
            if (!amounts.empty())
                j["map_amounts"] = amounts;
        }
        SubMaps(mtl, j);
        j.update(Extras(mtl));
        return j;
    }

    // Positions, map vertices, map faces and normals are packed in place: the arrays of the
    // mesh are written as they lie in memory.
    static_assert(sizeof(Point3) == 12 && sizeof(TVFace) == 12);

    // Writes the geometry compactly. Smoothing and material ids are left out when they are zero on
    // all faces, map and normal faces shrink to "same" when they match the geometry, and a value
    // shared by all faces shrinks to one number. A change to any of these short forms must be
    // matched where the document is read.
    static json MeshJson(const Mesh& mesh) {
        json j;
        // PackView counts single numbers, not points, hence the factor of three: 8 vertices are 24
        // floats. The last argument is true for floats and false for integers.
        j["vertices"] = PackView(mesh.verts.data(), mesh.verts.size() * 3, true);
        auto faces = std::make_shared<std::vector<std::int32_t>>();
        faces->reserve(mesh.faces.size() * 3);
        std::vector<std::int32_t> smoothing, matIds;
        bool anySmoothing = false, anyMatId = false;
        for (const Face& f : mesh.faces) {
            for (DWORD v : f.v)
                faces->push_back(std::int32_t(v));
            // Smoothing groups are 32 unsigned bits and only pass through a signed array for
            // packing; the bit pattern is kept.
            smoothing.push_back(std::int32_t(f.smGroup));
            matIds.push_back(f.getMatID());
            anySmoothing |= f.smGroup != 0;
            anyMatId |= f.getMatID() != 0;
        }
        // Corners that repeat the geometry's corners are written as "same".
        auto sameCorners = [&](auto corner) {
            // Meshes with fewer than two faces don't use the short form. For larger ones,
            // corner(f, c) is called for faces of the mesh, so the caller's data must have an
            // entry for each of them. Comparing as 64-bit keeps a normal id of -1 from matching
            // the unsigned index 4294967295.
            if (mesh.faces.size() < 2)
                return false;
            for (std::size_t f = 0; f < mesh.faces.size(); ++f)
                for (int c = 0; c < 3; ++c)
                    if (corner(f, c) != std::int64_t(mesh.faces[f].v[c]))
                        return false;
            return true;
        };
        // A value shared by every face is written once.
        auto perFace = [&](std::vector<std::int32_t>& values) {
            bool uniform = std::all_of(values.begin(), values.end(),
                                       [&](std::int32_t v) { return v == values.front(); });
            // Twelve faces that all have material 2 give the number 2; mixed values give a packed
            // list of twelve. A single face is packed as a list. The cast back to unsigned matters
            // for smoothing: 0x80000000 sits in the array as a negative number and is written as
            // 2147483648.
            return uniform && values.size() > 1 ? json(std::uint32_t(values.front()))
                                                : PackInts(std::move(values));
        };
        if (anySmoothing)
            j["smoothing"] = perFace(smoothing);
        if (anyMatId)
            j["material_ids"] = perFace(matIds);
        json maps = json::array();
        // Hidden map channels have negative numbers, so the loop starts below zero. Channels
        // without support are skipped, which is why the channel number is stored with each map
        // instead of being implied by the position.
        for (int mp = -NUM_HIDDENMAPS; mp < mesh.getNumMaps(); ++mp) {
            if (!mesh.mapSupport(mp))
                continue;
            const MeshMap& m = mesh.Map(mp);
            bool same =
                sameCorners([&](std::size_t f, int c) { return std::int64_t(m.tf[f].t[c]); });
            maps.push_back(
                {{"channel", mp},
                 {"vertices", PackView(m.tv.data(), m.tv.size() * 3, true)},
                 {"faces", same ? json("same") : PackView(m.tf.data(), m.tf.size() * 3, false)}});
        }
        if (!maps.empty())
            j["maps"] = maps;
        if (const MeshNormalSpec* normalSpec = mesh.GetSpecifiedNormals()) {
            int count = normalSpec->GetNumNormals();
            // Normal(0) may only be addressed when there is at least one normal; otherwise an
            // empty list is written.
            json normals = count > 0
                               ? PackView(&normalSpec->Normal(0), std::size_t(count) * 3, true)
                               : json::array();
            std::vector<std::int32_t> ids, specified;
            bool allSpecified = true;
            for (int f = 0; f < normalSpec->GetNumFaces(); ++f) {
                const MeshNormalFace& nf = normalSpec->Face(f);
                std::int32_t mask = 0;
                for (int c = 0; c < 3; ++c) {
                    ids.push_back(nf.GetNormalID(c));
                    // The mask has one bit per corner: corners 0 and 2 specified give 1 + 4 = 5.
                    if (nf.GetSpecified(c))
                        mask |= 1 << c;
                    // Stays true as long as a corner is specified exactly when it has a normal id.
                    // The masks then follow from the ids and are left out; one corner that breaks
                    // the pattern causes the masks of all faces to be written.
                    allSpecified &= nf.GetSpecified(c) == (nf.GetNormalID(c) >= 0);
                }
                specified.push_back(mask);
            }
            // The face counts are compared first, because sameCorners runs over the faces of the
            // mesh and would otherwise read past the end of a shorter normal list.
            bool same = std::size_t(normalSpec->GetNumFaces()) == mesh.faces.size() &&
                        sameCorners([&](std::size_t f, int c) {
                            return std::int64_t(normalSpec->Face(int(f)).GetNormalID(c));
                        });
            json n = {{"normals", normals},
                      {"faces", same ? json("same") : PackInts(std::move(ids))}};
            if (!allSpecified)
                n["specified"] = PackInts(specified);
            j["normals"] = n;
        }
        j["faces"] = PackInts(std::move(*faces));
        return j;
    }

    // The leading :: is needed because this method hides the class of the same name. Point data
    // comes from the ModContext, which belongs to one use of the modifier, while bones and
    // settings come from the modifier itself. A context with other or no local data leaves the
    // point data out.
    json Modifier(::Modifier* mod, ModContext* mc) const {
        json j = {{"name", mod->GetName().str()}};
        if (auto* skin = dynamic_cast<SkinModifier*>(mod)) {
            j["type"] = "skin";
            if (!skin->interfaceOffered)
                j["interface"] = false;
            // Weights refer to bones by position in this list, so a bone without an id keeps its
            // place with a null node. If there are fewer initial matrices than bones, the
            // remaining bones get a default Matrix3.
            json bones = json::array();
            for (std::size_t i = 0; i < skin->bones.size(); ++i)
                bones.push_back(
                    {{"node", RefId(skin->bones[i])},
                     {"init_tm", MatrixJson(i < skin->boneInitTMs.size() ? skin->boneInitTMs[i]
                                                                         : Matrix3())}});
            j["bones"] = bones;
            if (auto* data = dynamic_cast<SkinPointData*>(mc->localData)) {
                j["skin_init_tm"] = MatrixJson(data->skinInitTM);
                // The weights per point vary in number, so they are flattened into parallel lists.
                // One point with two bones and one with a single bone give counts [2, 1] and three
                // entries in both other lists; a reader walks through them using the counts.
                std::vector<std::int32_t> counts, boneIds;
                std::vector<float> weights;
                for (const auto& point : data->points) {
                    counts.push_back(std::int32_t(point.size()));
                    for (const SkinWeight& w : point) {
                        boneIds.push_back(w.bone);
                        weights.push_back(w.weight);
                    }
                }
                // A skin without weights is written as the document states it: without them
                // (weights, when present, must cover every vertex).
                if (!data->points.empty())
                    j["weights"] = {{"counts", PackInts(counts)},
                                    {"bones", PackInts(boneIds)},
                                    {"weights", PackFloats(weights)}};
            }
        } else if (auto* phy = dynamic_cast<PhysiqueModifier*>(mod)) {
            j["type"] = "physique";
            json bones = json::array();
            for (INode* b : phy->bones)
                bones.push_back(RefId(b));
            j["bones"] = bones;
            if (auto* data = dynamic_cast<PhysiquePointData*>(mc->localData)) {
                // Unlike skin weights, a link names its node by id, as a pair of id and weight,
                // and does not depend on the order of the bone list.
                json points = json::array();
                for (const auto& point : data->points) {
                    json links = json::array();
                    for (const auto& l : point)
                        links.push_back({RefId(l.node), FloatJson(l.weight)});
                    points.push_back(links);
                }
                if (!points.empty())
                    j["points"] = points;
            }
        } else if (auto* cmd = dynamic_cast<CommandSkinModifier*>(mod)) {
            j["type"] = "command_skin";
            json bones = json::array();
            for (INode* b : cmd->bones)
                bones.push_back(RefId(b));
            j["bones"] = bones;
            j["point_count"] = cmd->PointCount();
            std::vector<float> weights;
            // This is a full table, point by point, with a weight for each bone. The entry for
            // point p and bone b is at p * bones + b: with 3 bones, point 2 and bone 1 are at
            // index 7. Swapping the loops would change the layout.
            for (int p = 0; p < cmd->PointCount(); ++p)
                for (std::size_t b = 0; b < cmd->bones.size(); ++b)
                    weights.push_back(cmd->GetWeight(p, int(b)));
            j["weights"] = PackFloats(weights);
        } else {
            j["type"] = "generic";
            j["class_id"] = ClassIdJson(mod->ClassID());
        }
        j.update(Extras(mod));
        return j;
    }

    // Returns the object with its modifiers, or null when a derived object has no base. The first
    // cast that fits decides the type, so a class derived from another one in this chain must be
    // tested before its base.
    json Object(::Object* obj) const {
        json j;
        // Kept apart from j until the end, because the mesh, camera and light branches assign a
        // whole new object to j and would wipe out anything added earlier. For the same reason the
        // mesh branches set "type" after the assignment.
        json modifiers = json::array();
        if (auto* derived = dynamic_cast<DerivedObject*>(obj)) {
            for (int i = 0; i < derived->NumModifiers(); ++i)
                modifiers.push_back(Modifier(derived->GetModifier(i), derived->GetModContext(i)));
            // From here on obj is the base object, so the type tests and the Extras call below
            // apply to it and not to the derived object around it.
            obj = derived->GetObjRef();
            if (!obj)
                return nullptr;
        }
        if (auto* tri = dynamic_cast<TriObject*>(obj)) {
            j = MeshJson(tri->mesh);
            j["type"] = "mesh";
        } else if (auto* patch = dynamic_cast<PatchObject*>(obj)) {
            j = MeshJson(patch->tessellation);
            j["type"] = "patch";
        } else if (dynamic_cast<SphereObject*>(obj)) {
            j["type"] = "sphere";
        } else if (auto* shape = dynamic_cast<SplineShape*>(obj)) {
            j["type"] = "spline";
            json splines = json::array();
            for (const Spline3D& s : shape->splines) {
                std::vector<float> knots;
                for (const Point3& p : s.knots) {
                    knots.push_back(p.x);
                    knots.push_back(p.y);
                    knots.push_back(p.z);
                }
                splines.push_back({{"closed", s.closed}, {"knots", PackFloats(knots)}});
            }
            j["splines"] = splines;
        } else if (auto* cam = dynamic_cast<GenCamera*>(obj)) {
            j = CameraJson(cam);
        } else if (auto* light = dynamic_cast<GenLight*>(obj)) {
            j = LightJson(light);
        } else if (dynamic_cast<TargetObject*>(obj)) {
            j["type"] = "target";
        } else if (dynamic_cast<HelperObject*>(obj)) {
            j["type"] = "helper";
            j["class_id"] = ClassIdJson(obj->ClassID());
        } else {
            // An object of an unlisted class keeps its superclass and class id, which still
            // identify its kind though its own data is not written here.
            j["type"] = "generic";
            j["super_class"] = ClassIdJson(Class_ID(obj->SuperClassID(), 0))[0];
            j["class_id"] = ClassIdJson(obj->ClassID());
        }
        if (!modifiers.empty())
            j["modifiers"] = modifiers;
        j.update(Extras(obj));
        return j;
    }

    // Field of view and target distance are tracks and may come out as keys; the other values are
    // plain settings. No ids are needed, so the method can be static, unlike LightJson, which
    // refers to the projector map.
    static json CameraJson(GenCamera* cam) {
        const CameraState& s = cam->state;
        return {{"type", "camera"},
                {"class_id", ClassIdJson(cam->ClassID())},
                {"ortho", bool(s.isOrtho)},
                {"fov", TrackJson(cam->fov)},
                {"target_distance", TrackJson(cam->tdist)},
                {"near_clip", FloatJson(s.hither)},
                {"far_clip", FloatJson(s.yon)},
                {"near_range", FloatJson(s.nearRange)},
                {"far_range", FloatJson(s.farRange)},
                {"manual_clip", bool(s.manualClip)}};
    }

    json LightJson(GenLight* light) const {
        const LightState& b = light->base;
        const LightSettings& s = light->settings;
        json j = {{"type", "light"},
                  {"class_id", ClassIdJson(light->ClassID())},
                  {"on", bool(b.on)},
                  {"color", TrackJson(light->color)},
                  {"intensity", TrackJson(light->intensity)},
                  {"hotspot", FloatJson(b.hotsize)},
                  {"falloff", FloatJson(b.fallsize)},
                  {"near_attenuation",
                   {{"use", bool(b.useNearAtten)},
                    {"start", FloatJson(b.nearAttenStart)},
                    {"end", FloatJson(b.nearAttenEnd)}}},
                  {"far_attenuation",
                   {{"use", bool(b.useAtten)},
                    {"start", FloatJson(b.attenStart)},
                    {"end", FloatJson(b.attenEnd)}}},
                  {"shape", b.shape == RECT_LIGHT ? "rect" : "circle"},
                  {"aspect", FloatJson(b.aspect)},
                  {"overshoot", bool(b.overshoot)},
                  {"shadow", bool(b.shadow)},
                  {"affect_diffuse", bool(b.affectDiffuse)},
                  {"affect_specular", bool(b.affectSpecular)},
                  {"ambient_only", bool(b.ambientOnly)},
                  {"extra", b.extra},
                  {"target_distance", FloatJson(s.tdist)},
                  {"cone_display", bool(s.coneDisplay)},
                  {"shadow_method", s.shadowMethod},
                  {"map_bias", FloatJson(s.mapBias)},
                  {"map_size", s.mapSize},
                  {"ray_bias", FloatJson(s.rayBias)},
                  {"use_global", bool(s.useGlobal)},
                  {"shadow_type", s.shadowType},
                  {"abs_map_bias", bool(s.absMapBias)},
                  {"projector", bool(s.projector)},
                  {"include", bool(s.include)}};
        if (light->projMap)
            j["projector_map"] = RefId(light->projMap);
        return j;
    }

    // Writes a node and, by recursion, all nodes below it. Material and target are references by
    // id, but the object is written in full, so an object used by two nodes appears in both.
    json Node(INode* node) const {
        json j = {{"name", node->GetName()}};
        // The id is stored only when it differs from the name, so a node without "id" is referred
        // to by its name. An unnamed node has an id that differs from its empty name and therefore
        // stores it.
        if (RefId(node) != node->GetName())
            j["id"] = RefId(node);
        if (node->Selected())
            j["selected"] = true;
        Control* c = node->GetTMController();
        json tm = {{"position", TrackJson(c->position)},
                   {"rotation", TrackJson(c->rotation)},
                   {"scale", TrackJson(c->scale)}};
        // The controller class is recorded only when it is not the plain position/rotation/scale
        // one, which a missing key stands for.
        if (!(c->ClassID() == Class_ID(PRS_CONTROL_CLASS_ID, 0)))
            tm["controller_class"] = ClassIdJson(c->ClassID());
        j["transform"] = tm;
        // The offset is left out when it has no effect. As soon as one part differs from its
        // default, all three are written.
        if (!(node->GetObjOffsetPos() == Point3()) || !(node->GetObjOffsetRot() == Quat()) ||
            !(node->GetObjOffsetScale() == Point3(1, 1, 1)))
            j["object_offset"] = {{"position", PointJson(node->GetObjOffsetPos())},
                                  {"rotation", QuatJson(node->GetObjOffsetRot())},
                                  {"scale", PointJson(node->GetObjOffsetScale())}};
        if (node->GetObjectRef())
            j["object"] = Object(node->GetObjectRef());
        if (node->GetMtl())
            j["material"] = RefId(node->GetMtl());
        if (node->GetTarget())
            j["target"] = RefId(node->GetTarget());
        MSTR props;
        node->GetUserPropBuffer(props);
        if (!props.isNull())
            j["user_properties"] = props.str();
        j.update(Extras(node));
        if (node->NumberOfChildren() > 0) {
            json children = json::array();
            for (int i = 0; i < node->NumberOfChildren(); ++i)
                children.push_back(Node(node->GetChildNode(i)));
            j["children"] = children;
        }
        return j;
    }

    Scene& scene_;
    fs::path baseDir_;
    // Filled by AssignIds and read through RefId. The keys are addresses, so the scene must not
    // lose or replace items while the document is being built.
    std::map<const Animatable*, std::string> ids_;
};
} // namespace

namespace {
// Indented like a hand-written file, but arrays of plain values stay on one line.
template <typename Sink> void Dump(const json& j, int depth, Sink& out) {
    // Two spaces per level, capped at 256, so nesting deeper than 128 levels is still written but
    // not indented further.
    auto indent = [&](int d) {
        static const std::string spaces(256, ' ');
        out.append(spaces.data(), std::min<std::size_t>(std::size_t(d) * 2, spaces.size()));
    };
    auto put = [&](const char* text) { out.append(text, std::strlen(text)); };
    auto putString = [&](const std::string& text) { out.append(text.data(), text.size()); };
    if (j.is_object()) {
        if (j.empty()) {
            put("{}");
            return;
        }
        put("{\n");
        std::size_t i = 0;
        // nlohmann::json keeps object keys sorted, so the output order is alphabetical and does
        // not depend on the order in which Writer set them. The counter only tells whether a comma
        // must follow.
        for (auto it = j.begin(); it != j.end(); ++it, ++i) {
            indent(depth + 1);
            putString(JsonStringText(it.key()));
            put(": ");
            Dump(it.value(), depth + 1, out);
            put(i + 1 < j.size() ? ",\n" : "\n");
        }
        indent(depth);
        put("}");
    } else if (j.is_array()) {
        // all_of is true for an empty list, so that prints as [] on one line. A list of up to four
        // lists of plain values also stays on one line, such as the two colors of a checker map;
        // with five or more, each inner list gets its own line.
        bool flat = std::all_of(j.begin(), j.end(), [](const json& e) { return e.is_primitive(); });
        bool nested = !flat && std::all_of(j.begin(), j.end(), [](const json& e) {
            return e.is_array() &&
                   std::all_of(e.begin(), e.end(), [](const json& x) { return x.is_primitive(); });
        });
        if (flat || (nested && j.size() <= 4)) {
            put("[");
            for (std::size_t i = 0; i < j.size(); ++i) {
                if (i)
                    put(",");
                Dump(j[i], depth + 1, out);
            }
            put("]");
            return;
        }
        put("[\n");
        for (std::size_t i = 0; i < j.size(); ++i) {
            indent(depth + 1);
            Dump(j[i], depth + 1, out);
            put(i + 1 < j.size() ? ",\n" : "\n");
        }
        indent(depth);
        put("]");
    } else if (j.is_string()) {
        // With an active BlobScope, string values go through it, so it can write their text
        // straight to the sink. Object keys don't take this route; they are written by
        // JsonStringText above.
        if (BlobScope::Active())
            BlobScope::Active()->AppendString(j.get_ref<const std::string&>(), out);
        else
            putString(JsonStringText(j.get_ref<const std::string&>()));
    } else {
        // Only numbers, booleans and null get here. The library writes a number that is not finite
        // as null, since JSON has no form for it.
        putString(j.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

// Output straight into a file, in large blocks.
class FileSink {
public:
    explicit FileSink(std::FILE* f) : f_(f) { buffer_.reserve(kBlock); }
    void append(const char* data, std::size_t size) {
        // Flushing before the size test keeps the bytes in order when a large piece bypasses the
        // buffer. With 1,000,000 bytes waiting, a piece of 100,000 would pass the limit of
        // 1,048,576, so the buffer is written first and the piece starts a new one. The buffer
        // thus stays within its reserved size.
        if (buffer_.size() + size > kBlock)
            Flush();
        if (size >= kBlock) {
            Write(data, size);
            return;
        }
        buffer_.append(data, size);
    }
    // Returns false if any fwrite since the start fell short. It does not flush or close the
    // stream itself, so data may still sit in the stdio buffer when it returns.
    bool Finish() {
        Flush();
        return ok_;
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    void Flush() {
        Write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void Write(const char* data, std::size_t size) {
        // After the first failure nothing more is written, so append needs no result and the
        // caller checks once, in Finish().
        if (ok_ && size && std::fwrite(data, 1, size, f_) != size)
            ok_ = false;
    }
    std::FILE* f_;
    std::string buffer_;
    bool ok_ = true;
};

// Gives a string the append interface that Dump expects. It holds only a reference, so the string
// must outlive the sink.
struct StringSink {
    std::string& out;
    void append(const char* data, std::size_t size) { out.append(data, size); }
};

} // namespace

std::string SceneDocumentText(Scene& scene, const std::string& baseDir) {
    // An empty baseDir stays empty, which makes FilePath leave absolute paths as they are.
    // Otherwise the path is made absolute and normalized, as the comparison there needs.
    fs::path base = baseDir.empty() ? fs::path() : fs::absolute(baseDir).lexically_normal();
    // Must exist before Writer runs and until Dump is done: Dump asks for the active scope at each
    // string value, and the size estimate below comes from it too.
    BlobScope blobs;
    json doc = Writer(scene, base).Document();
    // Works on the finished tree and has to run before Dump, or whatever it adds would be missing
    // from the text.
    RestoreUnknownKeys(scene.unknownDocumentKeys, doc);
    std::string out;
    // Reserves the encoded size of the blobs plus 64 KiB for the rest, to avoid repeated copying
    // of a large string. It is only an estimate; the string still grows if the text is longer.
    out.reserve(blobs.EncodedSize() + (1 << 16));
    StringSink sink{out};
    Dump(doc, 0, sink);
    out += "\n";
    return out;
}

// Builds the whole document before opening the file, so an exception while the scene is being read
// happens before the target is touched. Returns false with a message on failure; error may be
// null.
bool SaveSceneDocument(Scene& scene, const std::string& path, std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error)
            *error = path + ": " + message;
        return false;
    };
    fs::path target = fs::absolute(path);
    BlobScope blobs;
    // The folder of the target is the base for file paths, so files stored beside or below the
    // document are written relative to it.
    json doc = Writer(scene, target.parent_path().lexically_normal()).Document();
    RestoreUnknownKeys(scene.unknownDocumentKeys, doc);
    // Saving through a link writes the document it points to.
    SafeFileWriter file(target.string());
    if (!file.IsOpen())
        return fail(file.Error());
    FileSink sink(file.Stream());
    Dump(doc, 0, sink);
    sink.append("\n", 1);
    if (!sink.Finish()) {
        // errno is copied at once, because Discard() may make calls of its own that change it
        // before the message is built.
        int saved = errno;
        file.Discard();
        return fail(std::string("cannot write: ") + std::strerror(saved));
    }
    if (!file.Commit())
        return fail(file.Error());
    // The scene takes on the new path only after Commit() has succeeded, so a failed save leaves
    // the previous one in place.
    scene.filePath = target.string();
    return true;
}
