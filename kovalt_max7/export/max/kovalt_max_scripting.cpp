/*
 * Runs the Kovalt scripting commands: scene export, the work on stored settings, logging, and the
 * mesh tools for normal casting and vertex proximity. A command opens a command_scope before it
 * checks its arguments, and reports bad input by raising a script exception, so contexts, graphs
 * and windows are held by objects whose destructors release them. Settings are reached in two
 * ways: scene_settings_pass builds the tree of the whole scene and stores changes only on Commit,
 * while object_settings opens one host object and writes it back when destroyed. Both meet in
 * ApplySetting, which finds a setting by label, changes it and pushes it down. For path commands,
 * ItemTarget leads from a tree node back to its host object.
 */
#include "kovalt_max7/export/max/kovalt_max_scripting.h"

#include "host/sdk/max.h"
#include "kovalt_max7/export/kovalt_downcast.h"
#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_export_ui_tunneling.h"
#include "kovalt_max7/export/kovalt_scene_parser.h"
#include "kovalt_max7/export/kovalt_settings_reference.h"
#include "kovalt_max7/export/kovalt_vertex_proximity.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"
#include "kovalt_max7/shared/kovalt_window_utils.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kovalt {

namespace {

// ---- Command scope ---------------------------------------------------------------------------

// Brackets a command body: a memory checkpoint whose end reports what the body left allocated,
// also when the body raises; while it runs, the exporter's log messages reach the listener too.
class command_scope {
public:
    // Marker is declared before Saved, so the checkpoint is taken first. The callback in force has
    // to be read before SetLogCallback replaces it, or there would be nothing to restore.
    command_scope() : Marker(PlaceAllocationMarker()), Saved(GetLogCallback()) {
        SetLogCallback({&Forward, this});
    }
    // The report runs while Forward is still installed, so whatever it logs also reaches the
    // listener. The earlier callback is put back last.
    ~command_scope() {
        ReportUnfreedSinceMarker(Marker);
        SetLogCallback(Saved);
    }
    // Forward gets the address of this object as its UserData, and the destructor restores the
    // callback once. A copy would break both.
    command_scope(const command_scope&) = delete;
    command_scope& operator=(const command_scope&) = delete;

private:
    // Installed as a plain function pointer, so the scope comes in through UserData. It prints to
    // the listener and then hands the untouched message to the callback that was there before,
    // with that callback's own UserData.
    static void Forward(int Level, int Category, const char* Message, void* UserData) {
        command_scope* Scope = static_cast<command_scope*>(UserData);
        mprintf("-- Kovalt: %s\n", LogMessageText(Message));
        // Null when no callback was installed before the command began.
        if (Scope->Saved.Function) {
            Scope->Saved.Function(Level, Category, Message, Scope->Saved.UserData);
        }
    }
    void* Marker;
    kovalt_log_callback Saved;
};

// ---- Arguments -------------------------------------------------------------------------------

void CheckCount(const char* Command, int Expected, int Count) {
    // The keyed-argument marker and the keys and values after it count too. A command that takes
    // no arguments therefore sees a Count of 3 when it is called with one keyed pair, and raises.
    if (Count != Expected) {
        throw ArgCountError(Command, Expected, Count);
    }
}

const char* StringArgument(Value* Argument, const char* Complaint) {
    if (!Argument->is_string()) {
        throw RuntimeError(Complaint);
    }
    return Argument->to_string();
}

// The keyed pairs of a command that accepts keyed arguments only.
int KeyedOnlyStart(Value** Arguments, int Count, const char* Complaint) {
    // The marker in slot 0 means that no positional argument comes before it. The first key then
    // stands at index 1, with its value at index 2.
    if (Count == 0 || Arguments[0] != &keyarg_marker_value) {
        throw RuntimeError(Complaint);
    }
    return 1;
}

// Without a Short form only the long name is compared; the null test keeps the second comparison
// from running.
bool KeyIs(const char* Key, const char* Long, const char* Short = nullptr) {
    return StringsEqualIgnoringCase(Key, Long) || (Short && StringsEqualIgnoringCase(Key, Short));
}

// A choice takes the new value as the name of an option; numbers and booleans are named by
// their printed form so that a mistyped value still lists the options.
std::string OptionName(Value* NewValue) {
    if (NewValue->is_string() || NewValue->is_name()) {
        return NewValue->to_string();
    }
    return NewValue->Print();
}

// ---- Scene settings pass ---------------------------------------------------------------------

// The settings tree of the whole scene, built as an export builds it.
class scene_settings_pass {
public:
    // The load mode is a global switch that must be on before the contexts are created and off
    // again when the pass ends. A constructor that raises never gets its destructor run, so each
    // failure branch undoes by hand what was done up to that point.
    explicit scene_settings_pass(bool LoadMode) {
        set_settings_load_mode(LoadMode);
        Tool = create_max_tool_context(false);
        if (!Tool) {
            set_settings_load_mode(false);
            throw RuntimeError("Unable to walk MAX DAG");
        }
        Parse = create_scene_parse_context(Tool);
        if (!Parse) {
            // Only the tool context exists here, so it alone is destroyed before the mode is
            // reset.
            destroy_max_tool_context(Tool);
            set_settings_load_mode(false);
            throw RuntimeError("Unable to parse scene");
        }
    }
    // Goes in the reverse order of creation: the parse context was made from the tool context and
    // goes first.
    ~scene_settings_pass() {
        destroy_scene_parse_context(Parse);
        destroy_max_tool_context(Tool);
        set_settings_load_mode(false);
    }
    scene_settings_pass(const scene_settings_pass&) = delete;
    scene_settings_pass& operator=(const scene_settings_pass&) = delete;

