// Reading and validating the scene document.
#include "host/scene/document_encoding.h"
#include "host/scene/scene_document.h"
#include "host/sdk/max.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;
namespace fs = std::filesystem;
using R = DocumentReader;

namespace {
// The spelling must match exactly: "Linear" or an empty text is an error, not a silent fallback. A
// track without the "interpolation" key never gets here and keeps the setting it already has.
KeyInterpolation InterpolationOf(const json& j, const std::string& where) {
    std::string s = R::String(j, where);
    if (s == "linear")
        return KeyInterpolation::Linear;
    if (s == "step")
        return KeyInterpolation::Step;
    if (s == "smooth")
        return KeyInterpolation::Smooth;
    throw DocumentError(where, "unknown interpolation \"" + s + "\" (linear, step or smooth)");
}

// A value of `dims` numbers: a number when dims is 1, else an array.
Point4 ValueOf(const json& j, const std::string& where, int dims) {
    // Only x carries the number, which is the component AsFloat takes back out. Dimensions above
    // one go through Point4Of, where a bare number does not stand in for an array.
    if (dims == 1)
        return Point4(R::Float(j, where), 0, 0, 0);
    return R::Point4Of(j, where, dims);
}

// Either a constant value or {"interpolation": ..., "keys": [[t, v...], ...]}.
template <typename T, typename Convert>
void ReadTrack(const json& j, const std::string& where, int dims, KeyTrack<T>& track,
               Convert convert) {
    // Anything that is not an object is taken as the constant, so a position of [1, 2, 3] sets one
    // fixed value. The convert step gets the place as well, because a converter such as AsQuat can
    // itself refuse a value.
    if (!j.is_object()) {
        track.SetConstant(convert(ValueOf(j, where, dims), where));
        return;
    }
    // A missing "interpolation" leaves the track's own setting alone, while "keys" is required as
    // soon as the value is an object.
    if (const json* interp = R::Optional(j, "interpolation", where))
        track.SetInterpolation(InterpolationOf(*interp, R::Path(where, "interpolation")));
    const json& keys = R::Field(j, "keys", where);
    std::string keysAt = R::Path(where, "keys");
    R::RequireArray(keys, keysAt);
    // An empty list is refused before ClearKeys runs, since it would leave the track with neither
    // a key nor a constant from the document.
    if (keys.empty())
        throw DocumentError(keysAt, "an animated value needs at least one key");
    // Keys the track already holds are dropped, so that the document's keys replace them and do
    // not mix with them.
    track.ClearKeys();
    TimeValue last = TIME_NegInfinity;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string at = R::Path(keysAt, i);
        const json& k = keys[i];
        // The time takes one element and the value the rest. With dims 3 a key such as [160, 1, 2,
        // 3] has four elements and passes; [160, 1, 2] is refused here, before any element is
        // indexed.
        if (!k.is_array() || int(k.size()) != dims + 1)
            throw DocumentError(at, "expected a key [time, " + std::to_string(dims) + " value" +
                                        (dims > 1 ? "s" : "") + "]");
        TimeValue t = R::Time(k[0], R::Path(at, std::size_t(0)));
        // Times must rise strictly, so two keys at the same tick are refused as well as keys out
        // of order. The first key is exempt from the comparison and may lie at any time R::Time
        // accepts, including a negative one.
        if (i > 0 && t <= last)
            throw DocumentError(at, "key times must increase");
        last = t;
        Point4 v;
        // Element 0 is the time, so component d comes from element d + 1. The path uses the same
        // shifted index, and an error in the y value of a position key therefore names element 2.
        for (int d = 0; d < dims; ++d)
            v[d] = R::Float(k[std::size_t(d) + 1], R::Path(at, std::size_t(d) + 1));
        track.SetKey(t, convert(v, at));
    }
}

// The three plain converters share the signature ReadTrack expects and ignore the place, as they
// cannot fail. Each takes only the components its dimension filled: x for one number, x, y and z
// for three.
float AsFloat(const Point4& p, const std::string&) {
    return p.x;
}
Point3 AsPoint(const Point4& p, const std::string&) {
    return {p.x, p.y, p.z};
}
Point4 AsPoint4(const Point4& p, const std::string&) {
    return p;
}
// Zero is accepted; only a radius below zero is an error. The check sits here, before SetValue, so
// that the message can name the place in the document.
float SphereRadius(const json& j, const std::string& where) {
    float r = R::Float(j, where);
    if (r < 0)
        throw DocumentError(where, "a sphere's radius must not be negative");
    return r;
}

// Both limits are themselves allowed. A count outside them is reported and not clamped, so the
// sphere never differs quietly from what the document says.
int SphereSegments(const json& j, const std::string& where) {
    int s = R::Int(j, where);
    if (s < kSphereMinSegments || s > kSphereMaxSegments)
        throw DocumentError(where, "a sphere takes " + std::to_string(kSphereMinSegments) + " to " +
                                       std::to_string(kSphereMaxSegments) + " segments, not " +
                                       std::to_string(s));
    return s;
}

// The test is on the squared length, so the limit of 1e-12 means a length of about 1e-6. A
// quaternion of (0, 0, 0, 1e-7) has a squared length of 1e-14 and is refused, since normalising it
// would give no dependable direction. A longer one such as (0, 0, 0, 2) passes and StoredRotation
// brings it to unit length.
Quat AsQuat(const Point4& p, const std::string& where) {
    if (p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w < 1e-12f)
        throw DocumentError(where, "a rotation quaternion must not be zero");
    return StoredRotation(Quat(p.x, p.y, p.z, p.w));
}

// A node that has been created but whose material, target, object and extras are still to be read.
// It points into the parsed document instead of copying it, so the document must stay alive and
// unchanged until FillNode has run; the path is an own copy for the error messages.
struct PendingNode {
    INode* node;
    const json* j;
    std::string where;
};

// Builds one scene from one parsed document in two passes: the first creates every item and node
// and records its id, the second fills in whatever may refer to another by id. An error in either
// pass is thrown as DocumentError and leaves the scene half built, so the caller has to discard
// it. The id tables belong to a single document, which is why a Reader is made afresh for each.
class Reader {
public:
    Reader(Scene& scene, fs::path baseDir) : scene_(scene), baseDir_(std::move(baseDir)) {}

    void Document(const json& doc) {
        const std::string top;
        R::RequireObject(doc, "/");
        // Format and version are checked before anything is created, so that a foreign JSON file
        // fails with a message about its format and not with one about some missing key.
        std::string format = R::String(R::Field(doc, "format", top), "/format");
        if (format != kSceneDocumentFormat)
            throw DocumentError("/format", "not a scene document (format \"" + format + "\")");
        int version = R::Int(R::Field(doc, "version", top), "/version");
        if (version != kSceneDocumentVersion)
            throw DocumentError("/version", "version " + std::to_string(version) +
                                                " is not supported (this host reads version " +
                                                std::to_string(kSceneDocumentVersion) + ")");
        if (const json* s = R::Optional(doc, "scene", top))
            Settings(*s, "/scene");
        // The two lists are looked up once and kept, because each is walked twice: here to create
        // the items and again below to fill them. A map may thereby name another map that comes
        // later in the list.
        const json* maps = R::Optional(doc, "maps", top);
        const json* materials = R::Optional(doc, "materials", top);
        if (maps)
            CreateItems(*maps, "/maps", true);
        if (materials)
            CreateItems(*materials, "/materials", false);
        // Nodes are created before maps and materials are filled, since the parameter blocks of a
        // map or material may refer to a node.
        if (const json* nodes = R::Optional(doc, "nodes", top)) {
            R::RequireArray(*nodes, "/nodes");
            for (std::size_t i = 0; i < nodes->size(); ++i)
                CreateNode((*nodes)[i], R::Path("/nodes", i), scene_.GetRootNode());
        }
        // References resolve once every node, material and map exists.
        if (maps)
            for (std::size_t i = 0; i < maps->size(); ++i)
                FillMap((*maps)[i], R::Path("/maps", i));
        if (materials)
            for (std::size_t i = 0; i < materials->size(); ++i)
                FillMaterial((*materials)[i], R::Path("/materials", i));
        // The library lists ids, not definitions: each entry must name an item created from "maps"
        // or "materials". The same item is added, so a library entry and a node using that id
        // share one material.
        if (const json* lib = R::Optional(doc, "library", top)) {
            R::RequireArray(*lib, "/library");
            for (std::size_t i = 0; i < lib->size(); ++i) {
                std::string at = R::Path("/library", i);
                std::string id = R::String((*lib)[i], at);
                MtlBase* m = FindItem(id, at);
                scene_.materials.Add(m);
            }
        }
        // Runs after every node has its transform, which matters for skins: their default bind
        // matrices are computed from the bones' transforms, and a bone may come later in the
        // document than the skinned node.
        for (const PendingNode& p : pending_)
            FillNode(p);
        // The root node always exists and is not in the "nodes" list, so only its parameter
        // blocks, attributes, app data and note tracks can be given, under a key of their own.
        if (const json* root = R::Optional(doc, "root", top))
            Extras(*root, "/root", scene_.GetRootNode());
    }

private:
    // Each setting is optional and, when absent, leaves the scene's default in place, for example
    // 160 ticks per frame and the range 0 to 16000.
    void Settings(const json& s, const std::string& where) {
        if (const json* t = R::Optional(s, "ticks_per_frame", where)) {
            int tpf = R::Int(*t, R::Path(where, "ticks_per_frame"));
            if (tpf <= 0 || tpf > TIME_TICKSPERSEC)
                throw DocumentError(R::Path(where, "ticks_per_frame"),
                                    "ticks per frame must lie in 1..4800");
            scene_.ticksPerFrame = tpf;
        }
        // Another way to state the same setting. It is read after "ticks_per_frame" and so wins
        // when both are given. The division must come out even because ticks per frame is an int:
        // 30 gives 4800 / 30 = 160, while 29 leaves a remainder of 15 and is refused.
        if (const json* f = R::Optional(s, "frame_rate", where)) {
            int fps = R::Int(*f, R::Path(where, "frame_rate"));
            if (fps <= 0 || TIME_TICKSPERSEC % fps != 0)
                throw DocumentError(R::Path(where, "frame_rate"),
                                    "the frame rate must divide 4800 ticks per second");
            scene_.ticksPerFrame = TIME_TICKSPERSEC / fps;
        }
        if (const json* r = R::Optional(s, "animation_range", where)) {
            std::string at = R::Path(where, "animation_range");
            if (!r->is_array() || r->size() != 2)
                throw DocumentError(at, "expected [start, end] in ticks");
            TimeValue a = R::Time((*r)[0], R::Path(at, std::size_t(0)));
            TimeValue b = R::Time((*r)[1], R::Path(at, std::size_t(1)));
            // A range whose start and end are equal is accepted, which describes a scene of a
            // single moment.
            if (b < a)
                throw DocumentError(at, "the end lies before the start");
            scene_.animRange = Interval(a, b);
        }
        if (const json* u = R::Optional(s, "unit_meters", where)) {
            double m = R::Number(*u, R::Path(where, "unit_meters"));
            // Zero is refused along with negative values, as a unit of no length could not be used
            // to convert sizes.
            if (m <= 0)
                throw DocumentError(R::Path(where, "unit_meters"), "must be positive");
            scene_.unitMeters = m;
        }
        if (const json* t = R::Optional(s, "current_time", where))
            scene_.currentTime = R::Time(*t, R::Path(where, "current_time"));
    }

