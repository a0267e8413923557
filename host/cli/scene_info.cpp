/*
 * Describes an open scene as indented text or as JSON. Both forms go through the scene's items for
 * materials and through its nodes, and share the helpers that word an object, a modifier or an
 * image's state, so a change to one of those shows in both outputs. The text form walks the node
 * tree from the root and indents by depth, while the JSON form writes a flat list in which a node
 * names its parent. Source clips are added when the caller passes a list.
 */
#include "host/cli/scene_info.h"

#include "host/sdk/max.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {
using nlohmann::ordered_json;

// An image file a map names that is not there: exported as a placeholder, so worth a mark.
bool ImageMissing(const BitmapTex& map) {
    std::error_code error;
    // A map with an empty name refers to no file and is not called missing. A folder, or a path
    // that cannot be examined, does count as missing.
    return map.GetMapName()[0] != '\0' &&
           !std::filesystem::is_regular_file(map.GetMapName(), error);
}

// With sixteen digits in both parts the text takes 40 characters and its terminator, which fits
// the buffer.
std::string Hex(Class_ID c) {
    char text[48];
    std::snprintf(text, sizeof text, "(0x%lX, 0x%lX)", c.PartA(), c.PartB());
    return text;
}

// Words the object a node refers to. The known types are tried first by cast, and what matches
// none of them falls back to its class ids. A null object is allowed.
std::string ObjectKind(Object* obj) {
    if (!obj)
        return "no object";
    // Modifiers wrap the object, so the wrapper is taken off, one level deep, to describe what
    // lies beneath. The modifiers get their own lines elsewhere.
    if (auto* d = dynamic_cast<DerivedObject*>(obj))
        obj = d->GetObjRef();
    if (!obj)
        return "empty derived object";
    if (auto* tri = dynamic_cast<TriObject*>(obj)) {
        const Mesh& m = tri->mesh;
        std::string s = "mesh, " + std::to_string(m.getNumVerts()) + " vertices, " +
                        std::to_string(m.getNumFaces()) + " faces";
        int uv = 0;
        // Counting starts at 1 because channel 0 holds the vertex colours, which are reported
        // separately below.
        for (int mp = 1; mp < m.getNumMaps(); ++mp)
            uv += m.mapSupport(mp) ? 1 : 0;
        if (uv)
            s += ", " + std::to_string(uv) + " texture channel" + (uv > 1 ? "s" : "");
        if (m.mapSupport(0))
            s += ", vertex colours";
        if (m.mapSupport(MAP_ALPHA))
            s += ", alpha";
        if (m.GetSpecifiedNormals())
            s += ", explicit normals";
        return s;
    }
    if (dynamic_cast<PatchObject*>(obj))
        return "patch";
    if (auto* s = dynamic_cast<SphereObject*>(obj))
        return "sphere, radius " + std::to_string(s->GetRadius());
    if (auto* s = dynamic_cast<SplineShape*>(obj))
        return "shape, " + std::to_string(s->splines.size()) + " splines";
    if (auto* c = dynamic_cast<GenCamera*>(obj))
        return std::string(c->ClassID().PartA() == LOOKAT_CAM_CLASS_ID ? "target camera"
                                                                       : "camera") +
               (c->IsOrtho() ? ", orthographic" : "");
    if (auto* l = dynamic_cast<GenLight*>(obj)) {
        const char* kinds[] = {"omni light", "spot light", "directional light"};
        return kinds[l->Type() % 3];
    }
    if (dynamic_cast<TargetObject*>(obj))
        return "target";
    // Tested before the general helper case, which would otherwise show this class by its id.
    if (obj->ClassID() == Class_ID(0x3A22708B, 0x2DB14ACC))
        return "marker helper";
    if (obj->SuperClassID() == HELPER_CLASS_ID)
        return "helper " + Hex(obj->ClassID());
    // The fixed text, sixteen digits and the terminator come to exactly 32 characters; a longer
    // label needs a larger buffer.
    char text[32];
    std::snprintf(text, sizeof text, "super class 0x%lX ", obj->SuperClassID());
    return text + Hex(obj->ClassID());
}