    // The node belongs to the parse context, so neither it nor its children may be used after the
    // pass is gone.
    kovalt_settings_node* Root() const { return Parse->SettingsRoot; }
    // The destructor does not commit. A command that only reads the tree leaves this call out, and
    // a command that changes it must call this before the pass ends.
    bool Commit() { return commit_scene_settings(Parse); }
    scene_parse_context* Scene() const { return Parse; }

private:
    max_tool_context* Tool = nullptr;
    scene_parse_context* Parse = nullptr;
};

// ---- Single-object settings ------------------------------------------------------------------

enum object_key { BoneKey, BoneAnimKey, MeshKey, ModelKey, ModelAnimKey, TextureKey, MaterialKey };

// Ties a script key to the settings category stored on the host object and to the function that
// creates an empty requester for it. Code compares and keeps pointers to the table rows, so a row
// should not be copied.
struct object_key_info {
    const char* Key;
    int32_t Kind;
    kovalt_requester* (*Create)(kovalt_memory_arena*);
    const char* Invalid; // printed when the object is not a valid item of the kind
};

// Rows stand in the order of object_key, because ItemTarget and ObjectOfKey index the table with
// those enumerators. A new row needs its enumerator at the same position, or keys after it would
// act on the wrong category.
const object_key_info ObjectKeys[] = {
    {"bone", BoneSettingsKind, CreateBoneSettings,
     "Warning: INode is not a valid bone - set ignored\n"},
    {"boneanim", BoneAnimationSettingsKind, CreateBoneAnimationSettings,
     "Warning: INode is not a valid bone - set ignored\n"},
    {"mesh", MeshSettingsKind, CreateMeshSettings,
     "Warning: INode is not a valid mesh - set ignored\n"},
    {"model", ModelSettingsKind, CreateModelSettings,
     "Warning: INode does not represent a valid model - set ignored\n"},
    {"modelanim", ModelAnimationSettingsKind, CreateAnimationSettings,
     "Warning: INode does not represent a valid trackgroup - set ignored\n"},
    {"texture", TextureSettingsKind, CreateTextureSettings,
     "Warning: Texmap is not a valid texture - set ignored\n"},
    {"material", MaterialSettingsKind, CreateMaterialSettings,
     "Warning: MtlBase is not a valid material - set ignored\n"},
};

// Returns a pointer into the static table, which stays valid for the whole run. Null is a normal
// answer: "global", for example, is not in the table and is handled by the caller.
const object_key_info* FindObjectKey(const char* Key) {
    for (const object_key_info& Info : ObjectKeys) {
        if (StringsEqualIgnoringCase(Key, Info.Key)) {
            return &Info;
        }
    }
    return nullptr;
}

// The stored settings of one host object in a node of their category, written back on close
// whether or not anything changed.
class object_settings {
public:
    // Builds a requester in a private arena and then reads the stored bytes over it. An object
    // with nothing stored keeps the values that the Create function gave the requester.
    object_settings(Animatable* Object, const object_key_info& Info, const char* Name) {
        Arena = NewArena();
        if (!Arena) {
            throw RuntimeError("Internal Kovalt memory allocation error");
        }
        Handle = open_host_settings(Object, Info.Kind);
        // A failure at any step carries on as null to the single test of Node below: no handle
        // gives no requester, and no requester gives no node.
        kovalt_requester* Requester = Handle ? Info.Create(Arena) : nullptr;
        Node = Requester ? NewSettingsNode(Arena, nullptr, Name, Requester) : nullptr;
        if (!Node) {
            // The destructor does not run when a constructor raises, so the handle and the arena
            // are released here.
            Release();
            throw RuntimeError("Internal Kovalt memory allocation error");
        }
        int32_t Length = 0;
        const void* Stored = tool_read_settings(nullptr, Handle, &Length);
        // Both tests are needed before reading, since either a null pointer or a length of 0 means
        // there is nothing to parse.
        if (Stored && Length > 0) {
            ReadRequester(Node->Requester, static_cast<const uint8_t*>(Stored), Length);
        }
    }
    // Runs when the object goes out of scope, also while an exception passes through. The size is
    // measured again here because choosing another option or changing a value may change what has
    // to be written.
    ~object_settings() {
        int64_t Size = RequesterByteSize(Node->Requester);
        uint8_t* Buffer = static_cast<uint8_t*>(KOVALT_ALLOCATE(Size));
        if (Buffer) {
            WriteRequester(Node->Requester, Buffer);
            // Has to come before Release, which closes the handle that this call writes through.
            tool_write_settings(nullptr, Handle, int32_t(Size), Buffer);
            KOVALT_DEALLOCATE(Buffer);
        } else {
            KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to allocate settings buffer");
        }
        Release();
    }
    object_settings(const object_settings&) = delete;
    object_settings& operator=(const object_settings&) = delete;

    kovalt_settings_node* Settings() const { return Node; }

private:
    // Shared by the failing constructor and the destructor. The handle is null when opening
    // failed, while the arena exists at both points. Node lives in the arena, so it is gone after
    // this.
    void Release() {
        if (Handle) {
            tool_close_settings(nullptr, Handle);
        }
        FreeArena(Arena);
    }

