/*
 * Lists a scene as plain text: the scene-wide facts and materials first, then the node tree.
 * PrintSceneInfo writes the scene-wide lines and passes each child of the root to PrintNode, which
 * writes one node and then calls itself for that node's children, one level deeper. The helpers
 * above them only build strings. They find out what an object or modifier is by trying dynamic
 * casts in turn, and fall back to class IDs in hex when no cast fits.
 */
#include "host/cli/scene_info.h"

#include "host/sdk/max.h"

#include <cstdio>
#include <string>

namespace {
std::string Hex(Class_ID c) {
    // Large enough for two 64-bit parts: 16 hex digits each, 8 other characters and the terminator
    // make 41 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "(0x%lX, 0x%lX)", c.PartA(), c.PartB());
    return text;
}

// Returns at the first match, so the order of the tests decides the text. A null object is an
// ordinary case here, since a node may have none.
std::string ObjectKind(Object* obj) {
    if (!obj)
        return "no object";
    // A derived object is replaced by the object it refers to, so the kind describes what lies
    // under the modifiers; PrintNode lists the modifiers themselves. The reference may be null,
    // hence the second test.
    if (auto* d = dynamic_cast<DerivedObject*>(obj))
        obj = d->GetObjRef();
    if (!obj)
        return "empty derived object";
    if (auto* tri = dynamic_cast<TriObject*>(obj)) {
        const Mesh& m = tri->mesh;
        std::string s = "mesh, " + std::to_string(m.getNumVerts()) + " vertices, " +
                        std::to_string(m.getNumFaces()) + " faces";
        // Counting starts at channel 1 because channel 0 holds vertex colours, which are reported
        // on their own below. With channels 0, 1 and 3 in use the text gets "2 texture channels"
        // and "vertex colours".
        int uv = 0;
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
    // Tested ahead of the general helper case, which would show just the class ID.
    if (obj->ClassID() == Class_ID(0x3A22708B, 0x2DB14ACC))
        return "marker helper";
    if (obj->SuperClassID() == HELPER_CLASS_ID)
        return "helper " + Hex(obj->ClassID());
    // A 64-bit ID fills this exactly: 14 characters of text, 16 digits, a space and the terminator
    // make 32.
    char text[32];
    std::snprintf(text, sizeof text, "super class 0x%lX ", obj->SuperClassID());
    return text + Hex(obj->ClassID());
}

// Skinning modifiers are described by their bone count; the rest by name and class ID, so an
// unknown plug-in modifier can still be identified.
std::string ModifierText(Modifier* mod) {
    if (auto* s = dynamic_cast<SkinModifier*>(mod))
        return "Skin (" + std::to_string(s->bones.size()) + " bones)";
    if (auto* p = dynamic_cast<PhysiqueModifier*>(mod))
        return "Physique (" + std::to_string(p->bones.size()) + " bones)";
    if (auto* c = dynamic_cast<CommandSkinModifier*>(mod))
        return "command skin (" + std::to_string(c->bones.size()) + " bones)";
    return mod->GetName().str() + " " + Hex(mod->ClassID());
}

std::string MaterialText(Mtl* m) {
    std::string s = "\"" + m->GetName().str() + "\"";
    if (m->IsMultiMtl()) {
        s += " multi (";
        // Empty slots are written as "none" so that positions still match the sub-material
        // indices, as in "Body" multi ("Skin", none, "Cloth").
        for (int i = 0; i < m->NumSubMtls(); ++i) {
            Mtl* sub = m->GetSubMtl(i);
            s += (i ? ", " : "") + (sub ? "\"" + sub->GetName().str() + "\"" : std::string("none"));
        }
        s += ")";
    }
    return s;
}

// Depth sets the indent at two spaces a level, and the detail lines go four further in: a node at
// depth 2 starts at column 4 and its details at column 8.
void PrintNode(INode* node, int depth, std::ostream& out) {
    std::string pad(std::size_t(depth) * 2, ' ');
    out << pad << node->GetName() << "  [" << ObjectKind(node->GetObjectRef()) << "]";
    if (node->Selected())
        out << " selected";
    out << "\n";
    std::string more = pad + "    ";
    if (Control* c = node->GetTMController()) {
        if (c->IsAnimated()) {
            Interval r = c->KeyRange();
            out << more << "animated " << r.Start() << ".." << r.End() << " ticks ("
                << c->position.NumKeys() << " position, " << c->rotation.NumKeys() << " rotation, "
                << c->scale.NumKeys() << " scale keys)\n";
        }
        // Only a controller of another class than the usual position/rotation/scale one is worth a
        // line, whether or not it is animated.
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
    if (!props.isNull()) {
        // One line: the property lines joined with "; ".
        std::string text, line;
        // The added newline ends the last line, which would otherwise be left in the line variable
        // and lost. Either character ends a line and empty lines are dropped, so "a=1\r\nb=2"
        // becomes "a=1; b=2" with no gap for the "\r\n" pair.
        for (char ch : props.str() + "\n") {
            if (ch == '\r' || ch == '\n') {
                if (!line.empty())
                    text += (text.empty() ? "" : "; ") + line;
                line.clear();
            } else {
                line += ch;
            }
        }
        out << more << "user properties: " << text << "\n";
    }
    for (int i = 0; i < node->NumNoteTracks(); ++i)
        if (auto* nt = dynamic_cast<DefNoteTrack*>(node->GetNoteTrack(i)))
            out << more << "note track with " << nt->keys.Count() << " keys\n";
    if (node->NumAppDataChunks())
        out << more << node->NumAppDataChunks() << " app-data chunks\n";
    for (int i = 0; i < node->NumberOfChildren(); ++i)
        PrintNode(node->GetChildNode(i), depth + 1, out);
}
} // namespace

void PrintSceneInfo(Scene& scene, std::ostream& out) {
    out << "scene: " << (scene.filePath.empty() ? "(unsaved)" : scene.filePath) << "\n";
    // Ticks divided by this give frames, in whole numbers: at 4800 ticks a second and 160 a frame,
    // tick 16000 shows as frame 100 and the rate as 30. It must not be zero.
    int tpf = scene.ticksPerFrame;
    out << "animation range: " << scene.animRange.Start() << ".." << scene.animRange.End()
        << " ticks (frames " << scene.animRange.Start() / tpf << ".." << scene.animRange.End() / tpf
        << " at " << TIME_TICKSPERSEC / tpf << " frames per second)\n";
    out << "unit: " << scene.unitMeters << " m\n";
    int mtls = 0, maps = 0;
    for (Animatable* a : scene.Items()) {
        // Each comparison adds 0 or 1, so one pass makes both counts.
        mtls += a->SuperClassID() == MATERIAL_CLASS_ID;
        maps += a->SuperClassID() == TEXMAP_CLASS_ID;
    }
    out << "materials: " << mtls << ", maps: " << maps << "\n";
    for (Animatable* a : scene.Items()) {
        if (auto* m = dynamic_cast<Mtl*>(a)) {
            out << "  material " << MaterialText(m);
            // Slots without a map are skipped. A bitmap is shown by its map name, other maps by
            // their own quoted name.
            for (int i = 0; i < m->NumSubTexmaps(); ++i)
                if (Texmap* t = m->GetSubTexmap(i)) {
                    out << "; " << m->GetSubTexmapSlotName(i).str() << ": ";
                    if (auto* b = dynamic_cast<BitmapTex*>(t))
                        out << b->GetMapName();
                    else
                        out << "\"" << t->GetName().str() << "\"";
                }
            out << "\n";
        }
    }
    if (scene.materials.Count()) {
        out << "material library:";
        for (int i = 0; i < scene.materials.Count(); ++i)
            out << " \"" << scene.materials[i]->GetName().str() << "\"";
        out << "\n";
    }
    std::vector<INode*> nodes = scene.Nodes();
    out << "nodes: " << nodes.size() << "\n";
    // The root itself is not printed; its children start at depth 1, which indents them under the
    // "nodes:" line.
    INode* root = scene.GetRootNode();
    for (int i = 0; i < root->NumberOfChildren(); ++i)
        PrintNode(root->GetChildNode(i), 1, out);
}