    std::string FilePath(const std::string& file) const {
        // Without this an empty name would be joined to the folder and turn into the path of the
        // folder itself, and a map without a file would seem to have one.
        if (file.empty())
            return file;
        // Paths of another machine (a drive letter) stay as written.
        if (file.size() > 2 && std::isalpha(static_cast<unsigned char>(file[0])) && file[1] == ':')
            return file;
        // The path is settled by text alone, without asking the file system, so a file that does
        // not exist is no error. With the folder /scenes/a, the name ../tex/wood.png becomes
        // /scenes/tex/wood.png. Absolute paths are only normalised, and with no base folder a
        // relative path stays relative.
        fs::path p(file);
        if (p.is_relative() && !baseDir_.empty())
            p = baseDir_ / p;
        return p.lexically_normal().string();
    }

    // ---- items (materials and maps)

    void CreateItems(const json& list, const std::string& where, bool maps) {
        // First pass over maps or materials: makes an object of the right class under its id and
        // reads nothing that could refer to another item. FillMap and FillMaterial come back to
        // the same entries later.
        R::RequireArray(list, where);
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string at = R::Path(where, i);
            const json& j = list[i];
            std::string type = R::String(R::Field(j, "type", at), R::Path(at, "type"));
            std::string name;
            if (const json* n = R::Optional(j, "name", at))
                name = R::String(*n, R::Path(at, "name"));
            // The name serves as the id unless an "id" is given, so simple documents need only
            // names. ItemOf repeats this choice and has to stay in step with it.
            std::string id = name;
            if (const json* idj = R::Optional(j, "id", at))
                id = R::String(*idj, R::Path(at, "id"));
            MtlBase* item = nullptr;
            if (maps) {
                if (type == "bitmap")
                    item = scene_.Create<BitmapTex>(name.c_str());
                else if (type == "solid")
                    item = scene_.Create<SolidColorTex>(name.c_str());
                else if (type == "checker")
                    item = scene_.Create<CheckerTex>(name.c_str());
                else
                    throw DocumentError(R::Path(at, "type"), "unknown map type \"" + type +
                                                                 "\" (bitmap, solid or checker)");
            } else {
                if (type == "standard")
                    item = scene_.Create<StdMat>(name.c_str(), DMTL_CLASS_ID);
                else if (type == "standard2")
                    item = scene_.Create<StdMat>(name.c_str(), DMTL2_CLASS_ID);
                else if (type == "multi")
                    item = scene_.Create<MultiMtl>(name.c_str());
                else if (type == "shader")
                    item = scene_.Create<ShaderMtl>(name.c_str());
                else
                    throw DocumentError(R::Path(at, "type"),
                                        "unknown material type \"" + type +
                                            "\" (standard, standard2, multi or shader)");
            }
            // Maps and materials share this one table, so a map and a material may not have the
            // same id either. Two items with neither name nor id clash too, both having the empty
            // id. That uniqueness is what lets FillMap and FillMaterial find exactly the object
            // made from their own entry.
            if (!items_.emplace(id, item).second)
                throw DocumentError(at, "the id \"" + id + "\" is used twice");
        }
    }

    // Also finds an item of the wrong kind, since the table holds both. FindMap and FindMaterial
    // add that check; the library uses this one directly because it takes either.
    MtlBase* FindItem(const std::string& id, const std::string& where) const {
        auto it = items_.find(id);
        if (it == items_.end())
            throw DocumentError(where, "no material or map has the id \"" + id + "\"");
        return it->second;
    }

    // The super class is compared before the static_cast, which checks nothing itself: a
    // material's id in a place for maps ends in an error and not in a material treated as a
    // Texmap.
    Texmap* FindMap(const json& j, const std::string& where) const {
        MtlBase* m = FindItem(R::String(j, where), where);
        if (m->SuperClassID() != TEXMAP_CLASS_ID)
            throw DocumentError(where, "\"" + j.get<std::string>() + "\" is not a map");
        return static_cast<Texmap*>(m);
    }

    Mtl* FindMaterial(const json& j, const std::string& where) const {
        MtlBase* m = FindItem(R::String(j, where), where);
        if (m->SuperClassID() != MATERIAL_CLASS_ID)
            throw DocumentError(where, "\"" + j.get<std::string>() + "\" is not a material");
        return static_cast<Mtl*>(m);
    }

    // Finds the object CreateItems made for this same entry, by working out the id in the same
    // way. If the two ever differed, at() would throw std::out_of_range, which is neither a
    // DocumentError nor a JSON exception and would pass both handlers in ParseSceneDocument.
    MtlBase* ItemOf(const json& j, const std::string& where) const {
        std::string name;
        if (const json* n = R::Optional(j, "name", where))
            name = R::String(*n, R::Path(where, "name"));
        std::string id = name;
        if (const json* idj = R::Optional(j, "id", where))
            id = R::String(*idj, R::Path(where, "id"));
        return items_.at(id);
    }

    void SubMaps(const json& j, const std::string& where, MtlBase* m) {
        const json* maps = R::Optional(j, "maps", where);
        if (!maps)
            return;
        std::string at = R::Path(where, "maps");
        R::RequireObject(*maps, at);
        // Keys are slot names as the item itself reports them, compared without regard to case, so
        // the permitted names depend on the class of the item. The search does not stop at the
        // first match; should two slots share a name, the later one is used.
        for (auto it = maps->begin(); it != maps->end(); ++it) {
            std::string slotAt = at + "/" + it.key();
            int slot = -1;
            for (int i = 0; i < m->NumSubTexmaps(); ++i)
                if (EqualsNoCase(m->GetSubTexmapSlotName(i).str(), it.key()))
                    slot = i;
            if (slot < 0)
                throw DocumentError(
                    slotAt, "\"" + it.key() + "\" is not a map slot of this " +
                                (m->SuperClassID() == TEXMAP_CLASS_ID ? "map" : "material"));
            // A null value is accepted and leaves the slot as it is, but its key must still be the
            // name of a slot.
            if (!it.value().is_null())
                m->SetSubTexmap(slot, FindMap(it.value(), slotAt));
        }
    }

    static AColor ColorOf(const json& j, const std::string& where) {
        // Three numbers make an opaque colour: [1, 0, 0] becomes (1, 0, 0, 1). Everything else
        // goes to Point4Of, which asks for four and reports the place when it does not get them.
        if (j.is_array() && j.size() == 3) {
            Point3 p = R::Point(j, where);
            return AColor(p.x, p.y, p.z, 1.0f);
        }
        return AColor(R::Point4Of(j, where, 4));
    }

    void FillMap(const json& j, const std::string& where) {
        // The cast holds because FillMap is only called for entries of "maps", for which
        // CreateItems makes nothing but map classes. The dynamic_casts below then select the keys
        // that class understands.
        auto* map = static_cast<Texmap*>(ItemOf(j, where));
        if (auto* bm = dynamic_cast<BitmapTex*>(map)) {
            // The file is the one required key of a bitmap, though the text may be empty. Its path
            // is made absolute against the document's folder here, so the scene does not depend on
            // the working directory.
            bm->SetMapName(
                FilePath(R::String(R::Field(j, "file", where), R::Path(where, "file"))).c_str());
            if (const json* a = R::Optional(j, "alpha_source", where)) {
                std::string s = R::String(*a, R::Path(where, "alpha_source"));
                if (s == "file")
                    bm->SetAlphaSource(ALPHA_FILE);
                else if (s == "rgb")
                    bm->SetAlphaSource(ALPHA_RGB);
                else if (s == "none")
                    bm->SetAlphaSource(ALPHA_NONE);
                else
                    throw DocumentError(R::Path(where, "alpha_source"),
                                        "expected \"file\", \"rgb\" or \"none\"");
            }
        } else if (auto* solid = dynamic_cast<SolidColorTex*>(map)) {
            if (const json* c = R::Optional(j, "color", where))
                solid->SetColor(ColorOf(*c, R::Path(where, "color")));
        } else if (auto* checker = dynamic_cast<CheckerTex*>(map)) {
            // The two colours must be given together: a list of one is an error and does not mean
            // that the second keeps its default.
            if (const json* c = R::Optional(j, "colors", where)) {
                std::string at = R::Path(where, "colors");
                if (!c->is_array() || c->size() != 2)
                    throw DocumentError(at, "expected two colours");
                checker->SetColor(0, ColorOf((*c)[0], R::Path(at, std::size_t(0))));
                checker->SetColor(1, ColorOf((*c)[1], R::Path(at, std::size_t(1))));
            }
        }
        // Placement is handed over by reference and changed in place, so keys left out keep the
        // values the map was created with. This, the slots and the extras apply to all three map
        // classes.
        if (const json* p = R::Optional(j, "placement", where))
            Placement(*p, R::Path(where, "placement"), map->Placement());
        SubMaps(j, where, map);
        Extras(j, where, map);
    }

    static void Placement(const json& j, const std::string& where, UVPlacement& p) {
        auto num = [&](const char* key, float& out) {
            if (const json* v = R::Optional(j, key, where))
                out = R::Float(*v, R::Path(where, key));
        };
        auto integer = [&](const char* key, int& out) {
            if (const json* v = R::Optional(j, key, where))
                out = R::Int(*v, R::Path(where, key));
        };
        num("u_offset", p.uOffset);
        num("v_offset", p.vOffset);
        num("u_tiling", p.uTiling);
        num("v_tiling", p.vTiling);
        num("angle", p.wAngle);
        integer("tiling", p.tiling);
        integer("uvw_source", p.uvwSource);
        integer("map_channel", p.mapChannel);
        // Checked on the stored result after all keys are read. The upper limit is exclusive, so
        // 99 is the last channel; the negative channels that a mesh accepts are not accepted here.
        if (p.mapChannel < 0 || p.mapChannel >= MAX_MESHMAPS)
            throw DocumentError(R::Path(where, "map_channel"), "map channels lie in 0..99");
    }

    void FillMaterial(const json& j, const std::string& where) {
        auto* mtl = static_cast<Mtl*>(ItemOf(j, where));
        // The three helpers below share one pattern: look the key up, check the value with its own
        // path, and call the setter only when the key is present. A key left out therefore keeps
        // the material's own default.
        auto color = [&](const char* key, auto set) {
            if (const json* v = R::Optional(j, key, where)) {
                Point3 p = R::Point(*v, R::Path(where, key));
                set(Color(p.x, p.y, p.z));
            }
        };
        auto number = [&](const char* key, auto set) {
            if (const json* v = R::Optional(j, key, where))
                set(R::Float(*v, R::Path(where, key)));
        };
        auto flag = [&](const char* key, auto set) {
            if (const json* v = R::Optional(j, key, where))
                set(R::Bool(*v, R::Path(where, key)));
        };
        if (auto* multi = dynamic_cast<MultiMtl*>(mtl)) {
            const json& subs = R::Field(j, "sub_materials", where);
            std::string at = R::Path(where, "sub_materials");
            R::RequireArray(subs, at);
            // The count is set first so that every index used in the loop exists. Each entry takes
            // the slot of its position in the list, and material ids on faces depend on that
            // position.
            multi->SetNumSubMtls(int(subs.size()));
            for (std::size_t i = 0; i < subs.size(); ++i) {
                std::string subAt = R::Path(at, i);
                const json& s = subs[i];
                // An entry has three forms: an id, null for an empty slot, or an object with
                // "material" and "slot". A null must still count as an entry, or the sub-materials
                // after it would move up by one: in ["a", null, "b"], "b" belongs at index 2.
                if (s.is_string() || s.is_null()) {
                    if (s.is_string())
                        multi->SetSubMtl(int(i), FindMaterial(s, subAt));
                    continue;
                }
                if (const json* m = R::Optional(s, "material", subAt))
                    multi->SetSubMtl(int(i), FindMaterial(*m, R::Path(subAt, "material")));
                if (const json* slot = R::Optional(s, "slot", subAt))
                    multi->SetSubMtlSlotName(int(i),
                                             R::String(*slot, R::Path(subAt, "slot")).c_str());
            }
        } else if (auto* shader = dynamic_cast<ShaderMtl*>(mtl)) {
            if (const json* e = R::Optional(j, "effect", where))
                shader->SetEffectFile(FilePath(R::String(*e, R::Path(where, "effect"))).c_str());
            if (const json* b = R::Optional(j, "bitmaps", where)) {
                std::string at = R::Path(where, "bitmaps");
                R::RequireArray(*b, at);
                // Bitmaps are passed on by position with their names. A name is required, but a
                // file is not: a parameter without one is stored with an empty path, so the list
                // keeps its length and order.
                for (std::size_t i = 0; i < b->size(); ++i) {
                    std::string bAt = R::Path(at, i);
                    std::string name =
                        R::String(R::Field((*b)[i], "name", bAt), R::Path(bAt, "name"));
                    std::string file;
                    if (const json* f = R::Optional((*b)[i], "file", bAt))
                        file = FilePath(R::String(*f, R::Path(bAt, "file")));
                    shader->SetBitmapParam(int(i), name.c_str(), file.c_str());
                }
            }
            color("diffuse", [&](Color c) { shader->SetDiffuse(c); });
        } else if (auto* std = dynamic_cast<StdMat*>(mtl)) {
            color("ambient", [&](Color c) { std->SetAmbient(c); });
            color("diffuse", [&](Color c) { std->SetDiffuse(c); });
            color("specular", [&](Color c) { std->SetSpecular(c); });
            color("self_illum_color", [&](Color c) { std->SetSelfIllumColor(c); });
            number("shininess", [&](float v) { std->SetShininess(v); });
            number("shininess_strength", [&](float v) { std->SetShinStr(v); });
            number("transparency", [&](float v) { std->SetXParency(v); });
            number("self_illumination", [&](float v) { std->SetSelfIllum(v); });
            flag("self_illum_color_on", [&](bool v) { std->SetSelfIllumColorOn(v); });
            flag("two_sided", [&](bool v) { std->SetTwoSided(v); });
            if (const json* a = R::Optional(j, "map_amounts", where)) {
                // Here std is the material, yet std::string still means the library type, because
                // a name before :: is looked up among namespaces and types only and the local
                // variable is skipped.
                std::string at = R::Path(where, "map_amounts");
                R::RequireObject(*a, at);
                for (auto it = a->begin(); it != a->end(); ++it) {
                    int slot = StdMatSlotFromName(it.key().c_str());
                    if (slot < 0)
                        throw DocumentError(at + "/" + it.key(),
                                            "not a map slot of a standard material");
                    // The amounts are kept apart from "maps", so a slot can have an amount without
                    // holding a map. A key that StdMatSlotFromName does not know has already been
                    // refused above.
                    std->SetTexmapAmt(slot, R::Float(it.value(), at + "/" + it.key()));
                }
            }
        }
        SubMaps(j, where, mtl);
        Extras(j, where, mtl);
    }

    // ---- nodes

    void CreateNode(const json& j, const std::string& where, INode* parent) {
        // Creates the node and then its children, and reads everything that concerns this node
        // alone. What may name another node or a material is left to FillNode, because that target
        // may not exist yet.
        R::RequireObject(j, where);
        std::string name = R::String(R::Field(j, "name", where), R::Path(where, "name"));
        // A node without a name gets a readable id for messages and lookups, but the node itself
        // keeps its empty name. Two such nodes clash unless one is given an "id".
        std::string id = name.empty() ? "unnamed" : name;
        if (const json* idj = R::Optional(j, "id", where))
            id = R::String(*idj, R::Path(where, "id"));
        INode* node = scene_.CreateNode(name.c_str(), parent);
        // Ids are unique over the whole tree and not just among siblings, since references carry
        // only an id and no path. Two nodes may still share a name when one has an "id" of its
        // own.
        if (!nodes_.emplace(id, node).second)
            throw DocumentError(where, "two nodes have the id \"" + id +
                                           "\" (give one an \"id\" of its own)");
        if (const json* s = R::Optional(j, "selected", where))
            node->SetSelected(R::Bool(*s, R::Path(where, "selected")));
        // The transform is read in this first pass on purpose: ReadModifier later asks bones for
        // their matrices at time 0, and by then every node must have its position, rotation and
        // scale.
        if (const json* tm = R::Optional(j, "transform", where))
            Transform(*tm, R::Path(where, "transform"), node);
        // The offset applies to the object and not to the children, and holds constants only. Each
        // of its three parts may be left out on its own.
        if (const json* off = R::Optional(j, "object_offset", where)) {
            std::string at = R::Path(where, "object_offset");
            if (const json* p = R::Optional(*off, "position", at))
                node->SetObjOffsetPos(R::Point(*p, R::Path(at, "position")));
            if (const json* r = R::Optional(*off, "rotation", at))
                node->SetObjOffsetRot(R::Rotation(*r, R::Path(at, "rotation")));
            if (const json* s = R::Optional(*off, "scale", at))
                node->SetObjOffsetScale(R::Point(*s, R::Path(at, "scale")));
        }
        if (const json* u = R::Optional(j, "user_properties", where))
            node->SetUserPropBuffer(MSTR(R::String(*u, R::Path(where, "user_properties"))));
        // Queued before the children are visited, so FillNode runs in document order with parents
        // ahead of their children.
        pending_.push_back({node, &j, where});
        if (const json* children = R::Optional(j, "children", where)) {
            std::string at = R::Path(where, "children");
            R::RequireArray(*children, at);
            for (std::size_t i = 0; i < children->size(); ++i)
                CreateNode((*children)[i], R::Path(at, i), node);
        }
    }

    static void Transform(const json& j, const std::string& where, INode* node) {
        Control* c = node->GetTMController();
        // Writes straight into the tracks of the node's controller. Each part may be constant or
        // animated independently of the others, and a part left out keeps what the controller
        // started with. The converters turn the generic four numbers into the type of the track.
        if (const json* p = R::Optional(j, "position", where))
            ReadTrack(*p, R::Path(where, "position"), 3, c->position, AsPoint);
        if (const json* r = R::Optional(j, "rotation", where))
            ReadTrack(*r, R::Path(where, "rotation"), 4, c->rotation, AsQuat);
        if (const json* s = R::Optional(j, "scale", where))
            ReadTrack(*s, R::Path(where, "scale"), 3, c->scale, AsPoint);
        if (const json* cls = R::Optional(j, "controller_class", where))
            c->SetClassIdentity(R::ClassId(*cls, R::Path(where, "controller_class")));
    }

    INode* FindNode(const json& j, const std::string& where) const {
        std::string id = R::String(j, where);
        auto it = nodes_.find(id);
        if (it == nodes_.end())
            throw DocumentError(where, "no node has the id \"" + id + "\"");
        return it->second;
    }

    // Second pass for one node. Each lookup by id may reach any node or item of the document,
    // whatever its position, as all of them have been created.
    void FillNode(const PendingNode& p) {
        const json& j = *p.j;
        if (const json* m = R::Optional(j, "material", p.where))
            p.node->SetMtl(FindMaterial(*m, R::Path(p.where, "material")));
        if (const json* t = R::Optional(j, "target", p.where)) {
            INode* target = FindNode(*t, R::Path(p.where, "target"));
            // The id may legitimately be found and still be wrong: a node aimed at itself has no
            // direction to look in.
            if (target == p.node)
                throw DocumentError(R::Path(p.where, "target"), "a node cannot target itself");
            p.node->SetTarget(target);
        }
        if (const json* o = R::Optional(j, "object", p.where))
            p.node->SetObjectRef(Object(*o, R::Path(p.where, "object"), p.node));
        Extras(j, p.where, p.node);
    }

    // ---- objects

    ::Object* Object(const json& j, const std::string& where, INode* node) {
        // Makes the object named by "type" and reads its own keys, then adds the extras, then
        // wraps the result when there are modifiers. Inside this class the name Object means this
        // method, which is why the type is written ::Object.
        std::string type = R::String(R::Field(j, "type", where), R::Path(where, "type"));
        ::Object* obj = nullptr;
        // Stays at -1 for objects without a mesh, which tells ReadModifier that there is no vertex
        // count to compare weights with. Meshes and patches set it after reading their vertices.
        int vertexCount = -1;
        if (type == "mesh") {
            auto* tri = scene_.Create<TriObject>();
            ReadMesh(j, where, tri->mesh);
            vertexCount = tri->mesh.getNumVerts();
            obj = tri;
        } else if (type == "patch") {
            auto* patch = scene_.Create<PatchObject>();
            // A patch object is filled through its tessellation, with the same keys and checks as
            // a mesh, so weights on it count the tessellation's vertices.
            ReadMesh(j, where, patch->tessellation);
            vertexCount = patch->tessellation.getNumVerts();
            obj = patch;
        } else if (type == "sphere") {
            auto* sphere = scene_.Create<SphereObject>();
            if (const json* r = R::Optional(j, "radius", where))
                sphere->GetParamBlock(0)->SetValue(SPHERE_RADIUS, 0,
                                                   SphereRadius(*r, R::Path(where, "radius")));
            if (const json* s = R::Optional(j, "segments", where))
                sphere->GetParamBlock(0)->SetValue(SPHERE_SEGMENTS, 0,
                                                   SphereSegments(*s, R::Path(where, "segments")));
            obj = sphere;
        } else if (type == "spline") {
            auto* shape = scene_.Create<SplineShape>();
            const json& splines = R::Field(j, "splines", where);
            std::string at = R::Path(where, "splines");
            R::RequireArray(splines, at);
            for (std::size_t i = 0; i < splines.size(); ++i) {
                std::string sAt = R::Path(at, i);
                Spline3D s;
                if (const json* c = R::Optional(splines[i], "closed", sAt))
                    s.closed = R::Bool(*c, R::Path(sAt, "closed"));
                // Knots come as one flat list of coordinates. The count is checked to be a
                // multiple of 3, so the loop can read v + 1 and v + 2 freely: nine numbers give
                // three knots.
                std::vector<float> k =
                    R::Floats(R::Field(splines[i], "knots", sAt), R::Path(sAt, "knots"), 3);
                for (std::size_t v = 0; v < k.size(); v += 3)
                    s.knots.emplace_back(k[v], k[v + 1], k[v + 2]);
                shape->splines.push_back(std::move(s));
            }
            obj = shape;
        } else if (type == "camera") {
            obj = Camera(j, where);
        } else if (type == "light") {
            obj = Light(j, where);
        } else if (type == "target") {
            obj = scene_.Create<TargetObject>();
        } else if (type == "helper") {
            // Without a "class_id" the helper is a dummy. The generic type below has no such
            // default and must state both its class and its super class, since nothing else tells
            // what it is.
            Class_ID cid(DUMMY_CLASS_ID, 0);
            if (const json* c = R::Optional(j, "class_id", where))
                cid = R::ClassId(*c, R::Path(where, "class_id"));
            obj = scene_.Create<HelperObject>(cid);
        } else if (type == "generic") {
            SClass_ID sid =
                R::Word(R::Field(j, "super_class", where), R::Path(where, "super_class"));
            Class_ID cid = R::ClassId(R::Field(j, "class_id", where), R::Path(where, "class_id"));
            obj = scene_.Create<GenericObject>(sid, cid);
        } else {
            throw DocumentError(R::Path(where, "type"),
                                "unknown object type \"" + type +
                                    "\" (mesh, patch, sphere, spline, camera, light, target, "
                                    "helper or generic)");
        }
        // The extras belong to the base object and are read before the wrapper exists; each
        // modifier has its own, read in ReadModifier.
        Extras(j, where, obj);
        if (const json* mods = R::Optional(j, "modifiers", where)) {
            std::string at = R::Path(where, "modifiers");
            R::RequireArray(*mods, at);
            // An empty list means the same as no list: the node gets the bare object and not a
            // derived object with nothing on it.
            if (mods->empty())
                return obj;
            // One wrapper holds all the modifiers, added in list order. The node is passed along
            // because the skin and physique data record which node they belong to, and the vertex
            // count because their weights are checked against it.
            auto* derived = scene_.Create<DerivedObject>(obj);
            for (std::size_t i = 0; i < mods->size(); ++i)
                ReadModifier((*mods)[i], R::Path(at, i), node, derived, vertexCount);
            return derived;
        }
        return obj;
    }

    static void CheckIndices(const std::vector<std::int32_t>& indices, std::size_t limit,
                             const std::string& where, const char* what) {
        // The limit is exclusive: with 8 vertices, 7 passes and 8 is refused. A negative index is
        // tested before the conversion to an unsigned type. An empty list passes whatever the
        // limit, and with a limit of 0 every index fails.
        for (std::size_t i = 0; i < indices.size(); ++i)
            if (indices[i] < 0 || std::size_t(indices[i]) >= limit)
                throw DocumentError(where, "index " + std::to_string(i) + " (" +
                                               std::to_string(indices[i]) + ") is not one of the " +
                                               std::to_string(limit) + " " + what);
    }

    static void ReadMesh(const json& j, const std::string& where, Mesh& mesh) {
        // Arrays are read and checked before they are copied into the mesh. They are flat, so the
        // counts come from dividing by 3: a cube of 8 corners has 24 numbers in "vertices" and,
        // cut into 12 triangles, 36 in "faces".
        std::vector<float> v =
            R::Floats(R::Field(j, "vertices", where), R::Path(where, "vertices"), 3);
        std::vector<std::int32_t> f =
            R::Ints(R::Field(j, "faces", where), R::Path(where, "faces"), 3);
        // Later code may index the vertices by a face's corners without a test of its own, so no
        // face may reach the mesh before its indices have been checked against the vertex count.
        CheckIndices(f, v.size() / 3, R::Path(where, "faces"), "vertices");
        std::size_t faceCount = f.size() / 3;
        mesh.setNumVerts(int(v.size() / 3));
        for (std::size_t i = 0; i < mesh.verts.size(); ++i)
            mesh.verts[i] = Point3(v[i * 3], v[i * 3 + 1], v[i * 3 + 2]);
        mesh.setNumFaces(int(faceCount));
        for (std::size_t i = 0; i < faceCount; ++i)
            mesh.faces[i].setVerts(DWORD(f[i * 3]), DWORD(f[i * 3 + 1]), DWORD(f[i * 3 + 2]));
        // Returns one value per face, or an empty vector when the key is absent, in which case the
        // loops that follow do nothing and the faces keep their defaults. A list of any other
        // length is an error and is never padded.
        auto perFace = [&](const char* key) {
            std::vector<std::int32_t> values;
            if (const json* s = R::Optional(j, key, where)) {
                // The single number is wrapped in an array so that it passes through the same
                // check as a listed one. With 12 faces, a value of 3 becomes twelve entries of 3.
                if (s->is_number()) // one value for every face
                    return std::vector<std::int32_t>(
                        faceCount, R::Ints(json::array({*s}), R::Path(where, key))[0]);
                values = R::Ints(*s, R::Path(where, key));
                if (values.size() != faceCount)
                    throw DocumentError(R::Path(where, key), "expected one value per face (" +
                                                                 std::to_string(faceCount) +
                                                                 "), found " +
                                                                 std::to_string(values.size()));
            }
            return values;
        };
        std::vector<std::int32_t> smoothing = perFace("smoothing");
        // A smoothing value is a set of 32 bits carried in a signed number. Going through uint32_t
        // keeps exactly those bits whatever the width of DWORD: -1 becomes 0xFFFFFFFF, that is,
        // all groups.
        for (std::size_t i = 0; i < smoothing.size(); ++i)
            mesh.faces[i].setSmGroup(DWORD(std::uint32_t(smoothing[i])));
        std::vector<std::int32_t> matIds = perFace("material_ids");
        for (std::size_t i = 0; i < matIds.size(); ++i) {
            // Tested before the cast to MtlID, so that 65536 is reported and not cut down to a
            // different id.
            if (matIds[i] < 0 || matIds[i] > 0xFFFF)
                throw DocumentError(R::Path(where, "material_ids"),
                                    "material id " + std::to_string(i) + " is outside 0..65535");
            mesh.faces[i].setMatID(MtlID(matIds[i]));
        }
        if (const json* maps = R::Optional(j, "maps", where)) {
            std::string at = R::Path(where, "maps");
            R::RequireArray(*maps, at);
            for (std::size_t m = 0; m < maps->size(); ++m) {
                std::string mAt = R::Path(at, m);
                const json& mj = (*maps)[m];
                int channel = R::Int(R::Field(mj, "channel", mAt), R::Path(mAt, "channel"));
                // Hidden channels have negative numbers, so the range starts below zero. It has to
                // be checked before mapSupport and Map use the channel as an index.
                if (channel < -NUM_HIDDENMAPS || channel >= MAX_MESHMAPS)
                    throw DocumentError(R::Path(mAt, "channel"), "map channels lie in -2..99");
                // A channel is switched on further down once its data is read, so finding it on
                // already means an earlier entry of this list had the same number.
                if (mesh.mapSupport(channel))
                    throw DocumentError(R::Path(mAt, "channel"),
                                        "channel " + std::to_string(channel) + " is given twice");
                std::vector<float> tv =
                    R::Floats(R::Field(mj, "vertices", mAt), R::Path(mAt, "vertices"), 3);
                const json& tfj = R::Field(mj, "faces", mAt);
                // "same" reuses the mesh's own corner indices, for maps with one map vertex per
                // vertex. The checks below still apply to that copy: with 8 vertices but only 6
                // map vertices, a face that uses corner 7 is refused.
                std::vector<std::int32_t> tf =
                    tfj == "same" ? f : R::Ints(tfj, R::Path(mAt, "faces"), 3);
                if (tf.size() != f.size())
                    throw DocumentError(R::Path(mAt, "faces"), "expected one map face per face (" +
                                                                   std::to_string(faceCount) + ")");
                CheckIndices(tf, tv.size() / 3, R::Path(mAt, "faces"), "map vertices");
                // Only tv is resized here. The loop over tf relies on a map face being there for
                // each mesh face, so the mesh's face count has to be set before the channel is
                // switched on.
                mesh.setMapSupport(channel, TRUE);
                MeshMap& mm = mesh.Map(channel);
                mm.tv.resize(tv.size() / 3);
                for (std::size_t i = 0; i < mm.tv.size(); ++i)
                    mm.tv[i] = UVVert(tv[i * 3], tv[i * 3 + 1], tv[i * 3 + 2]);
                for (std::size_t i = 0; i < faceCount; ++i)
                    mm.tf[i].setTVerts(DWORD(tf[i * 3]), DWORD(tf[i * 3 + 1]),
                                       DWORD(tf[i * 3 + 2]));
            }
        }
        if (const json* n = R::Optional(j, "normals", where)) {
            std::string at = R::Path(where, "normals");
            std::vector<float> nv =
                R::Floats(R::Field(*n, "normals", at), R::Path(at, "normals"), 3);
            const json& nfj = R::Field(*n, "faces", at);
            std::vector<std::int32_t> nf =
                nfj == "same" ? f : R::Ints(nfj, R::Path(at, "faces"), 3);
            if (nf.size() != f.size())
                throw DocumentError(R::Path(at, "faces"), "expected three normal ids per face");
            // Unlike vertex indices, -1 is valid here and marks a corner without a normal of its
            // own. The count is cast to a signed type for the comparison; against an unsigned one,
            // -1 would turn into a huge number and be refused.
            for (std::size_t i = 0; i < nf.size(); ++i)
                if (nf[i] < -1 || nf[i] >= std::int32_t(nv.size() / 3))
                    throw DocumentError(R::Path(at, "faces"),
                                        "normal id " + std::to_string(i) + " (" +
                                            std::to_string(nf[i]) +
                                            ") is neither -1 nor one of the " +
                                            std::to_string(nv.size() / 3) + " normals");
            // Stays empty when the key is absent, which the last loop reads as a signal to derive
            // the flags. With the key present the length must match, so each face has its own set
            // of bits.
            std::vector<std::int32_t> specified;
            if (const json* s = R::Optional(*n, "specified", at)) {
                specified = R::Ints(*s, R::Path(at, "specified"));
                if (specified.size() != faceCount)
                    throw DocumentError(R::Path(at, "specified"), "expected one bit set per face");
            }
            // The normals are created on the mesh only once all three lists have passed their
            // checks, and the counts are set before any entry is written through its index.
            MeshNormalSpec* normalSpec = mesh.SpecifyNormals();
            normalSpec->SetNumNormals(int(nv.size() / 3));
            for (int i = 0; i < normalSpec->GetNumNormals(); ++i)
                normalSpec->Normal(i) = Point3(nv[std::size_t(i) * 3], nv[std::size_t(i) * 3 + 1],
                                               nv[std::size_t(i) * 3 + 2]);
            normalSpec->SetNumFaces(int(faceCount));
            for (std::size_t i = 0; i < faceCount; ++i)
                for (int c = 0; c < 3; ++c) {
                    int id = nf[i * 3 + std::size_t(c)];
                    // Bit c of the face's value tells whether corner c is specified: 5 is binary
                    // 101, so corners 0 and 2 are and corner 1 is not. Without the list a corner
                    // counts as specified when it has a normal, that is, when its id is not -1.
                    normalSpec->Face(int(i)).SetNormalID(c, id);
                    normalSpec->Face(int(i)).SetSpecified(
                        c, specified.empty() ? id >= 0 : (specified[i] >> c) & 1);
                }
        }
    }

    ::Object* Camera(const json& j, const std::string& where) {
        // The camera is the simple class unless the document says otherwise. The class has to be
        // settled first because GenCamera takes it when it is made.
        Class_ID cid(SIMPLE_CAM_CLASS_ID, 0);
        if (const json* c = R::Optional(j, "class_id", where))
            cid = R::ClassId(*c, R::Path(where, "class_id"));
        if (cid.PartB() != 0 ||
            (cid.PartA() != SIMPLE_CAM_CLASS_ID && cid.PartA() != LOOKAT_CAM_CLASS_ID))
            throw DocumentError(R::Path(where, "class_id"),
                                "a camera is of class [0x1001, 0] or [0x1002, 0]");
        auto* cam = scene_.Create<GenCamera>(cid.PartA());
        CameraState& s = cam->state;
        if (const json* v = R::Optional(j, "ortho", where))
            s.isOrtho = R::Bool(*v, R::Path(where, "ortho"));
        if (const json* v = R::Optional(j, "fov", where))
            ReadTrack(*v, R::Path(where, "fov"), 1, cam->fov, AsFloat);
        if (const json* v = R::Optional(j, "target_distance", where))
            ReadTrack(*v, R::Path(where, "target_distance"), 1, cam->tdist, AsFloat);
        auto num = [&](const char* key, float& out) {
            if (const json* v = R::Optional(j, key, where))
                out = R::Float(*v, R::Path(where, key));
        };
        num("near_clip", s.hither);
        num("far_clip", s.yon);
        num("near_range", s.nearRange);
        num("far_range", s.farRange);
        if (const json* v = R::Optional(j, "manual_clip", where))
            s.manualClip = R::Bool(*v, R::Path(where, "manual_clip"));
        // The state carries plain copies of the two animated values, taken at time 0. They must be
        // taken after both tracks are read, or the state would show the defaults.
        s.fov = cam->fov.Value(0);
        s.tdist = cam->tdist.Value(0);
        return cam;
    }

    ::Object* Light(const json& j, const std::string& where) {
        Class_ID cid(OMNI_LIGHT_CLASS_ID, 0);
        if (const json* c = R::Optional(j, "class_id", where))
            cid = R::ClassId(*c, R::Path(where, "class_id"));
        // The light classes are consecutive numbers, so a range test covers them all; the second
        // part of the id must be 0. Without a "class_id" the light is an omni light.
        if (cid.PartB() != 0 || cid.PartA() < OMNI_LIGHT_CLASS_ID ||
            cid.PartA() > TDIR_LIGHT_CLASS_ID)
            throw DocumentError(R::Path(where, "class_id"),
                                "a light is of class [0x1011..0x1015, 0]");
        auto* light = scene_.Create<GenLight>(cid.PartA());
        // A light's values are spread over two structures, and the flat keys of the document are
        // sorted into them here. Colour and intensity are the exceptions: they can be animated and
        // go into tracks on the light itself.
        LightState& b = light->base;
        LightSettings& s = light->settings;
        // num and flag take the object and its path as arguments because the attenuation settings
        // sit in nested objects. integer always reads from the light's own object, where all its
        // keys are.
        auto num = [&](const json& o, const std::string& at, const char* key, float& out) {
            if (const json* v = R::Optional(o, key, at))
                out = R::Float(*v, R::Path(at, key));
        };
        auto integer = [&](const char* key, int& out) {
            if (const json* v = R::Optional(j, key, where))
                out = R::Int(*v, R::Path(where, key));
        };
        auto flag = [&](const json& o, const std::string& at, const char* key, BOOL& out) {
            if (const json* v = R::Optional(o, key, at))
                out = R::Bool(*v, R::Path(at, key));
        };
        flag(j, where, "on", b.on);
        if (const json* v = R::Optional(j, "color", where))
            ReadTrack(*v, R::Path(where, "color"), 3, light->color, AsPoint);
        if (const json* v = R::Optional(j, "intensity", where))
            ReadTrack(*v, R::Path(where, "intensity"), 1, light->intensity, AsFloat);
        num(j, where, "hotspot", b.hotsize);
        num(j, where, "falloff", b.fallsize);
        if (const json* a = R::Optional(j, "near_attenuation", where)) {
            std::string at = R::Path(where, "near_attenuation");
            flag(*a, at, "use", b.useNearAtten);
            num(*a, at, "start", b.nearAttenStart);
            num(*a, at, "end", b.nearAttenEnd);
        }
        if (const json* a = R::Optional(j, "far_attenuation", where)) {
            std::string at = R::Path(where, "far_attenuation");
            flag(*a, at, "use", b.useAtten);
            num(*a, at, "start", b.attenStart);
            num(*a, at, "end", b.attenEnd);
        }
        if (const json* v = R::Optional(j, "shape", where)) {
            std::string shape = R::String(*v, R::Path(where, "shape"));
            if (shape != "circle" && shape != "rect")
                throw DocumentError(R::Path(where, "shape"), "expected \"circle\" or \"rect\"");
            // Only the two accepted words reach this line, so whatever is not "rect" is "circle".
            b.shape = shape == "rect" ? RECT_LIGHT : CIRCLE_LIGHT;
        }
        num(j, where, "aspect", b.aspect);
        flag(j, where, "overshoot", b.overshoot);
        flag(j, where, "shadow", b.shadow);
        flag(j, where, "affect_diffuse", b.affectDiffuse);
        flag(j, where, "affect_specular", b.affectSpecular);
        flag(j, where, "ambient_only", b.ambientOnly);
        if (const json* v = R::Optional(j, "extra", where))
            b.extra = DWORD(R::Word(*v, R::Path(where, "extra")));
        num(j, where, "target_distance", s.tdist);
        flag(j, where, "cone_display", s.coneDisplay);
        integer("shadow_method", s.shadowMethod);
        num(j, where, "map_bias", s.mapBias);
        integer("map_size", s.mapSize);
        num(j, where, "ray_bias", s.rayBias);
        flag(j, where, "use_global", s.useGlobal);
        integer("shadow_type", s.shadowType);
        flag(j, where, "abs_map_bias", s.absMapBias);
        flag(j, where, "projector", s.projector);
        flag(j, where, "include", s.include);
        // The map can be looked up right away, because objects are read from FillNode, when all
        // maps have been created and filled.
        if (const json* v = R::Optional(j, "projector_map", where))
            light->projMap = FindMap(*v, R::Path(where, "projector_map"));
        return light;
    }

    void ReadModifier(const json& j, const std::string& where, INode* node, DerivedObject* derived,
                      int vertexCount) {
        std::string type = R::String(R::Field(j, "type", where), R::Path(where, "type"));
        ::Modifier* mod = nullptr;
        // Reads a bone list whose entries are a node id, an object with a "node" key, or null. A
        // null is kept as an empty bone, because weights name bones by their position: dropping
        // entry 1 of [a, null, b] would make the weights of bone 2 point past the end.
        auto bonesOf = [&](const char* key) {
            std::vector<INode*> bones;
            const json& list = R::Field(j, key, where);
            std::string at = R::Path(where, key);
            R::RequireArray(list, at);
            for (std::size_t i = 0; i < list.size(); ++i) {
                const json& b = list[i];
                std::string bAt = R::Path(at, i);
                if (b.is_null())
                    bones.push_back(nullptr);
                else if (b.is_object())
                    bones.push_back(FindNode(R::Field(b, "node", bAt), R::Path(bAt, "node")));
                else
                    bones.push_back(FindNode(b, bAt));
            }
            return bones;
        };
        auto checkPoints = [&](std::size_t points, const std::string& at) {
            // A negative vertex count means the object has no mesh to compare with, and any number
            // of points is accepted. Otherwise the points must match the vertices one to one,
            // since point p holds the weights of vertex p.
            if (vertexCount >= 0 && points != std::size_t(vertexCount))
                throw DocumentError(at, "the weights cover " + std::to_string(points) +
                                            " points but the mesh has " +
                                            std::to_string(vertexCount) + " vertices");
        };
        if (type == "skin") {
            auto* skin = scene_.Create<SkinModifier>();
            if (const json* i = R::Optional(j, "interface", where))
                skin->interfaceOffered = R::Bool(*i, R::Path(where, "interface"));
            std::vector<INode*> bones = bonesOf("bones");
            // Safe to index without a check, as bonesOf has already thrown if the key is missing
            // or is not an array. The raw list is needed again for the "init_tm" that bonesOf does
            // not return.
            const json& list = j["bones"];
            for (std::size_t i = 0; i < bones.size(); ++i) {
                // Unless "init_tm" is given, the bone's matrix at time 0 is taken as its matrix at
                // binding. An empty bone has no node to ask and starts from a default Matrix3.
                // AddBone is called for empty bones too, so the positions stay in step.
                Matrix3 init = bones[i] ? bones[i]->GetNodeTM(0) : Matrix3();
                if (list[i].is_object())
                    if (const json* tm =
                            R::Optional(list[i], "init_tm", R::Path(R::Path(where, "bones"), i)))
                        init =
                            R::Matrix(*tm, R::Path(R::Path(R::Path(where, "bones"), i), "init_tm"));
                skin->AddBone(bones[i], init);
            }
            auto* data = new SkinPointData;
            data->node = node;
            // The default for the skinned node itself is its object matrix at time 0, which
            // includes the object offset read in CreateNode. "skin_init_tm" replaces it below.
            data->skinInitTM = node->GetObjectTM(0);
            // The data is attached while still empty and then filled through the same pointer, so
            // the matrix and the points read below must be written to this object and not to a
            // copy.
            derived->AddModifier(skin, data);
            skin->AttachPointData(data);
            if (const json* tm = R::Optional(j, "skin_init_tm", where))
                data->skinInitTM = R::Matrix(*tm, R::Path(where, "skin_init_tm"));
            if (const json* w = R::Optional(j, "weights", where)) {
                std::string at = R::Path(where, "weights");
                // Two forms are accepted: a list of bone and weight pairs for each point, or an
                // object with three flat arrays, which suits large meshes because those arrays can
                // be packed.
                if (w->is_array()) {
                    // [[bone, weight, bone, weight, ...], ...] per point.
                    for (std::size_t p = 0; p < w->size(); ++p) {
                        std::string pAt = R::Path(at, p);
                        // For example [0, 0.75, 2, 0.25] gives the point 0.75 of bone 0 and 0.25
                        // of bone 2. The multiple of 2 ensures that no bone lacks its weight; an
                        // empty list is a point without weights.
                        std::vector<float> pairs = R::Floats((*w)[p], pAt, 2);
                        std::vector<SkinWeight> point;
                        for (std::size_t k = 0; k < pairs.size(); k += 2) {
                            // Bone indices arrive as floats among the weights, so each one is
                            // compared with its whole part: 1.5 is refused, and so is an index
                            // below 0 or not below the number of bones.
                            if (pairs[k] != float(int(pairs[k])) || pairs[k] < 0 ||
                                pairs[k] >= float(bones.size()))
                                throw DocumentError(R::Path(pAt, k),
                                                    "not a bone index of this skin");
                            point.push_back({int(pairs[k]), pairs[k + 1]});
                        }
                        data->points.push_back(std::move(point));
                    }
                } else {
                    std::vector<std::int32_t> counts =
                        R::Ints(R::Field(*w, "counts", at), R::Path(at, "counts"));
                    std::vector<std::int32_t> ids =
                        R::Ints(R::Field(*w, "bones", at), R::Path(at, "bones"));
                    std::vector<float> values =
                        R::Floats(R::Field(*w, "weights", at), R::Path(at, "weights"));
                    // The counts must add up to the length of both other arrays, since the loop
                    // that follows reads them without a bounds check. Negative counts are refused
                    // first; otherwise one could cancel out another and the sum would still fit.
                    std::size_t total = 0;
                    for (std::int32_t c : counts) {
                        if (c < 0)
                            throw DocumentError(R::Path(at, "counts"), "negative weight count");
                        total += std::size_t(c);
                    }
                    if (ids.size() != total || values.size() != total)
                        throw DocumentError(at, "the counts add up to " + std::to_string(total) +
                                                    " weights but bones and weights hold " +
                                                    std::to_string(ids.size()) + " and " +
                                                    std::to_string(values.size()));
                    // Bone indices stay as stored (a damaged skin may hold -1); readers decide.
                    std::size_t k = 0;
                    // k runs on from one point to the next and is never reset. With counts [2, 1],
                    // bones [0, 1, 1] and weights [0.5, 0.5, 1], the first point takes entries 0
                    // and 1 and the second takes entry 2.
                    for (std::int32_t c : counts) {
                        std::vector<SkinWeight> point;
                        for (std::int32_t i = 0; i < c; ++i, ++k)
                            point.push_back({ids[k], values[k]});
                        data->points.push_back(std::move(point));
                    }
                }
                checkPoints(data->points.size(), at);
            }
            mod = skin;
        } else if (type == "physique") {
            auto* phy = scene_.Create<PhysiqueModifier>();
            // The bones and the links are read separately: a link names its node by id and not by
            // a position in this list, and the node is looked up in the whole document.
            phy->bones = bonesOf("bones");
            auto* data = new PhysiquePointData;
            data->node = node;
            derived->AddModifier(phy, data);
            phy->AttachPointData(data);
            if (const json* pts = R::Optional(j, "points", where)) {
                std::string at = R::Path(where, "points");
                R::RequireArray(*pts, at);
                for (std::size_t p = 0; p < pts->size(); ++p) {
                    std::string pAt = R::Path(at, p);
                    R::RequireArray((*pts)[p], pAt);
                    std::vector<PhysiquePointData::Link> links;
                    for (std::size_t k = 0; k < (*pts)[p].size(); ++k) {
                        std::string lAt = R::Path(pAt, k);
                        const json& l = (*pts)[p][k];
                        // Each point is a list of [node id, weight] pairs, nested and not flat as
                        // in a skin, because a pair mixes a text with a number and cannot be
                        // packed.
                        if (!l.is_array() || l.size() != 2)
                            throw DocumentError(lAt, "expected [node id, weight]");
                        links.push_back({FindNode(l[0], R::Path(lAt, std::size_t(0))),
                                         R::Float(l[1], R::Path(lAt, std::size_t(1)))});
                    }
                    data->points.push_back(std::move(links));
                }
                checkPoints(data->points.size(), at);
            }
            mod = phy;
        } else if (type == "command_skin") {
            auto* cmd = scene_.Create<CommandSkinModifier>();
            cmd->bones = bonesOf("bones");
            int points = R::Int(R::Field(j, "point_count", where), R::Path(where, "point_count"));
            if (points < 0)
                throw DocumentError(R::Path(where, "point_count"), "must not be negative");
            // The negative case is ruled out just before, so the conversion to an unsigned count
            // is exact. The count is compared with the mesh even when no weights follow.
            checkPoints(std::size_t(points), R::Path(where, "point_count"));
            cmd->SetPointCount(points);
            if (const json* w = R::Optional(j, "weights", where)) {
                std::vector<float> values = R::Floats(*w, R::Path(where, "weights"));
                // A full table is required, one weight for every pair of point and bone. Each
                // point's weights lie together: with 3 bones, the weight of point 2 for bone 1 is
                // at 2 * 3 + 1 = 7.
                if (values.size() != std::size_t(points) * cmd->bones.size())
                    throw DocumentError(R::Path(where, "weights"),
                                        "expected point count x bone count weights");
                for (int p = 0; p < points; ++p)
                    for (std::size_t b = 0; b < cmd->bones.size(); ++b)
                        cmd->SetWeight(p, int(b), values[std::size_t(p) * cmd->bones.size() + b]);
            }
            // Added without any per-point data, as the weights are held by the modifier itself,
            // unlike those of skin and physique.
            derived->AddModifier(cmd);
            mod = cmd;
        } else if (type == "generic") {
            Class_ID cid = R::ClassId(R::Field(j, "class_id", where), R::Path(where, "class_id"));
            mod = scene_.Create<GenericModifier>(cid);
            derived->AddModifier(mod);
        } else {
            throw DocumentError(R::Path(where, "type"),
                                "unknown modifier type \"" + type +
                                    "\" (skin, physique, command_skin or generic)");
        }
        // Name and extras come last because they apply to every modifier type; by then each branch
        // has set mod, and an unknown type has already thrown.
        if (const json* n = R::Optional(j, "name", where))
            mod->SetName(R::String(*n, R::Path(where, "name")).c_str());
        Extras(j, where, mod);
    }

    // ---- parameters, custom attributes, app data, note tracks

    void ParamValueOf(const json& j, const std::string& where, const ParamDef& def, ParamValue& v) {
        // Reads a single value by the base type, so that an element of a table is read just like a
        // lone value. The order of the tests matters: texts, references and matrices are dealt
        // with first, and the dimension is only asked for what remains.
        int type = BaseParamType(def.type);
        if (IsStringParamType(type)) {
            std::string s = R::String(j, where);
            // File names and bitmaps are paths and get the same treatment as texture files. Any
            // other text stays exactly as written, even when it looks like a path.
            v.text = MSTR(type == TYPE_FILENAME || type == TYPE_BITMAP ? FilePath(s) : s);
            return;
        }
        if (IsReferenceParamType(type)) {
            if (j.is_null()) {
                v.ref = nullptr;
                return;
            }
            R::RequireObject(j, where);
            // The first key present decides, in the order node, material, map. FindMaterial and
            // FindMap also make sure that the id is of the kind the key claims.
            if (const json* n = R::Optional(j, "node", where))
                v.ref = FindNode(*n, R::Path(where, "node"));
            else if (const json* m = R::Optional(j, "material", where))
                v.ref = FindMaterial(*m, R::Path(where, "material"));
            else if (const json* t = R::Optional(j, "map", where))
                v.ref = FindMap(*t, R::Path(where, "map"));
            else
                throw DocumentError(where, "expected {\"node\"|\"material\"|\"map\": id}");
            return;
        }
        if (type == TYPE_MATRIX3) {
            v.matrix = R::Matrix(j, where);
            return;
        }
        int dims = ParamTypeDimension(type);
        if (dims == 0)
            throw DocumentError(where, std::string("parameters of type ") + ParamTypeName(type) +
                                           " carry no value in a document");
        // Numeric parameters can be animated like a transform. They are all stored as four numbers
        // whatever their dimension, so no conversion is needed.
        ReadTrack(j, where, dims, v.numeric, AsPoint4);
    }

    void ParamBlocks(const json& list, const std::string& where, Animatable* a) {
        R::RequireArray(list, where);
        for (std::size_t b = 0; b < list.size(); ++b) {
            std::string bAt = R::Path(where, b);
            const json& bj = list[b];
            // Blocks are matched by position. An object that comes with blocks of its own, such as
            // a sphere, has its existing block filled; a position without a block gets a new one.
            IParamBlock2* pb = a->GetParamBlock(int(b));
            if (!pb) {
                // The name is asked for only when the block is new. For an existing block the key
                // therefore counts as unknown, and KeepUnknownKeys passes over it if the writer
                // puts the same key there.
                std::string name = "Parameters";
                if (const json* n = R::Optional(bj, "name", bAt))
                    name = R::String(*n, R::Path(bAt, "name"));
                pb = a->AddParamBlock(name.c_str());
            }
            const json& params = R::Field(bj, "params", bAt);
            std::string pAt = R::Path(bAt, "params");
            R::RequireArray(params, pAt);
            for (std::size_t i = 0; i < params.size(); ++i) {
                std::string at = R::Path(pAt, i);
                const json& p = params[i];
                int id = R::Int(R::Field(p, "id", at), R::Path(at, "id"));
                // Checked before the cast to ParamID, so that an id such as 40000 is reported and
                // cannot come out as some other parameter's id.
                if (id < -32768 || id > 32767)
                    throw DocumentError(R::Path(at, "id"), "parameter ids are 16-bit");
                std::string name = R::String(R::Field(p, "name", at), R::Path(at, "name"));
                std::string typeName = R::String(R::Field(p, "type", at), R::Path(at, "type"));
                int type = ParamTypeFromName(typeName.c_str());
                if (type < 0)
                    throw DocumentError(R::Path(at, "type"),
                                        "unknown parameter type \"" + typeName + "\"");
                bool table = false;
                if (const json* t = R::Optional(p, "table", at))
                    table = R::Bool(*t, R::Path(at, "table"));
                // The table flag is merged into the type before the comparison below, so a table
                // and a single value of the same base type do not pass for each other.
                if (table)
                    type |= TYPE_TAB;
                ParamDef* def = pb->GetParamDef(ParamID(id));
                // A parameter that exists already keeps its type, because the code that owns it
                // expects that type. The document may only give it a new value.
                if (def && def->type != type)
                    throw DocumentError(at, "parameter " + std::to_string(id) + " is of type " +
                                                ParamTypeName(def->type) + " in this block");
                if (!def) {
                    // AddParam is followed by a fresh lookup, so that a new and an existing
                    // parameter are filled by the same code below.
                    pb->AddParam(ParamID(id), name.c_str(), ParamType2(type));
                    def = pb->GetParamDef(ParamID(id));
                }
                if (table) {
                    const json& values = R::Field(p, "values", at);
                    std::string vAt = R::Path(at, "values");
                    R::RequireArray(values, vAt);
                    // The old values are replaced as a whole, so the table ends up exactly as long
                    // as the document's list, and an empty list makes an empty table. The size is
                    // final before ParamValueOf receives references to the elements.
                    def->values.assign(values.size(), ParamValue());
                    for (std::size_t k = 0; k < values.size(); ++k)
                        ParamValueOf(values[k], R::Path(vAt, k), *def, def->values[k]);
                } else if (const json* v = R::Optional(p, "value", at)) {
                    ParamValueOf(*v, R::Path(at, "value"), *def, def->values.front());
                } else if (IsReferenceParamType(type)) {
                    // A reference may leave out "value" and then points to nothing, the same as an
                    // explicit null. For any other type a missing value is an error, since there
                    // is no neutral value to assume.
                    def->values.front().ref = nullptr;
                } else {
                    throw DocumentError(at, "missing \"value\"");
                }
            }
        }
    }

    void Extras(const json& j, const std::string& where, Animatable* a) {
        // Reads what every kind of scene item can carry, so that nodes, objects, modifiers,
        // materials and maps all share this one method. It needs the complete id tables, as
        // parameter values can refer to nodes, materials and maps.
        if (const json* pb = R::Optional(j, "param_blocks", where))
            ParamBlocks(*pb, R::Path(where, "param_blocks"), a);
        if (const json* ca = R::Optional(j, "custom_attributes", where)) {
            std::string at = R::Path(where, "custom_attributes");
            R::RequireArray(*ca, at);
            for (std::size_t i = 0; i < ca->size(); ++i) {
                std::string cAt = R::Path(at, i);
                std::string name = "Custom Attributes";
                if (const json* n = R::Optional((*ca)[i], "name", cAt))
                    name = R::String(*n, R::Path(cAt, "name"));
                auto* attrib = new CustAttrib(name.c_str());
                // The attribute is attached before it is filled. The call below is recursive: an
                // attribute carries parameter blocks and may itself have attributes, app data or
                // note tracks.
                a->AllocCustAttribContainer()->AppendCustAttrib(attrib);
                Extras((*ca)[i], cAt, attrib);
            }
        }
        if (const json* ad = R::Optional(j, "app_data", where)) {
            std::string at = R::Path(where, "app_data");
            R::RequireArray(*ad, at);
            for (std::size_t i = 0; i < ad->size(); ++i) {
                std::string cAt = R::Path(at, i);
                const json& c = (*ad)[i];
                Class_ID cid = R::ClassId(R::Field(c, "class_id", cAt), R::Path(cAt, "class_id"));
                SClass_ID sid =
                    R::Word(R::Field(c, "super_class", cAt), R::Path(cAt, "super_class"));
                DWORD sub = DWORD(R::Word(R::Field(c, "sub_id", cAt), R::Path(cAt, "sub_id")));
                std::string text = R::String(R::Field(c, "data", cAt), R::Path(cAt, "data"));
                std::vector<std::uint8_t> bytes;
                if (!Base64Decode(text, bytes))
                    throw DocumentError(R::Path(cAt, "data"), "invalid base64 data");
                // A chunk is found again by these three ids together, so a second one with the
                // same ids could not be told from the first.
                if (a->GetAppDataChunk(cid, sid, sub))
                    throw DocumentError(
                        cAt, "a chunk with this class, super class and sub id is given twice");
                // The decoded bytes live in a local vector that ends with this pass of the loop,
                // so the chunk is given a block of its own, taken from the SDK's allocator.
                void* data = MAX_malloc(bytes.size());
                std::memcpy(data, bytes.data(), bytes.size());
                a->AddAppDataChunk(cid, sid, sub, DWORD(bytes.size()), data);
            }
        }
        if (const json* nt = R::Optional(j, "note_tracks", where)) {
            std::string at = R::Path(where, "note_tracks");
            R::RequireArray(*nt, at);
            for (std::size_t i = 0; i < nt->size(); ++i) {
                std::string tAt = R::Path(at, i);
                auto* track = new DefNoteTrack;
                a->AddNoteTrack(track);
                const json& keys = R::Field((*nt)[i], "keys", tAt);
                std::string kAt = R::Path(tAt, "keys");
                R::RequireArray(keys, kAt);
                for (std::size_t k = 0; k < keys.size(); ++k) {
                    std::string at2 = R::Path(kAt, k);
                    TimeValue t = R::Time(R::Field(keys[k], "time", at2), R::Path(at2, "time"));
                    std::string text =
                        R::String(R::Field(keys[k], "text", at2), R::Path(at2, "text"));
                    // Flags are optional and default to 0, while a key's time and text are
                    // required. The keys are appended in document order.
                    DWORD flags = 0;
                    if (const json* f = R::Optional(keys[k], "flags", at2))
                        flags = DWORD(R::Word(*f, R::Path(at2, "flags")));
                    track->keys.Append(new NoteKey(t, MSTR(text), flags));
                }
            }
        }
    }

    Scene& scene_;
    fs::path baseDir_;
    // Maps and materials by id, filled by CreateItems. The pointers do not own anything: the scene
    // does.
    std::map<std::string, MtlBase*> items_;
    std::map<std::string, INode*> nodes_;
    // Filled by CreateNode and worked through once at the end of Document. Its entries point into
    // the document being read.
    std::vector<PendingNode> pending_;
};