    // Owns the requester and the settings node, which are therefore never freed one by one.
    kovalt_memory_arena* Arena = nullptr;
    settings_handle* Handle = nullptr;
    kovalt_settings_node* Node = nullptr;
};

// ---- Applying one setting --------------------------------------------------------------------

void PushFromNode(kovalt_settings_node* Node, kovalt_requester_item* Setting) {
    // Holds the route from the node's requester down to the setting, with room for 16 steps.
    // PushSettingDown uses it to find the same setting on the nodes below.
    int32_t Path[16];
    int Length = SettingPath(EffectiveRequester(Node), Setting, Path, 16);
    // Without a route the value stays on this node and nothing is pushed.
    if (Length > 0) {
        PushSettingDown(Path, Length, Setting, Node, true, false);
    }
}

// Looks for the option by name, ignoring case, but selects it by its Id. When no name fits, the
// setting stays as it was, the valid names are listed unless Quiet is set, and false tells the
// caller that nothing changed.
bool ApplyChoice(kovalt_settings_node* Node, kovalt_requester_item* Setting, Value* NewValue,
                 bool Quiet) {
    std::string Wanted = OptionName(NewValue);
    kovalt_requester* List = Setting->Choice.Options;
    // A choice without an option list skips the loop and ends in the error branch, which then
    // lists nothing.
    for (kovalt_requester* Option = List ? List->FirstChild : nullptr; Option;
         Option = Option->NextSibling) {
        if (StringsEqualIgnoringCase(Option->Name, Wanted.c_str())) {
            SelectOption(Setting, Option->Id);
            PushFromNode(Node, Setting);
            if (!Quiet) {
                mprintf("%s set to %s\n", Node->Name, Option->Name);
            }
            return true;
        }
    }
    if (!Quiet) {
        mprintf("Error: %s does not have an option called %s. Try:\n", Node->Name, Wanted.c_str());
        for (kovalt_requester* Option = List ? List->FirstChild : nullptr; Option;
             Option = Option->NextSibling) {
            mprintf("    %s\n", Option->Name);
        }
    }
    return false;
}

// Sets the setting with that label (searched as FindSettingByLabel does) on the node and pushes
// it to the unlocked settings below. True when a setting changed.
bool ApplySetting(kovalt_settings_node* Node, const char* Label, Value* NewValue, bool Quiet) {
    if (!Node) {
        return false;
    }
    // A node can be part of the tree only to group others and have no requester. It has to be
    // caught here, because the steps below need one.
    if (!EffectiveRequester(Node)) {
        if (!Quiet) {
            mprintf("Warning: %s does not have Kovalt settings\n", Node->Name);
        }
        return false;
    }
    kovalt_requester_item* Setting = FindSettingByLabel(Node, Label);
    // A separator can be found by its label but has no value to set, so it is treated like a label
    // that does not exist.
    if (!Setting || Setting->Kind == SettingKindSeparator) {
        if (!Quiet) {
            mprintf("Warning: %s does not have a setting called %s\n", Node->Name, Label);
        }
        return false;
    }
    // Choices go first because their value is matched as text; the conversions below would raise
    // on a name or turn it into a number.
    if (Setting->Kind == SettingKindChoice) {
        return ApplyChoice(Node, Setting, NewValue, Quiet);
    }
    // Kept for the message further down, so that a value given as a float is also printed as one.
    bool IsFloat = NewValue->is_float();
    if (NewValue->is_bool()) {
        SetSettingInteger(Setting, NewValue->to_bool() ? 1 : 0);
    } else if (IsFloat) {
        SetSettingReal(Setting, NewValue->to_float());
    } else {
        SetSettingInteger(Setting, NewValue->to_int());
    }
    PushFromNode(Node, Setting);
    if (!Quiet) {
        if (IsFloat) {
            // Prints what the setting holds after the write instead of the argument. The two can
            // differ when the setting converts the value to its own type.
            mprintf("Set \"%s::%s\" to %f\n", Node->Name, Label, double(SettingReal(Setting)));
        } else {
            mprintf("Set \"%s::%s\" to %d\n", Node->Name, Label, SettingInteger(Setting));
        }
    }
    return true;
}

// The "global" key: a top-level node of the scene's tree, committed when anything changed so
// far (Changed carries the result of the pairs before).
bool SetGlobal(const char* Category, const char* Label, Value* NewValue, bool Quiet, bool Changed) {
    // Builds the tree anew for each "global" pair, so the pair sees what earlier pairs have
    // already stored on host objects. This walks the whole scene, which makes a call with many
    // such pairs slow.
    scene_settings_pass Pass(false);
    kovalt_settings_node* Found = nullptr;
    // Looks at the direct children of the root only, so an item deeper in the tree cannot be
    // reached by its name here.
    for (kovalt_settings_node* Child = Pass.Root()->FirstChild; Child; Child = Child->NextSibling) {
        if (StringsEqualIgnoringCase(Child->Name, Category)) {
            Found = Child;
            break;
        }
    }
    if (Found) {
        // The |= on a bool does not short-circuit: ApplySetting runs even when Changed came in as
        // true.
        Changed |= ApplySetting(Found, Label, NewValue, Quiet);
    } else if (!Quiet) {
        mprintf("Warning: \"%s\" is not a global Kovalt settings category - set ignored\n",
                Category);
    }
    // With an earlier pair that succeeded, Changed is already true and the tree is committed even
    // if this category is unknown. With nothing changed at all, the scene is left alone.
    if (Changed) {
        Pass.Commit();
    }
    return Changed;
}

// The result is computed before Settings is destroyed, and the destructor writes the data back, so
// the new value is stored by the time the caller sees true. The write also happens when
// ApplySetting returns false.
bool SetOnObject(const object_key_info& Info, Animatable* Object, const char* Name,
                 const char* Label, Value* NewValue, bool Quiet) {
    object_settings Settings(Object, Info, Name);
    return ApplySetting(Settings.Settings(), Label, NewValue, Quiet);
}

// The host object a keyed value names, or null when it is not a valid item of the kind.
Animatable* ObjectOfKey(const object_key_info& Info, Value* Object, std::string* Name) {
    // Compares addresses, not keys, so Info must refer to a row of ObjectKeys itself.
    if (&Info == &ObjectKeys[TextureKey]) {
        Texmap* Map = Object->to_texmap();
        *Name = Map ? Map->GetName().str() : "";
        return Map;
    }
    if (&Info == &ObjectKeys[MaterialKey]) {
        MtlBase* Material = Object->to_mtlbase();
        *Name = Material ? Material->GetName().str() : "";
        return Material;
    }
    INode* Node = Object->to_node();
    // Returns with Name still empty; the caller prints the row's Invalid text, which needs no
    // name.
    if (!Node) {
        return nullptr;
    }
    *Name = Node->GetName();
    host_node_kind Kind = classify_host_node(Node);
    // The mesh key insists on a mesh node. The bone, boneanim, model and modelanim keys take every
    // node that is not excluded, so a mesh node is accepted for them as well.
    if (&Info == &ObjectKeys[MeshKey]) {
        return Kind == MeshNodeKind ? Node : nullptr;
    }
    return Kind == ExcludedNodeKind ? nullptr : Node;
}

// ---- Clearing --------------------------------------------------------------------------------

void ClearNodeTree(INode* Node) {
    // Clears the node itself and then goes down its children, one level of recursion for each
    // level of the scene hierarchy.
    tool_clear_settings(Node);
    for (int I = 0; I < Node->NumberOfChildren(); ++I) {
        ClearNodeTree(Node->GetChildNode(I));
    }
}

// Walks materials and texture maps alike, since both derive from MtlBase. Slots may be empty,
// which is why null simply ends the branch. A map used in two slots is visited twice.
void ClearMaterialTree(MtlBase* Object) {
    if (!Object) {
        return;
    }
    tool_clear_settings(Object);
    // Sub-materials exist only on Mtl, so the cast is made after the class check. Sub-maps are
    // part of MtlBase and are walked for both kinds below.
    if (Object->SuperClassID() == MATERIAL_CLASS_ID) {
        Mtl* Material = static_cast<Mtl*>(Object);
        for (int I = 0; I < Material->NumSubMtls(); ++I) {
            ClearMaterialTree(Material->GetSubMtl(I));
        }
    }
    for (int I = 0; I < Object->NumSubTexmaps(); ++I) {
        ClearMaterialTree(Object->GetSubTexmap(I));
    }
}

// ---- Tree paths ------------------------------------------------------------------------------

// "Models/Hero/Bip01": the names from below the root down to the node.
std::string NodePath(const kovalt_settings_node* Node) {
    // Climbs to the root and puts each name in front of what was gathered so far. The root has no
    // parent and adds nothing, so the path of the root itself is empty.
    std::string Path;
    for (; Node && Node->Parent; Node = Node->Parent) {
        Path = Path.empty() ? std::string(Node->Name) : std::string(Node->Name) + "/" + Path;
    }
    return Path;
}

// The root has depth 0, a category such as "Meshes" 1 and an item below it 2. KovaltSetSetting
// uses depth 1 to tell a category from an item.
int NodeDepth(const kovalt_settings_node* Node) {
    int Depth = 0;
    for (; Node && Node->Parent; Node = Node->Parent) {
        ++Depth;
    }
    return Depth;
}

// The child whose name, followed by "/" or the end, begins Rest; its length in *Used.
kovalt_settings_node* ChildNamed(kovalt_settings_node* Node, const std::string& Rest,
                                 size_t* Used) {
    // Takes the first child that fits and does not try others later. For Rest "Meshes/Box01" and a
    // child "Meshes", Length is 6 and Rest[6] is the slash, so the child matches and 6 goes to
    // Used. A child "Mesh" fails, because Rest[4] is "e".
    for (kovalt_settings_node* Child = Node->FirstChild; Child; Child = Child->NextSibling) {
        size_t Length = size_t(StringLength(Child->Name));
        if (Rest.size() >= Length && (Rest.size() == Length || Rest[Length] == '/') &&
            StringsEqualIgnoringCase(Rest.substr(0, Length).c_str(), Child->Name)) {
            *Used = Length;
            return Child;
        }
    }
    return nullptr;
}

// A node by its path below the root (names may hold "/"); null when there is none.
kovalt_settings_node* NodeAtPath(kovalt_settings_node* Node, const std::string& Path) {
    // The whole path has been used up, so this node is the one asked for. An empty path from the
    // start gives the root.
    if (Path.empty()) {
        return Node;
    }
    for (kovalt_settings_node* Child = Node->FirstChild; Child; Child = Child->NextSibling) {
        size_t Length = size_t(StringLength(Child->Name));
        if (Path.size() >= Length && (Path.size() == Length || Path[Length] == '/') &&
            StringsEqualIgnoringCase(Path.substr(0, Length).c_str(), Child->Name)) {
            // The extra 1 skips the slash after the name.
            std::string Rest = Path.size() == Length ? "" : Path.substr(Length + 1);
            // A failed descent does not end the search, because a name may itself hold a slash.
            // With siblings "A" and "A/B", the path "A/B" first enters "A"; if that has no child
            // "B", the loop goes on and finds the sibling "A/B".
            if (kovalt_settings_node* Found = NodeAtPath(Child, Rest)) {
                return Found;
            }
        }
    }
    return nullptr;
}

// "Node path/Label": the deepest reading where the rest is a label of the node (labels may
// hold "/" too). Below the root only; false when no reading works.
bool ResolveSettingPath(kovalt_settings_node* Node, const std::string& Rest,
                        kovalt_settings_node** Found, std::string* Label) {
    // Children are tried before the node's own labels, which is what makes the deepest reading
    // win. For "Meshes/Box01/Scale" the search enters "Meshes" and "Box01" and tests "Scale" as a
    // label there; only if that fails does "Meshes" get to test "Box01/Scale".
    for (kovalt_settings_node* Child = Node->FirstChild; Child; Child = Child->NextSibling) {
        size_t Length = size_t(StringLength(Child->Name));
        // Greater than Length + 1 means that at least one character follows the slash, so a path
        // that ends in a node name is never taken as having a label.
        if (Rest.size() > Length + 1 && Rest[Length] == '/' &&
            StringsEqualIgnoringCase(Rest.substr(0, Length).c_str(), Child->Name) &&
            ResolveSettingPath(Child, Rest.substr(Length + 1), Found, Label)) {
            return true;
        }
    }
    // The root has no parent and is skipped, so a bare label without a category does not resolve.
    kovalt_requester_item* Setting =
        Node->Parent ? FindSettingByLabel(Node, Rest.c_str()) : nullptr;
    // Found and Label are written on success only; after false they still hold what the caller put
    // there.
    if (Setting && Setting->Kind != SettingKindSeparator) {
        *Found = Node;
        *Label = Rest;
        return true;
    }
    return false;
}

// What a resolved item path sets: the key of KovaltSetValue and the host object.
struct path_target {
    // Null when no graph record points at the node. Object can be null even with a Key, as for a
    // group without a root node, so callers have to test both.
    const object_key_info* Key = nullptr;
    Animatable* Object = nullptr;
    std::string Name;
};

// A group has no host object of its own here; the host node of its root node stands for it.
Animatable* GroupHost(scene_parse_context* Scene, tool_group* Group) {
    tool_node* Root = tool_get_group_root_node(Scene->ToolContext, Group);
    return Root ? static_cast<INode*>(Root->HostObject) : nullptr;
}

// The item behind a node of the tree, found through the graph records that point at it.
path_target ItemTarget(scene_parse_context* Scene, kovalt_settings_node* Item) {
    // Searches textures, materials, meshes, groups with their nodes, and finally animations. Every
    // loop also tests Target.Key, so the first match ends the whole search and later records
    // cannot overwrite it.
    tool_node_graph* Graph = Scene->Graph;
    path_target Target;
    // Setting Key is what stops the loops, so a match with a null Object ends the search as well.
    auto Take = [&](object_key Key, void* Object) {
        Target.Key = &ObjectKeys[Key];
        Target.Object = static_cast<Animatable*>(Object);
    };
    for (tool_texture* T = first_tool_texture(Graph); T && !Target.Key; T = next_tool_texture(T)) {
        if (T->Settings == Item) {
            Take(TextureKey, T->HostObject);
        }
    }
    for (tool_material* M = first_tool_material(Graph); M && !Target.Key;
         M = next_tool_material(M)) {
        if (M->Settings == Item) {
            Take(MaterialKey, M->HostObject);
        }
    }
    for (tool_mesh* M = first_tool_mesh(Graph); M && !Target.Key; M = next_tool_mesh(M)) {
        if (M->Settings == Item) {
            Take(MeshKey, M->HostObject);
        }
    }
    for (tool_group* G = first_tool_group(Graph); G && !Target.Key; G = next_tool_group(Graph, G)) {
        if (G->Settings == Item) {
            Take(ModelKey, GroupHost(Scene, G));
        }
        for (tool_node* N = first_group_node(G); N && !Target.Key; N = next_group_node(N)) {
            if (N->Settings == Item) {
                Take(BoneKey, N->HostObject);
            }
        }
    }
    // Track settings have no record of their own that points at them. They are looked up for each
    // pair of animation and group, and the result is compared with the node.
    for (tool_animation* A = first_tool_animation(Graph); A && !Target.Key;
         A = next_tool_animation(A)) {
        for (tool_group* G = first_tool_group(Graph); G && !Target.Key;
             G = next_tool_group(Graph, G)) {
            kovalt_settings_node* Track = FindTrackGroupSettings(A->Settings, Graph, G);
            if (Track == Item) {
                Take(ModelAnimKey, GroupHost(Scene, G));
            }
            // Track may be null when the animation has no settings for this group; its bones are
            // then skipped, since they are looked up below the track.
            for (tool_node* N = first_group_node(G); N && Track && !Target.Key;
                 N = next_group_node(N)) {
                if (FindBoneAnimationSettings(Track, G, N) == Item) {
                    Take(BoneAnimKey, N->HostObject);
                }
            }
        }
    }
    // The cast follows the kind: textures and materials are MtlBase objects, while the other five
    // kinds come from scene nodes. The name is copied, so it outlives the parse context.
    if (Target.Key && Target.Object) {
        Target.Name =
            Target.Key->Kind == TextureSettingsKind || Target.Key->Kind == MaterialSettingsKind
                ? static_cast<MtlBase*>(Target.Object)->GetName().str()
                : std::string(static_cast<INode*>(Target.Object)->GetName());
    }
    return Target;
}

// ---- Showing the tree ------------------------------------------------------------------------

std::string SettingText(const kovalt_requester_item* Setting) {
    char Text[64];
    switch (Setting->Kind) {
    case SettingKindCheckbox:
        return Setting->Checkbox.Value ? "on" : "off";
    case SettingKindNumber:
        // %g drops trailing zeros: 0.5 prints as "0.5" and 1.0 as "1".
        std::snprintf(Text, sizeof Text, "%g", double(Setting->Number.Value));
        return Text;
    case SettingKindSlider:
        std::snprintf(Text, sizeof Text, "%d", SettingInteger(Setting));
        return Text;
    case SettingKindChoice:
        // A choice may have nothing selected, in which case there is no name to read.
        return Setting->Choice.Selected ? Setting->Choice.Selected->Name : "(none)";
    default:
        return "";
    }
}

void PrintRequester(const kovalt_requester* Requester, int Indent) {
    for (const kovalt_requester_item* Setting = Requester->FirstSetting; Setting;
         Setting = Setting->Next) {
        // Separators and settings without a label have nothing that could be typed as a path, so
        // they are not shown.
        if (Setting->Kind == SettingKindSeparator || !Setting->Label) {
            continue;
        }
        // The width given to %*s pads an empty string, which yields Indent spaces.
        mprintf("%*s%s = %s%s\n", Indent, "", Setting->Label, SettingText(Setting).c_str(),
                Setting->Locked ? "  [locked]" : "");
        // Only the selected option's settings are printed, four columns further in: 2 at the top,
        // then 6, then 10 for a choice inside a choice.
        if (Setting->Kind == SettingKindChoice && Setting->Choice.Selected) {
            PrintRequester(Setting->Choice.Selected, Indent + 4);
        }
    }
}

void PrintTree(const kovalt_settings_node* Node) {
    // The root's path is empty, so its own name is printed in place of a blank line.
    mprintf("%s\n", Node->Parent ? NodePath(Node).c_str() : Node->Name);
    if (const kovalt_requester* Requester = EffectiveRequester(Node)) {
        PrintRequester(Requester, 2);
    }
    for (const kovalt_settings_node* Child = Node->FirstChild; Child; Child = Child->NextSibling) {
        PrintTree(Child);
    }
}

// The tree as JSON: {"path", "settings": [{"label", "value", "locked", "settings"?}],
// "children"}; a choice's "settings" are those of its selected option.
nlohmann::ordered_json RequesterJson(const kovalt_requester* Requester) {
    // Starts as an explicit array so that a requester without visible settings gives [] and not
    // null.
    nlohmann::ordered_json Settings = nlohmann::ordered_json::array();
    for (const kovalt_requester_item* Setting = Requester->FirstSetting; Setting;
         Setting = Setting->Next) {
        if (Setting->Kind == SettingKindSeparator || !Setting->Label) {
            continue;
        }
        // The doubled braces make an object with one member; a single pair of braces would give an
        // array of two strings.
        nlohmann::ordered_json Item = {{"label", Setting->Label}};
        switch (Setting->Kind) {
        case SettingKindCheckbox:
            // Compared with 0 to get a JSON true or false instead of a number.
            Item["value"] = Setting->Checkbox.Value != 0;
            break;
        case SettingKindNumber:
            // A float widened to double shows its exact stored value: a setting of 0.1 appears as
            // 0.10000000149011612.
            Item["value"] = double(Setting->Number.Value);
            break;
        case SettingKindSlider:
            Item["value"] = SettingInteger(Setting);
            break;
        // A choice ends up here and gives the name of its selected option, or "(none)".
        default:
            Item["value"] = SettingText(Setting);
            break;
        }
        Item["locked"] = Setting->Locked != 0;
        if (Setting->Kind == SettingKindChoice && Setting->Choice.Selected) {
            Item["settings"] = RequesterJson(Setting->Choice.Selected);
        }
        Settings.push_back(Item);
    }
    return Settings;
}

// Calls itself for the children, so each one is a complete object of the same shape. "settings"
// and "children" are present even when empty, which spares a reader the test for missing members.
nlohmann::ordered_json TreeJson(const kovalt_settings_node* Node) {
    nlohmann::ordered_json Out = {{"path", Node->Parent ? NodePath(Node) : ""}};
    const kovalt_requester* Requester = EffectiveRequester(Node);
    Out["settings"] = Requester ? RequesterJson(Requester) : nlohmann::ordered_json::array();
    nlohmann::ordered_json Children = nlohmann::ordered_json::array();
    for (const kovalt_settings_node* Child = Node->FirstChild; Child; Child = Child->NextSibling) {
        Children.push_back(TreeJson(Child));
    }
    Out["children"] = Children;
    return Out;
}

const char* const TexPackKeys[][2] = {
    {"defaultColorRed", "cr"},   {"defaultColorGreen", "cg"}, {"defaultColorBlue", "cb"},
    {"defaultColorAlpha", "ca"}, {"colorTexture", "ct"},      {"alphaTexture", "at"},
    {"colorFile", "cf"},         {"alphaFile", "af"},
};

// True when the name ends in ".kv2", whatever its case.
bool NamesContainerFile(const char* FileName) {
    // The length test comes first because the pointer FileName + Length - 4 would otherwise lie
    // before the start of a short name.
    int32_t Length = StringLength(FileName);
    return Length >= 4 && StringsEqualIgnoringCase(FileName + Length - 4, ".kv2");
}

// ---- Texture tools ---------------------------------------------------------------------------

// The casting help page: the copy installed with the plug-in (found from the folder the
// plug-in was loaded from), else the page of the source tree the plug-in was built from.
std::string CastingHelpPage() {
    Dl_info Library;
    // Passing the address of a function in this library makes dladdr name the file it was loaded
    // from, wherever the plug-in is installed.
    if (dladdr(reinterpret_cast<void*>(&CastingHelpPage), &Library) && Library.dli_fname) {
        std::filesystem::path Installed = std::filesystem::path(Library.dli_fname).parent_path() /
                                          KOVALT_INSTALLED_DOCS_FROM_PLUGIN / "casting.html";
        std::error_code Error;
        // The overload with an error code returns false instead of throwing, so a missing or
        // unreadable folder leads to the fallback below.
        if (std::filesystem::is_regular_file(Installed, Error)) {
            // Folds any ".." steps that the relative documentation folder brought into the path.
            return Installed.lexically_normal().string();
        }
    }
    return KOVALT_DOCS_DIR "/casting.html";
}

// Opened with the desktop's handler (named on standard error without a display).
void OpenCastingHelp() {
    OpenDocument(CastingHelpPage().c_str());
}

// Text keys take any value: numbers and names by their printed form.
std::string TextOf(Value* V) {
    return V->is_string() || V->is_name() ? std::string(V->to_string()) : V->Print();
}
// A number counts as true when it is not 0, so both 1 and 2 switch a flag on. Everything else goes
// through the boolean conversion.
bool FlagOf(Value* V) {
    return V->is_number() ? V->to_int() != 0 : V->to_bool() != 0;
}

// One simple option of KovaltCast. The lambdas in the table capture nothing, which lets them be
// stored as plain function pointers.
struct cast_key {
    const char* Long;
    const char* Short;
    void (*Apply)(cast_request& R, Value* V);
};

// Keys that need more than one step, such as toMesh, mirrorX and outputFormat, are handled in
// KovaltCast before this table is searched, so a new short name must differ from theirs too.
// Repeating "channel" or "material" adds another name, while for the other keys the last value
// wins.
const cast_key CastKeys[] = {
    {"debug", "dbg", [](cast_request& R, Value* V) { R.DebugDirectory = TextOf(V); }},
    {"attrib", "atr", [](cast_request& R, Value* V) { R.CustomFilenameAttribute = TextOf(V); }},
    {"overwrite", "ovw", [](cast_request& R, Value* V) { R.Overwrite = FlagOf(V); }},
    {"supersampling", "ss", [](cast_request& R, Value* V) { R.Supersampling = V->to_int(); }},
    {"alpha", "al", [](cast_request& R, Value* V) { R.CastAlpha = FlagOf(V); }},
    {"channel", "ch", [](cast_request& R, Value* V) { R.ChannelNames.push_back(TextOf(V)); }},
    {"material", "mat", [](cast_request& R, Value* V) { R.MaterialNames.push_back(TextOf(V)); }},
    {"uPixels", "u", [](cast_request& R, Value* V) { R.Width = V->to_int(); }},
    {"vPixels", "v", [](cast_request& R, Value* V) { R.Height = V->to_int(); }},
    {"suffix", "sf", [](cast_request& R, Value* V) { R.Suffix = TextOf(V); }},
    {"extension", "ext", [](cast_request& R, Value* V) { R.Extension = TextOf(V); }},
    {"useRayNormalForMisses", "urn",
     [](cast_request& R, Value* V) { R.UseRayNormalForMisses = FlagOf(V); }},
    {"fillUncastPixels", "fup", [](cast_request& R, Value* V) { R.FillUncastPixels = FlagOf(V); }},
    {"bumpHeight", "bh", [](cast_request& R, Value* V) { R.BumpHeight = V->to_float(); }},
    {"wrapToTexture", "wtt", [](cast_request& R, Value* V) { R.WrapToTexture = FlagOf(V); }},
    {"writeToFile", "wtf", [](cast_request& R, Value* V) { R.WriteToFile = TextOf(V); }},
    {"autoClose", "atc", [](cast_request& R, Value* V) { R.AutoClose = FlagOf(V); }},
    {"forceChannels", "fc", [](cast_request& R, Value* V) { R.ForceChannels = FlagOf(V); }},
    {"bumpMapChannelName", "bcn",
     [](cast_request& R, Value* V) { R.BumpMapChannelName = TextOf(V); }},
    {"uMultiplier", "um", [](cast_request& R, Value* V) { R.UMultiplier = V->to_float(); }},
    {"vMultiplier", "vm", [](cast_request& R, Value* V) { R.VMultiplier = V->to_float(); }},
    {"nMultiplier", "nm", [](cast_request& R, Value* V) { R.NMultiplier = V->to_float(); }},
    {"allowFallback", "af", [](cast_request& R, Value* V) { R.AllowFallback = FlagOf(V); }},
    {"useAbsoluteValue", "uav",
     [](cast_request& R, Value* V) { R.PrimaryQuery.UseAbsoluteValue = FlagOf(V); }},
    {"floorDistance", "fd",
     [](cast_request& R, Value* V) { R.PrimaryQuery.FloorDistance = V->to_float(); }},
    {"ceilingDistance", "cd",
     [](cast_request& R, Value* V) { R.PrimaryQuery.CeilingDistance = V->to_float(); }},
    {"pickClosest", "pc",
     [](cast_request& R, Value* V) { R.PrimaryQuery.PickClosest = FlagOf(V); }},
    {"allowFrontFacing", "aff",
     [](cast_request& R, Value* V) { R.PrimaryQuery.AllowFrontFacing = FlagOf(V); }},
    {"threads", "thr", [](cast_request& R, Value* V) { R.ThreadCount = V->to_int(); }},
};

// The row number is the format number that OutputFormatOf returns, so the order matters.
const char* const OutputFormatNames[][2] = {
    {"objectSpaceNormalMap", "object"},
    {"tangentSpaceNormalMap", "tangent"},
    {"bumpMap", "bump"},
};

// Takes either the number or a name: 1, "tangentSpaceNormalMap" and "tangent" all give 1. An
// integer outside 0 to 2 falls through to the names, where its printed form matches none, and
// raises.
int32_t OutputFormatOf(Value* V) {
    if (V->is_integer() && V->to_int() >= 0 && V->to_int() <= 2) {
        return V->to_int();
    }
    std::string Name = TextOf(V);
    for (int32_t Format = 0; Format < 3; ++Format) {
        if (KeyIs(Name.c_str(), OutputFormatNames[Format][0], OutputFormatNames[Format][1])) {
            return Format;
        }
    }
    OpenCastingHelp();
    throw RuntimeError("Unrecognized bump output format", V);
}

// Tool context and graphs of one texture-tool command, freed however the command ends.
struct tool_command_scene {
    // The members start as null and are filled one at a time, so the destructor can tell how far a
    // command got before it raised.
    max_tool_context* Context = nullptr;
    tool_node_graph* Graphs[2] = {nullptr, nullptr};
    tool_mesh_data* Meshes[2] = {nullptr, nullptr};
    ~tool_command_scene() {
        for (int I = 0; I < 2; ++I) {
            // Mesh data is closed before its graph is freed, and the context goes last, because
            // closing needs it.
            if (Meshes[I]) {
                tool_close_mesh_data(Context, Meshes[I]);
            }
            free_tool_node_graph(Graphs[I]);
        }
        destroy_max_tool_context(Context);
    }
    // Raises when a step fails and leaves what it has already made in the members for the
    // destructor. First always becomes Graphs[0] and Second Graphs[1]; what the two stand for is
    // up to the caller.
    void Open(const std::vector<INode*>& First, const std::vector<INode*>& Second) {
        Context = create_max_tool_context(false);
        if (!Context) {
            throw RuntimeError("Unable to parse MAX DAG");
        }
        Graphs[0] = tool_build_graph_from_nodes(Context, First.data(), int32_t(First.size()));
        Graphs[1] = tool_build_graph_from_nodes(Context, Second.data(), int32_t(Second.size()));
        if (!Graphs[0] || !Graphs[1]) {
            throw RuntimeError("Unable to create MAX scene graph");
        }
    }
};

class owned_progress_window {
public:
    explicit owned_progress_window(bool AutoClose) {
        Interface* Host = GetCOREInterface();
        // Without a host interface the window is created with no parent.
        Window = CreateProgressWindow(Host ? Host->GetMAXHWnd() : nullptr, AutoClose);
        SetProgressTitle(Window, "Kovalt is Normal Casting");
    }
    // Also runs when a script exception passes through the casting, so the window does not stay
    // behind.
    ~owned_progress_window() { DestroyProgressWindow(Window); }
    owned_progress_window(const owned_progress_window&) = delete;
    owned_progress_window& operator=(const owned_progress_window&) = delete;
    kovalt_progress_window* Window;
};

// Shared body of both export commands, which differ only in their name and in SelectedOnly.
// Prompts are switched off so that a script is not held up by a dialog.
Value* ExportCommand(const char* Command, Value** Arguments, int Count, bool SelectedOnly) {
    command_scope Scope;
    CheckCount(Command, 1, Count);
    const char* FileName =
        StringArgument(Arguments[0], "Argument must be a string (the name of the file to export)");
    // The command always writes a container file; another extension is a mistake to point out.
    if (!NamesContainerFile(FileName)) {
        // Only a warning: the export below still runs with the name as given.
        mprintf("Warning: %s writes a .kv2 container file, but \"%s\" does not end in .kv2 "
                "(exportFile picks the exporter by the extension)\n",
                Command, FileName);
    }
    return bool_result(export_scene(FileName, false, SelectedOnly));
}

} // namespace