// The three skinning modifiers are worded with their bone counts; another modifier shows its name
// and class id. The pointer must not be null.
std::string ModifierText(Modifier* mod) {
    if (auto* s = dynamic_cast<SkinModifier*>(mod))
        return "Skin (" + std::to_string(s->bones.size()) + " bones)";
    if (auto* p = dynamic_cast<PhysiqueModifier*>(mod))
        return "Physique (" + std::to_string(p->bones.size()) + " bones)";
    if (auto* c = dynamic_cast<CommandSkinModifier*>(mod))
        return "command skin (" + std::to_string(c->bones.size()) + " bones)";
    return mod->GetName().str() + " " + Hex(mod->ClassID());
}

// A multi material lists its slots in order, with an empty one kept as none: "Body" multi ("Skin",
// none). Sub-materials are named without going into their own slots.
std::string MaterialText(Mtl* m) {
    std::string s = "\"" + m->GetName().str() + "\"";
    if (m->IsMultiMtl()) {
        s += " multi (";
        for (int i = 0; i < m->NumSubMtls(); ++i) {
            Mtl* sub = m->GetSubMtl(i);
            s += (i ? ", " : "") + (sub ? "\"" + sub->GetName().str() + "\"" : std::string("none"));
        }
        s += ")";
    }
    return s;
}