std::string LineAndColumn(std::string_view text, std::size_t byte) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}
// The value with every lifted string given back its document text.
json WithDocumentTexts(const json& value, const BlobScope& blobs) {
    // Needed because an unknown key may hold a text that starts with "base64:". The parsed tree
    // has only a placeholder for it, which means nothing once the BlobScope has ended.
    if (value.is_string())
        return blobs.TextOf(value.get<std::string>());
    // Works on a copy, so the document stays as parsed. Arrays and objects are walked to any
    // depth; numbers, booleans and null are returned unchanged.
    json out = value;
    if (value.is_structured())
        for (auto it = out.begin(); it != out.end(); ++it)
            *it = WithDocumentTexts(*it, blobs);
    return out;
}

// Keys the schema does not know: a warning each, and kept for saving at their place in the
// document the scene is written as. A key the writer writes there itself is known (only
// written for the reader of the file, like a parameter block's name).
void KeepUnknownKeys(const AskedKeys& asked, const json& doc, const BlobScope& blobs, Scene& scene,
                     const fs::path& base) {
    auto unknown = asked.Unknown(doc);
    if (unknown.empty())
        return;
    // The scene is written out in full to see where its parts will stand, so it must be completely
    // built by now. The early return above spares documents without unknown keys this cost.
    json written = json::parse(SceneDocumentText(scene, base.string()));
    for (const auto& [pointer, value] : unknown) {
        std::string place = PlaceInWrittenDocument(doc, pointer, written);
        // The writer produces this key itself, so nothing would be lost on saving: neither a copy
        // nor a warning is needed.
        if (!place.empty() && written.contains(json::json_pointer(place)))
            continue;
        // Kept under the place in the written document, not the place in the one being read,
        // because saving puts the keys back into the former. Without such a place the key is only
        // warned about.
        if (!place.empty())
            // Lifted texts are the document's raw bytes, which need not be UTF-8.
            scene.unknownDocumentKeys.emplace_back(
                place, WithDocumentTexts(*value, blobs)
                           .dump(-1, ' ', false, json::error_handler_t::replace));
        scene.documentWarnings.push_back(
            pointer + (place.empty() ? ": a key this version does not know; it is not kept when "
                                       "the document is saved"
                                     : ": a key this version does not know; it is kept as "
                                       "written when the document is saved"));
    }
}
} // namespace