// ---- Commands --------------------------------------------------------------------------------

Value* KovaltExport_cf(Value** Arguments, int Count) {
    return ExportCommand("KovaltExport", Arguments, Count, false);
}

Value* KovaltExportSelected_cf(Value** Arguments, int Count) {
    return ExportCommand("KovaltExportSelected", Arguments, Count, true);
}

Value* KovaltLoadSettings_cf(Value** Arguments, int Count) {
    command_scope Scope;
    CheckCount("KovaltLoadSettings", 1, Count);
    const char* FileName =
        StringArgument(Arguments[0], "Argument must be a string (the name of the file to read)");
    // The tree is built in load mode before the file is read into it. If reading fails, the
    // command returns without Commit and the scene keeps its settings.
    scene_settings_pass Pass(true);
    if (!LoadSettingsFile(Pass.Root(), FileName)) {
        return &false_value;
    }
    return bool_result(Pass.Commit());
}

Value* KovaltSaveSettings_cf(Value** Arguments, int Count) {
    command_scope Scope;
    CheckCount("KovaltSaveSettings", 1, Count);
    const char* FileName =
        StringArgument(Arguments[0], "Argument must be a string (the name of the file to write)");
    // The tree is only read here, so there is no Commit.
    scene_settings_pass Pass(false);
    return bool_result(SaveSettingsFile(Pass.Root(), FileName));
}