// The node's user properties as lines, empty ones dropped.
std::vector<std::string> UserPropertyLines(INode* node) {
    MSTR props;
    node->GetUserPropBuffer(props);
    std::vector<std::string> lines;
    std::string line;
    // The added line break closes the last line. Both break characters end a line, so "a=1\r\nb=2"
    // gives "a=1", an empty line that is dropped, and "b=2".
    for (char ch : props.str() + "\n") {
        if (ch == '\r' || ch == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    return lines;
}

// Prints a node, its details and then its children by recursion. At depth 1 the node is indented
// by two spaces, its details by six and its children by four.
void PrintNode(INode* node, int depth, std::ostream& out) {
    std::string pad(std::size_t(depth) * 2, ' ');
    out << pad << node->GetName() << "  [" << ObjectKind(node->GetObjectRef()) << "]";
    if (node->Selected())
        out << " selected";
    out << "\n";
    std::string more = pad + "    ";
    if (Control* c = node->GetTMController()) {
        // The key range is printed in ticks, not frames, and only for a controller that is
        // animated.
        if (c->IsAnimated()) {
            Interval r = c->KeyRange();
            out << more << "animated " << r.Start() << ".." << r.End() << " ticks ("
                << c->position.NumKeys() << " position, " << c->rotation.NumKeys() << " rotation, "
                << c->scale.NumKeys() << " scale keys)\n";
        }
        // The standard position, rotation and scale controller is left unmentioned; another class
        // is shown by its id.
        if (!(c->ClassID() == Class_ID(PRS_CONTROL_CLASS_ID, 0)))
            out << more << "controller " << Hex(c->ClassID()) << "\n";
    }
    if (Mtl* m = node->GetMtl())
        out << more << "material " << MaterialText(m) << "\n";
    if (auto* d = dynamic_cast<DerivedObject*>(node->GetObjectRef()))
        for (int i = 0; i < d->NumModifiers(); ++i)
            out << more << "modifier " << ModifierText(d->GetModifier(i)) << "\n";
    if (INode* t = node->GetTarget())
        out << more << "target " << t->GetName() << "\n";
    MSTR props;
    node->GetUserPropBuffer(props);
    // The buffer is tested before the lines are split, so one holding nothing but line breaks
    // still prints the label.
    if (!props.isNull()) {
        // One line: the property lines joined with "; ".
        std::string text;
        for (const std::string& line : UserPropertyLines(node))
            text += (text.empty() ? "" : "; ") + line;
        out << more << "user properties: " << text << "\n";
    }
    // Tracks of another class than DefNoteTrack are passed over, since the key count is read from
    // that type.
    for (int i = 0; i < node->NumNoteTracks(); ++i)
        if (auto* nt = dynamic_cast<DefNoteTrack*>(node->GetNoteTrack(i)))
            out << more << "note track with " << nt->keys.Count() << " keys\n";
    if (node->NumAppDataChunks())
        out << more << node->NumAppDataChunks() << " app-data chunks\n";
    for (int i = 0; i < node->NumberOfChildren(); ++i)
        PrintNode(node->GetChildNode(i), depth + 1, out);
}
} // namespace

// Gives a line such as 0: "Walk"  1.500 s, 30 frames per second, 12 animated nodes. The name is
// added to the string directly and not through the fixed buffer, so a long one is not cut.
std::string SourceClipLine(std::size_t index, const SourceClip& clip) {
    char text[96];
    std::string line = std::to_string(index) + ": \"" + clip.name + "\"";
    std::snprintf(text, sizeof text, "  %.3f s", clip.seconds);
    line += text;
    // A rate of zero or less is treated as unknown and left out.
    if (clip.frameRate > 0) {
        std::snprintf(text, sizeof text, ", %g frames per second", clip.frameRate);
        line += text;
    }
    return line + ", " + std::to_string(clip.animatedNodes) + " animated nodes";
}

void PrintSceneInfo(Scene& scene, std::ostream& out, const std::vector<SourceClip>* clips) {
    out << "scene: " << (scene.filePath.empty() ? "(unsaved)" : scene.filePath) << "\n";
    // Used as a divisor below, so it must not be zero. With 160 ticks per frame, a range of
    // 0..1600 ticks reads as frames 0..10.
    int tpf = scene.ticksPerFrame;
    out << "animation range: " << scene.animRange.Start() << ".." << scene.animRange.End()
        << " ticks (frames " << scene.animRange.Start() / tpf << ".." << scene.animRange.End() / tpf
        << " at " << TIME_TICKSPERSEC / tpf << " frames per second)\n";
    out << "unit: " << scene.unitMeters << " m\n";
    int mtls = 0, maps = 0;
    for (Animatable* a : scene.Items()) {
        // The comparison yields 0 or 1, which is added to the count.
        mtls += a->SuperClassID() == MATERIAL_CLASS_ID;
        maps += a->SuperClassID() == TEXMAP_CLASS_ID;
    }
    out << "materials: " << mtls << ", maps: " << maps << "\n";
    // Materials come from the scene's items and not from the nodes, so being listed does not
    // depend on a node using them.
    for (Animatable* a : scene.Items()) {
        if (auto* m = dynamic_cast<Mtl*>(a)) {
            out << "  material " << MaterialText(m);
            for (int i = 0; i < m->NumSubTexmaps(); ++i)
                if (Texmap* t = m->GetSubTexmap(i)) {
                    out << "; " << m->GetSubTexmapSlotName(i).str() << ": ";
                    if (auto* b = dynamic_cast<BitmapTex*>(t))
                        out << b->GetMapName() << (ImageMissing(*b) ? " (missing)" : "");
                    else
                        out << "\"" << t->GetName().str() << "\"";
                }
            out << "\n";
        }
    }
    // The library is a list of its own beside the items and gets no line when it is empty.
    if (scene.materials.Count()) {
        out << "material library:";
        for (int i = 0; i < scene.materials.Count(); ++i)
            out << " \"" << scene.materials[i]->GetName().str() << "\"";
        out << "\n";
    }
    std::vector<INode*> nodes = scene.Nodes();
    out << "nodes: " << nodes.size() << "\n";
    // The root is not printed itself; its children are the top level of the tree.
    INode* root = scene.GetRootNode();
    for (int i = 0; i < root->NumberOfChildren(); ++i)
        PrintNode(root->GetChildNode(i), 1, out);
    // Null means the caller has no source clips to show, which differs from a source that holds
    // none.
    if (!clips)
        return;
    out << "animation clips: " << clips->size()
        << (clips->size() > 1 ? " (an import takes 0 unless --animation names another)" : "")
        << "\n";
    for (std::size_t i = 0; i < clips->size(); ++i)
        out << "  " << SourceClipLine(i, (*clips)[i]) << "\n";
}

namespace {

// The maps array is present even when empty, while subMaterials appears for a multi material
// alone.
ordered_json MaterialJson(Mtl* m) {
    ordered_json out = {{"name", m->GetName().str()}};
    if (m->IsMultiMtl()) {
        ordered_json subs = ordered_json::array();
        for (int i = 0; i < m->NumSubMtls(); ++i) {
            Mtl* sub = m->GetSubMtl(i);
            // An empty slot becomes null instead of being skipped, so a position in the array
            // stays the slot's index.
            subs.push_back(sub ? ordered_json(sub->GetName().str()) : ordered_json(nullptr));
        }
        out["subMaterials"] = subs;
    }
    ordered_json maps = ordered_json::array();
    for (int i = 0; i < m->NumSubTexmaps(); ++i) {
        Texmap* t = m->GetSubTexmap(i);
        if (!t)
            continue;
        ordered_json map = {{"slot", m->GetSubTexmapSlotName(i).str()}};
        // A bitmap is described by file and missing, any other map by its name under map; a reader
        // can tell them apart by the key.
        if (auto* b = dynamic_cast<BitmapTex*>(t)) {
            map["file"] = b->GetMapName();
            map["missing"] = ImageMissing(*b);
        } else {
            map["map"] = t->GetName().str();
        }
        maps.push_back(map);
    }
    out["maps"] = maps;
    return out;
}

// The parent is given by name, and is null for a node directly under the root. Targets, note
// tracks and controller ids appear in the text form but not here.
ordered_json NodeJson(INode* node) {
    ordered_json out = {{"name", node->GetName()},
                        {"parent", node->GetParentNode() && !node->GetParentNode()->IsRootNode()
                                       ? ordered_json(node->GetParentNode()->GetName())
                                       : ordered_json(nullptr)},
                        {"kind", ObjectKind(node->GetObjectRef())},
                        {"selected", node->Selected() != 0}};
    // The key is absent for a node that is not animated. Start and end are in ticks.
    if (Control* c = node->GetTMController(); c && c->IsAnimated())
        out["animated"] = {{"start", c->KeyRange().Start()}, {"end", c->KeyRange().End()}};
    if (Mtl* m = node->GetMtl())
        out["material"] = m->GetName().str();
    ordered_json modifiers = ordered_json::array();
    if (auto* d = dynamic_cast<DerivedObject*>(node->GetObjectRef()))
        for (int i = 0; i < d->NumModifiers(); ++i)
            modifiers.push_back(ModifierText(d->GetModifier(i)));
    out["modifiers"] = modifiers;
    out["userProperties"] = UserPropertyLines(node);
    out["appDataChunks"] = node->NumAppDataChunks();
    return out;
}

} // namespace

void PrintSceneInfoJson(Scene& scene, std::ostream& out, const std::vector<SourceClip>* clips) {
    int tpf = scene.ticksPerFrame;
    // Brace lists made of pairs that begin with a string become JSON objects, and ordered_json
    // keeps the keys in the order written here.
    ordered_json doc = {{"scene", scene.filePath},
                        {"animationRange",
                         {{"start", scene.animRange.Start()},
                          {"end", scene.animRange.End()},
                          {"ticksPerFrame", tpf},
                          {"framesPerSecond", TIME_TICKSPERSEC / tpf}}},
                        {"unitMeters", scene.unitMeters}};
    ordered_json materials = ordered_json::array();
    for (Animatable* a : scene.Items())
        if (auto* m = dynamic_cast<Mtl*>(a))
            materials.push_back(MaterialJson(m));
    doc["materials"] = materials;
    // Written even when empty, unlike the library line of the text form.
    ordered_json library = ordered_json::array();
    for (int i = 0; i < scene.materials.Count(); ++i)
        library.push_back(scene.materials[i]->GetName().str());
    doc["materialLibrary"] = library;
    ordered_json nodes = ordered_json::array();
    for (INode* node : scene.Nodes())
        nodes.push_back(NodeJson(node));
    doc["nodes"] = nodes;
    // A null list leaves the clips key out; an empty one gives an empty array. An unknown frame
    // rate is written as null.
    if (clips) {
        ordered_json list = ordered_json::array();
        for (const SourceClip& clip : *clips)
            list.push_back({{"name", clip.name},
                            {"seconds", clip.seconds},
                            {"framesPerSecond", clip.frameRate > 0 ? ordered_json(clip.frameRate)
                                                                   : ordered_json(nullptr)},
                            {"animatedNodes", clip.animatedNodes}});
        doc["clips"] = list;
    }
    // Names and properties are the artist's bytes: what is not UTF-8 is shown replaced.
    out << doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
}