// Gives either a complete scene or null, never a half-built one. The error pointer may be null,
// and on success the text it points to is left alone. The text has to stay valid during the call
// only: the scopes that refer to it end here.
std::unique_ptr<Scene> ParseSceneDocument(std::string_view text, const std::string& baseDir,
                                          std::string* error) {
    // The packed arrays stay in `text`; the parser sees short placeholders.
    BlobScope blobs;
    json doc;
    try {
        doc = json::parse(blobs.LiftBlobs(text));
    } catch (const json::parse_error&) {
        // Positions are those of the lifted text: parse the original for the true place.
        try {
            json unused = json::parse(text.data(), text.data() + text.size());
            (void)unused;
        } catch (const json::parse_error& e) {
            // The parser counts bytes from 1 and LineAndColumn expects an offset from 0, hence the
            // subtraction, with 0 kept as it is.
            if (error) {
                std::string what = e.what();
                // The library's message has its own prefix with an exception number and a
                // position. It is cut off so that the place is not named twice; if the phrase is
                // not found, the whole message is used.
                std::size_t cut = what.find("syntax error");
                *error = LineAndColumn(text, e.byte > 0 ? e.byte - 1 : 0) + ": " +
                         (cut == std::string::npos ? what : what.substr(cut));
            }
            return nullptr;
        } catch (const json::exception&) {
            // The original holds another fault the parser meets first; no place to name.
        }
        // Reached when the second parse finds no syntax error to point at, so the message is a
        // general one without a line and column.
        if (error)
            *error = "the document cannot be parsed";
        return nullptr;
    } catch (const json::exception& e) {
        // Valid syntax the parser still cannot hold, such as a number beyond any double.
        if (error)
            *error = std::string("the document cannot be read: ") + e.what();
        return nullptr;
    }
    // Remembered before the new scene is made, because creating and destroying scenes can change
    // which one is current, and a failed load must leave that as it was.
    Scene* previous = Scene::Current();
    auto scene = std::make_unique<Scene>();
    try {
        fs::path base = baseDir.empty() ? fs::path() : fs::absolute(baseDir).lexically_normal();
        // Has to exist before the Reader starts, as it notes keys only while it is alive, and has
        // to last until KeepUnknownKeys has asked it. It identifies objects by their address in
        // doc, so doc must not change in between.
        AskedKeys asked;
        Reader(*scene, base).Document(doc);
        KeepUnknownKeys(asked, doc, blobs, *scene, base);
    } catch (const DocumentError& e) {
        if (error)
            *error = e.what();
        // The failed scene is destroyed before the earlier one is made current, so that the
        // earlier one has the last word.
        scene.reset();
        if (previous)
            previous->MakeCurrent();
        return nullptr;
    } catch (const json::exception& e) {
        // Nothing the library meets in a document may end the program.
        if (error)
            *error = std::string("the document cannot be read: ") + e.what();
        scene.reset();
        if (previous)
            previous->MakeCurrent();
        return nullptr;
    }
    return scene;
}