Value* KovaltSetValue_cf(Value** Arguments, int Count) {
    command_scope Scope;
    // The index of the marker is also the number of positional arguments, and it equals Count when
    // there are no keyed ones. A label, a value and one mesh pair give five slots: the marker is
    // at 2, the key at 3 and its object at 4.
    int Marker = KeyargMarkerIndex(Arguments, Count);
    if (Marker == Count) {
        throw RuntimeError("KovaltSetValue requires at least one keyed argument.");
    }
    if (Marker != 2) {
        throw RuntimeError("KovaltSetValue requires at least four parameters: <setting name> <new "
                           "value> <type>:<object> [<type>:<object> ...]");
    }
    std::string Label = Arguments[0]->to_string();
    Value* NewValue = Arguments[1];
    bool Quiet = false;
    bool Result = false;
    // Pairs are applied from left to right, each at once. A later pair that raises does not undo
    // the earlier ones.
    for (int I = Marker + 1; I + 1 < Count; I += 2) {
        const char* Key = Arguments[I]->to_string();
        Value* Object = Arguments[I + 1];
        if (KeyIs(Key, "quiet")) {
            // Takes effect for the pairs after it, so it belongs in front of them. Once on it
            // stays on, even if a later pair says false.
            Quiet = Quiet || Object->to_bool();
        } else if (const object_key_info* Info = FindObjectKey(Key)) {
            std::string Name;
            Animatable* Host = ObjectOfKey(*Info, Object, &Name);
            if (!Host) {
                if (!Quiet) {
                    mprintf("%s", Info->Invalid);
                }
                // An invalid object costs only its own pair; the remaining ones are still applied.
                continue;
            }
            // One successful pair is enough for the command to return true.
            Result |= SetOnObject(*Info, Host, Name.c_str(), Label.c_str(), NewValue, Quiet);
        } else if (KeyIs(Key, "global")) {
            // A plain assignment is right here, because Result goes in as Changed and comes back
            // combined with this pair's outcome.
            Result = SetGlobal(Object->to_string(), Label.c_str(), NewValue, Quiet, Result);
        } else {
            mprintf("Unrecognized key \"%s\"\n", Key);
            mprintf("Possible values are: bone boneanim mesh model modelanim texture material "
                    "global quiet\n");
            throw RuntimeError("Unrecognized key", Arguments[I]);
        }
    }
    return bool_result(Result);
}

Value* KovaltStartLogging_cf(Value** Arguments, int Count) {
    command_scope Scope;
    CheckCount("KovaltStartLogging", 1, Count);
    const char* FileName = StringArgument(
        Arguments[0], "Argument must be a string (the name of the log file to write)");
    // A log file that cannot be created is reported, not taken for success.
    return bool_result(SetLogFile(FileName, true));
}

Value* KovaltStopLogging_cf(Value**, int Count) {
    command_scope Scope;
    CheckCount("KovaltStopLogging", 0, Count);
    SetLogFile(nullptr, false);
    return &true_value;
}

Value* KovaltVersion_cf(Value**, int Count) {
    command_scope Scope;
    CheckCount("KovaltVersion", 0, Count);
    mprintf("Kovalt 2.6.0.10\n");
    mprintf("(c) the Kovalt exporter authors. All rights reserved.\n");
    return &true_value;
}

Value* KovaltClearSettings_cf(Value** Arguments, int Count) {
    command_scope Scope;
    CheckCount("KovaltClearSettings", 1, Count);
    // Clears just the object given, without its children or sub-materials; KovaltClearAllSettings
    // is the one that walks the trees.
    if (Arguments[0]->is_node()) {
        tool_clear_settings(Arguments[0]->to_node());
    } else {
        tool_clear_settings(Arguments[0]->to_mtlbase());
    }
    return &true_value;
}