std::unique_ptr<Scene> LoadSceneDocument(const std::string& path, std::string* error) {
    // The file is mapped, not copied: big documents are mostly packed arrays.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is read at once, before another call can change it. All failures here return null with
    // the path at the front of the message.
    if (fd < 0) {
        if (error)
            *error = path + ": cannot open: " + std::strerror(errno);
        return nullptr;
    }
    // Zeroed so that if fstat fails, the folder test below sees no folder and the system's own
    // error text is used.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // close may set errno itself, so the reason is saved first. The same is done after mmap
        // below.
        int saved = errno;
        ::close(fd);
        if (error)
            *error = path + ": cannot read: " +
                     (S_ISDIR(st.st_mode) ? std::string("it is a folder") : std::strerror(saved));
        return nullptr;
    }
    std::size_t size = std::size_t(st.st_size);
    // mmap refuses a length of 0, so an empty file is not mapped but passed on as an empty text,
    // which then fails as a syntax error like any other. The mapping stays valid after the
    // descriptor is closed.
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    int saved = errno;
    ::close(fd);
    if (size && map == MAP_FAILED) {
        if (error)
            *error = path + ": cannot read: " + std::strerror(saved);
        return nullptr;
    }
    std::string_view text(size ? static_cast<const char*>(map) : "", size);
    std::string inner;
    // Made absolute first, so that the folder is known even for a bare file name and texture paths
    // do not depend on the working directory later on.
    fs::path abs = fs::absolute(path);
    auto scene = ParseSceneDocument(text, abs.parent_path().string(), &inner);
    // Unmapped only after the parse, whose placeholders refer to this memory, and on failure as
    // well as on success. Whatever the scene keeps must therefore be its own copy.
    if (size)
        ::munmap(map, size);
    if (!scene) {
        if (error)
            *error = path + ": " + inner;
        return nullptr;
    }
    // Set here because ParseSceneDocument sees only a text and a folder. A scene parsed from text
    // alone keeps an empty path and counts as unsaved.
    scene->filePath = abs.lexically_normal().string();
    return scene;
}