Value* KovaltClearAllSettings_cf(Value**, int Count) {
    command_scope Scope;
    CheckCount("KovaltClearAllSettings", 0, Count);
    Interface* Host = GetCOREInterface();
    if (!Host) {
        throw RuntimeError("Unable to walk MAX DAG");
    }
    ClearNodeTree(Host->GetRootNode());
    MtlBaseLib& Library = Host->GetSceneMtls();
    // The library yields the top-level entries, and ClearMaterialTree reaches the sub-materials
    // and maps nested in them.
    for (int I = 0; I < Library.Count(); ++I) {
        ClearMaterialTree(Library[I]);
    }
    return &true_value;
}

Value* KovaltTexPack_cf(Value** Arguments, int Count) {
    command_scope Scope;
    int Start = KeyedOnlyStart(Arguments, Count,
                               "KovaltTexPack accepts only keyed arguments (arguments of the form "
                               "<type>:<object>).");
    for (int I = Start; I + 1 < Count; I += 2) {
        const char* Key = Arguments[I]->to_string();
        bool Known = false;
        for (const auto& Pair : TexPackKeys) {
            Known = Known || KeyIs(Key, Pair[0], Pair[1]);
        }
        if (!Known) {
            mprintf("Unrecognized option \"%s\"\n", Key);
            throw RuntimeError("Unrecognized option", Arguments[I]);
        }
    }
    return &true_value;
}

Value* KovaltCast_cf(Value** Arguments, int Count) {
    command_scope Scope;
    // Makes the same test as KeyedOnlyStart, but written out so that the help page opens before
    // the exception is raised.
    if (Count == 0 || Arguments[0] != &keyarg_marker_value) {
        OpenCastingHelp();
        throw RuntimeError("KovaltCast accepts only keyed arguments (arguments of the form "
                           "<type>:<object>).");
    }
    cast_request Request;
    std::vector<INode*> To, From;
    // Lets mirrorReverse work on either side of the axis key. With mirrorX first, the normal is
    // (1, 0, 0) and the reverse key negates it to (-1, 0, 0). With the reverse key first, Sign is
    // already -1 when mirrorX builds the normal, which gives the same result.
    float Sign = 1;
    for (int I = 1; I + 1 < Count; I += 2) {
        const char* Key = Arguments[I]->to_string();
        Value* Object = Arguments[I + 1];
        if (KeyIs(Key, "toMesh", "t")) {
            To.push_back(Object->to_node());
        } else if (KeyIs(Key, "fromMesh", "f")) {
            From.push_back(Object->to_node());
        } else if (KeyIs(Key, "mirrorX", "mx") || KeyIs(Key, "mirrorY", "my") ||
                   KeyIs(Key, "mirrorZ", "mz")) {
            int Axis = KeyIs(Key, "mirrorX", "mx") ? 0 : (KeyIs(Key, "mirrorY", "my") ? 1 : 2);
            Request.MirrorOn = true;
            // Writes all three components, so a second axis key replaces the first and does not
            // combine with it.
            for (int A = 0; A < 3; ++A) {
                Request.MirrorNormal[A] = A == Axis ? Sign : 0;
            }
            Request.MirrorDistance = -Object->to_float();
        } else if (KeyIs(Key, "mirrorReverse", "mr")) {
            Request.MirrorOn = true;
            Sign = -1;
            for (float& Component : Request.MirrorNormal) {
                Component = -Component;
            }
        } else if (KeyIs(Key, "outputFormat", "of")) {
            Request.OutputFormat = OutputFormatOf(Object);
        } else {
            const cast_key* Found = nullptr;
            for (const cast_key& Entry : CastKeys) {
                // Keeps the first match; the remaining rows are passed over without a comparison.
                Found = Found ? Found : (KeyIs(Key, Entry.Long, Entry.Short) ? &Entry : nullptr);
            }
            if (!Found) {
                OpenCastingHelp();
                mprintf("Unrecognized option \"%s\"\n", Key);
                throw RuntimeError("Unrecognized option", Arguments[I]);
            }
            Found->Apply(Request, Object);
        }
    }
    // Only the toMesh side is checked here; a call without fromMesh goes on with an empty second
    // list.
    if (To.empty()) {
        OpenCastingHelp();
        throw RuntimeError("KovaltCast requires at least one lowres mesh");
    }
    tool_command_scene Scene;
    // The toMesh nodes go first and become Graphs[0], the order in which CastNormalMaps is given
    // them below.
    Scene.Open(To, From);
    // Declared after Scene, so the window is destroyed before the graphs and the context.
    owned_progress_window Progress(Request.AutoClose);
    try {
        CastNormalMaps(Scene.Context, Scene.Graphs[0], Scene.Graphs[1], Request, Progress.Window);
    } catch (const MAXScriptException&) {
        // Script exceptions belong to the interpreter and are passed on. Other exceptions stop at
        // the next handler, which shows a notice, so they do not travel into the host.
        throw;
    } catch (...) {
        ShowNotification(nullptr,
                         "The Kovalt exporter reported an unexpected fatal error condition. "
                         "Please report it to the tools team of your studio, with the art files "
                         "that caused it. After saving your work, shut down the art tool and "
                         "restart it to make sure it is not left in an unstable state.");
    }
    // Has to come before the function returns, because leaving it destroys the window and with it
    // the messages the user may still be reading.
    WaitForProgressClose(Progress.Window);
    return &true_value;
}

Value* KovaltProxMap_cf(Value** Arguments, int Count) {
    command_scope Scope;
    int Start = KeyedOnlyStart(Arguments, Count,
                               "KovaltProxMap accepts only keyed arguments (arguments of the form "
                               "<type>:<object>).");
    std::vector<INode*> From, To;
    // These hold when the keys are absent: tolerances from 0.001 to 1.0 and one closest vertex.
    float MinimumTolerance = 0.001f, MaximumTolerance = 1.0f;
    int ClosestCount = 1;
    for (int I = Start; I + 1 < Count; I += 2) {
        const char* Key = Arguments[I]->to_string();
        Value* Object = Arguments[I + 1];
        if (KeyIs(Key, "fromMesh", "f")) {
            From.push_back(Object->to_node());
        } else if (KeyIs(Key, "toMesh", "t")) {
            To.push_back(Object->to_node());
        } else if (KeyIs(Key, "minTolerance", "min")) {
            MinimumTolerance = Object->to_float();
        } else if (KeyIs(Key, "maxTolerance", "max")) {
            MaximumTolerance = Object->to_float();
        } else if (KeyIs(Key, "closestCount", "c")) {
            ClosestCount = Object->to_int();
        } else {
            mprintf("Unrecognized option \"%s\"\n", Key);
            throw RuntimeError("Unrecognized option", Arguments[I]);
        }
    }
    if (From.empty() || To.empty()) {
        throw RuntimeError("You must specify exactly one 'from' mesh and one 'to' mesh.");
    }
    tool_command_scene Scene;
    // Here the fromMesh side is Graphs[0] and the toMesh side Graphs[1], the reverse of
    // KovaltCast.
    Scene.Open(From, To);
    // Only the first mesh of each graph is used, however many nodes were passed. A graph may hold
    // no mesh at all, for instance when the node is not a mesh, hence the null test.
    tool_mesh* Meshes[2] = {first_tool_mesh(Scene.Graphs[0]), first_tool_mesh(Scene.Graphs[1])};
    if (!Meshes[0] || !Meshes[1]) {
        throw RuntimeError("Unable to create MAX scene graph");
    }
    tool_reset_time(Scene.Context);
    for (int I = 0; I < 2; ++I) {
        // Stored in Scene at once, so that the first mesh is closed even if opening the second one
        // raises.
        Scene.Meshes[I] = tool_open_mesh_data(Scene.Context, Meshes[I]);
        if (!Scene.Meshes[I]) {
            throw RuntimeError("Unable to parse meshes");
        }
    }
    // Widened before the multiplication: 100000 vertices with a closestCount of 30000 make
    // 3000000000 slots, which does not fit in 32 bits.
    const int64_t Slots =
        int64_t(tool_get_vertex_count(Scene.Context, Scene.Meshes[1])) * ClosestCount;
    // A negative closestCount makes Slots negative. Both pointers then stay null and Found becomes
    // false without a search.
    int32_t* Indices = Slots >= 0 ? KOVALT_ALLOCATE_ARRAY(Slots, int32_t) : nullptr;
    float* Weights = Slots >= 0 ? KOVALT_ALLOCATE_ARRAY(Slots, float) : nullptr;
    bool Found =
        Indices && Weights &&
        FindClosestVertices(Scene.Context, Scene.Meshes[0], Scene.Meshes[1], MinimumTolerance,
                            MaximumTolerance, ClosestCount, Indices, Weights);
    Array* Result = Found ? new_Array() : nullptr;
    // Each slot adds two elements, the vertex index and then its weight. Three toMesh vertices
    // with a closestCount of 2 give 6 slots and 12 elements.
    for (int64_t I = 0; Result && I < Slots; ++I) {
        Result->append(Float_intern(float(Indices[I])));
        Result->append(Float_intern(Weights[I]));
    }
    // Freed before the failure below is raised, since no object owns these two buffers.
    KOVALT_DEALLOCATE(Indices);
    KOVALT_DEALLOCATE(Weights);
    if (!Found) {
        throw RuntimeError("Out of memory for results.");
    }
    return Result;
}

Value* KovaltShowSettings_cf(Value** Arguments, int Count) {
    command_scope Scope;
    // Without keyed arguments the marker index equals Count, so an empty call gives 0 and a single
    // path gives 1. The key loop then starts beyond the end and does not run.
    int Marker = KeyargMarkerIndex(Arguments, Count);
    if (Marker > 1) {
        throw ArgCountError("KovaltShowSettings", 1, Marker);
    }
    bool Json = false;
    for (int I = Marker + 1; I + 1 < Count; I += 2) {
        if (!KeyIs(Arguments[I]->to_string(), "json")) {
            mprintf("Unrecognized key \"%s\"\n", Arguments[I]->to_string());
            mprintf("Possible values are: json\n");
            throw RuntimeError("Unrecognized key", Arguments[I]);
        }
        // The last json pair decides, unlike quiet in the setting commands, which stays on once
        // given.
        Json = Arguments[I + 1]->to_bool() != 0;
    }
    // No path gives an empty string, which NodeAtPath answers with the root, so the whole tree is
    // shown.
    std::string Path =
        Marker == 1 ? StringArgument(Arguments[0], "Argument must be a string (a settings path "
                                                   "such as \"Meshes\" or \"Meshes/Box01\")")
                    : "";
    // "Meshes/" becomes "Meshes", and "/" becomes empty and so means the root.
    while (!Path.empty() && Path.back() == '/') {
        Path.pop_back();
    }
    scene_settings_pass Pass(false);
    kovalt_settings_node* Node = NodeAtPath(Pass.Root(), Path);
    if (!Node) {
        mprintf("Warning: the settings tree has no node \"%s\"\n", Path.c_str());
        return &false_value;
    }
    if (Json) {
        // Names are the artist's bytes: what is not UTF-8 is shown replaced.
        mprintf("%s\n", TreeJson(Node)
                            .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                            .c_str());
    } else {
        PrintTree(Node);
    }
    return &true_value;
}

Value* KovaltSettingsReference_cf(Value** /*Arguments*/, int Count) {
    command_scope Scope;
    CheckCount("KovaltSettingsReference", 0, Count);
    nlohmann::ordered_json Reference = SettingsReferenceJson();
    // A null document is how the builder reports failure, and it must not be printed as if it were
    // the reference.
    if (Reference.is_null()) {
        throw RuntimeError("Internal Kovalt memory allocation error");
    }
    mprintf("%s\n", Reference.dump(2).c_str());
    return &true_value;
}

Value* KovaltSetSetting_cf(Value** Arguments, int Count) {
    command_scope Scope;
    int Marker = KeyargMarkerIndex(Arguments, Count);
    // Two positional arguments without keys also pass, because the marker index is then Count,
    // which is 2.
    if (Marker != 2) {
        throw ArgCountError("KovaltSetSetting", 2, Marker);
    }
    std::string Path = StringArgument(
        Arguments[0], "Argument must be a string (a settings path ending in a setting's label)");
    Value* NewValue = Arguments[1];
    bool Quiet = false;
    // All keys are read before any work starts, so quiet applies wherever it stands, and an
    // unknown key raises before anything has changed.
    for (int I = Marker + 1; I + 1 < Count; I += 2) {
        if (!KeyIs(Arguments[I]->to_string(), "quiet")) {
            mprintf("Unrecognized key \"%s\"\n", Arguments[I]->to_string());
            mprintf("Possible values are: quiet\n");
            throw RuntimeError("Unrecognized key", Arguments[I]);
        }
        Quiet = Quiet || Arguments[I + 1]->to_bool();
    }
    // These outlive the inner block on purpose. They hold copied names, a pointer to a static
    // table row and a pointer to an object of the host scene, but no pointer into the settings
    // tree, which is gone when the block ends.
    std::string Category, Label;
    path_target Target;
    {
        // Used only to find out what the path means. The block ends this pass before SetGlobal
        // builds its own or the object's settings are opened, so two passes never overlap.
        scene_settings_pass Pass(false);
        kovalt_settings_node* Node = nullptr;
        if (!ResolveSettingPath(Pass.Root(), Path, &Node, &Label)) {
            size_t Used = 0;
            kovalt_settings_node* Deepest = Pass.Root();
            std::string Rest = Path;
            // The path did not resolve, so its names are followed as far as they match to make the
            // warning exact. For "Meshes/Box01/Foo", Deepest ends at Box01 and Rest is "Foo".
            while (kovalt_settings_node* Child = ChildNamed(Deepest, Rest, &Used)) {
                Deepest = Child;
                Rest = Used < Rest.size() ? Rest.substr(Used + 1) : "";
            }
            if (!Quiet) {
                // Not even the first name matched, so the part before the first slash is reported
                // as an unknown category. Without a slash, find gives npos and substr returns all
                // of Rest.
                if (Deepest == Pass.Root()) {
                    mprintf("Warning: \"%s\" is not a global Kovalt settings category - set "
                            "ignored\n",
                            Rest.substr(0, Rest.find('/')).c_str());
                } else {
                    mprintf("Warning: %s does not have a setting called %s\n",
                            NodePath(Deepest).c_str(), Rest.c_str());
                }
            }
            return &false_value;
        }
        // A category has no host object. Its name is kept, and SetGlobal finds it again in a new
        // tree and commits that.
        if (NodeDepth(Node) == 1) {
            Category = Node->Name;
        } else {
            Target = ItemTarget(Pass.Scene(), Node);
            // Reached for nodes that no graph record points at and for records without a host
            // object. There is nowhere to store the value, so nothing is changed.
            if (!Target.Key || !Target.Object) {
                if (!Quiet) {
                    mprintf("Warning: %s cannot be set on its own; set it on its category or "
                            "on the items below it\n",
                            NodePath(Node).c_str());
                }
                return &false_value;
            }
        }
    }
    if (!Category.empty()) {
        // Starts with false because no earlier pair exists, so the commit depends on this one
        // setting alone.
        return bool_result(SetGlobal(Category.c_str(), Label.c_str(), NewValue, Quiet, false));
    }
    return bool_result(SetOnObject(*Target.Key, Target.Object, Target.Name.c_str(), Label.c_str(),
                                   NewValue, Quiet));
}

} // namespace kovalt
