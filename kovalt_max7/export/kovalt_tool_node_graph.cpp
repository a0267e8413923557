/*
 * Builds, reshapes and frees the linked records that stand for the items of an export. Nodes,
 * meshes and animated parameters sit on two lists at once, a global one and that of their group;
 * materials, textures and animations have only a global list. A new node, mesh or parameter starts
 * in a group of its own, and merging then joins groups that belong together. Counts are kept by
 * hand beside each list, so every link or unlink must adjust them too. The graph allocates its
 * records singly, and freeing it walks the groups first, then the ungrouped lists.
 */
#include "kovalt_max7/export/kovalt_tool_node_graph.h"

#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"

#include <cstring>

namespace kovalt {

namespace {

// Zeroing gives a new record null links and zero counts, so the add functions set only the fields
// that start otherwise. Returns null when the allocation fails.
template <typename T> T* allocate_zeroed() {
    T* Record = KOVALT_ALLOCATE_TYPE(T);
    if (Record) {
        std::memset(static_cast<void*>(Record), 0, sizeof(T));
    }
    return Record;
}

// Needs no special case for the first or last group, because the sentinel is a neighbour at both
// ends. Frees only the group record, so its members must have been moved or freed before the call.
void unlink_group(tool_node_graph* Graph, tool_group* Group) {
    Group->Previous->Next = Group->Next;
    Group->Next->Previous = Group->Previous;
    --Graph->GroupCount;
    KOVALT_DEALLOCATE(Group);
}

// Unlinks Record from a global list threaded through Next; false when it is not there.
template <typename T> bool unlink_from_list(T** Head, T* Record) {
    // Link points at the pointer that leads to the current record, first the list head and then
    // each Next field, so removing the head works like removing any other record. The scan is
    // linear, and the record itself is not freed.
    for (T** Link = Head; *Link; Link = &(*Link)->Next) {
        if (*Link == Record) {
            *Link = Record->Next;
            return true;
        }
    }
    return false;
}

} // namespace

tool_node_graph* create_tool_node_graph() {
    tool_node_graph* Graph = allocate_zeroed<tool_node_graph>();
    if (Graph) {
        // An empty ring is the sentinel pointing at itself both ways, which spares insertion and
        // removal any null checks.
        Graph->GroupRing.Previous = &Graph->GroupRing;
        Graph->GroupRing.Next = &Graph->GroupRing;
    }
    return Graph;
}

tool_group* add_tool_group(tool_node_graph* Graph) {
    tool_group* Group = allocate_zeroed<tool_group>();
    if (!Group) {
        return nullptr;
    }
    // Inserts directly after the sentinel, so walking the ring meets the newest group first.
    tool_group* Sentinel = &Graph->GroupRing;
    Group->Previous = Sentinel;
    Group->Next = Sentinel->Next;
    Sentinel->Next->Previous = Group;
    Sentinel->Next = Group;
    ++Graph->GroupCount;
    return Group;
}

tool_node* add_tool_node(tool_node_graph* Graph) {
    tool_node* Node = allocate_zeroed<tool_node>();
    if (!Node) {
        return nullptr;
    }
    // Both allocations are done before anything is linked to the node, so a failure here only has
    // to release the node and the graph stays unchanged.
    tool_group* Group = add_tool_group(Graph);
    if (!Group) {
        KOVALT_DEALLOCATE(Node);
        return nullptr;
    }
    // Zero would be a valid bone index, so the unnumbered state needs -1.
    Node->BoneIndex = -1;
    Node->Group = Group;
    Node->Next = Graph->Nodes;
    Graph->Nodes = Node;
    ++Graph->NodeCount;
    Group->Nodes = Node;
    Group->NodeCount = 1;
    return Node;
}

tool_mesh* add_tool_mesh(tool_node_graph* Graph) {
    // The converter slots are left as they are: the mesh stages set them before use.
    tool_mesh* Mesh = KOVALT_ALLOCATE_TYPE(tool_mesh);
    if (!Mesh) {
        return nullptr;
    }
    tool_group* Group = add_tool_group(Graph);
    if (!Group) {
        KOVALT_DEALLOCATE(Mesh);
        return nullptr;
    }
    // This record is not zeroed, so each link must be set here; a stray NextInGroup would send the
    // group walks past the end of the list.
    Mesh->Settings = nullptr;
    Mesh->Converter = nullptr;
    Mesh->HostObject = nullptr;
    Mesh->NextInGroup = nullptr;
    Mesh->Group = Group;
    Mesh->Next = Graph->Meshes;
    Graph->Meshes = Mesh;
    ++Graph->MeshCount;
    Group->Meshes = Mesh;
    Group->MeshCount = 1;
    return Mesh;
}

tool_animated_parameter* add_tool_animated_parameter(tool_node_graph* Graph) {
    tool_animated_parameter* Parameter = allocate_zeroed<tool_animated_parameter>();
    if (!Parameter) {
        return nullptr;
    }
    tool_group* Group = add_tool_group(Graph);
    if (!Group) {
        KOVALT_DEALLOCATE(Parameter);
        return nullptr;
    }
    Parameter->Converter = -1;
    Parameter->Group = Group;
    Parameter->Next = Graph->AnimatedParameters;
    Graph->AnimatedParameters = Parameter;
    ++Graph->AnimatedParameterCount;
    Group->AnimatedParameters = Parameter;
    Group->AnimatedParameterCount = 1;
    return Parameter;
}

tool_material* add_tool_material(tool_node_graph* Graph) {
    tool_material* Material = allocate_zeroed<tool_material>();
    if (Material) {
        Material->Next = Graph->Materials;
        Graph->Materials = Material;
        ++Graph->MaterialCount;
    }
    return Material;
}

tool_animation* add_tool_animation(tool_node_graph* Graph) {
    tool_animation* Animation = allocate_zeroed<tool_animation>();
    if (Animation) {
        Animation->Next = Graph->Animations;
        Graph->Animations = Animation;
        ++Graph->AnimationCount;
    }
    return Animation;
}

tool_texture* add_tool_texture(tool_node_graph* Graph, const char* FileName) {
    tool_texture* Texture = allocate_zeroed<tool_texture>();
    if (!Texture) {
        return nullptr;
    }
    // The name is copied before the texture is linked, so a failed copy leaves the lists and count
    // untouched. Nothing here looks for an existing texture of the same name; a caller that wants
    // one record per file searches first.
    if (FileName) {
        Texture->FileName = CloneString(FileName);
        if (!Texture->FileName) {
            KOVALT_DEALLOCATE(Texture);
            return nullptr;
        }
    }
    Texture->Next = Graph->Textures;
    Graph->Textures = Texture;
    ++Graph->TextureCount;
    return Texture;
}

tool_texture* find_tool_texture_by_name(tool_node_graph* Graph, const char* FileName) {
    for (tool_texture* Texture = Graph->Textures; Texture; Texture = Texture->Next) {
        if (StringsEqualIgnoringCase(Texture->FileName, FileName)) {
            return Texture;
        }
    }
    return nullptr;
}

// The losing group is freed, so pointers to it are invalid afterwards, and either argument may be
// the loser. Its Settings, Converter and ProducedSkeleton are not carried over.
void merge_tool_groups(tool_node_graph* Graph, tool_group* A, tool_group* B) {
    if (A == B) {
        return;
    }
    tool_group* Winner = A;
    tool_group* Loser = B;
    // Animated parameters carry no weight here. With A holding 1 node and B holding 2 nodes and 1
    // mesh, 3 > 1 makes B the winner; at 1 against 1, A stays.
    if (B->NodeCount + B->MeshCount > A->NodeCount + A->MeshCount) {
        Winner = B;
        Loser = A;
    }
    for (tool_mesh* Mesh = Loser->Meshes; Mesh;) {
        // The successor is read first because NextInGroup is overwritten below. Prepending
        // reverses the moved part: loser X, Y and winner Z give Y, X, Z. Global lists and counts
        // are unaffected, as no record is created or destroyed.
        tool_mesh* Following = Mesh->NextInGroup;
        Mesh->Group = Winner;
        Mesh->NextInGroup = Winner->Meshes;
        Winner->Meshes = Mesh;
        Mesh = Following;
    }
    for (tool_node* Node = Loser->Nodes; Node;) {
        tool_node* Following = Node->NextInGroup;
        Node->Group = Winner;
        Node->NextInGroup = Winner->Nodes;
        Winner->Nodes = Node;
        Node = Following;
    }
    for (tool_animated_parameter* Parameter = Loser->AnimatedParameters; Parameter;) {
        tool_animated_parameter* Following = Parameter->NextInGroup;
        Parameter->Group = Winner;
        Parameter->NextInGroup = Winner->AnimatedParameters;
        Winner->AnimatedParameters = Parameter;
        Parameter = Following;
    }
    Winner->MeshCount += Loser->MeshCount;
    Winner->NodeCount += Loser->NodeCount;
    Winner->AnimatedParameterCount += Loser->AnimatedParameterCount;
    unlink_group(Graph, Loser);
}

// Meshes are not handled, so the group must have none: one left behind would stay in the global
// list with a Group pointer to freed memory.
void remove_lone_tool_group(tool_node_graph* Graph, tool_group* Group) {
    for (tool_node* Node = Group->Nodes; Node;) {
        tool_node* Following = Node->NextInGroup;
        // The node must leave the global list before it is freed, or later walks over Graph->Nodes
        // would reach freed memory.
        if (unlink_from_list(&Graph->Nodes, Node)) {
            --Graph->NodeCount;
        }
        KOVALT_DEALLOCATE(Node);
        Node = Following;
    }
    for (tool_animated_parameter* Parameter = Group->AnimatedParameters; Parameter;) {
        tool_animated_parameter* Following = Parameter->NextInGroup;
        if (unlink_from_list(&Graph->AnimatedParameters, Parameter)) {
            --Graph->AnimatedParameterCount;
        }
        KOVALT_DEALLOCATE(Parameter);
        Parameter = Following;
    }
    unlink_group(Graph, Group);
}

tool_group* first_tool_group(tool_node_graph* Graph) {
    tool_group* First = Graph->GroupRing.Next;
    return First == &Graph->GroupRing ? nullptr : First;
}

// Reads the group's own link, so a loop that may merge or remove the current group has to fetch
// the successor beforehand.
tool_group* next_tool_group(tool_node_graph* Graph, tool_group* Group) {
    tool_group* Next = Group->Next;
    return Next == &Graph->GroupRing ? nullptr : Next;
}

void free_tool_node_graph(tool_node_graph* Graph) {
    if (!Graph) {
        return;
    }
    // The sentinel is a member of the graph record, not an allocation of its own, so the loop
    // stops at it and it goes with the graph.
    tool_group* Sentinel = &Graph->GroupRing;
    for (tool_group* Group = Sentinel->Next; Group != Sentinel;) {
        tool_group* Following = Group->Next;
        // Grouped records are freed through their group alone; each belongs to exactly one, so
        // also walking the global lists would free them twice. Settings and host handles are left
        // alone.
        for (tool_mesh* Mesh = Group->Meshes; Mesh;) {
            tool_mesh* Next = Mesh->NextInGroup;
            KOVALT_DEALLOCATE(Mesh);
            Mesh = Next;
        }
        for (tool_node* Node = Group->Nodes; Node;) {
            tool_node* Next = Node->NextInGroup;
            KOVALT_DEALLOCATE(Node);
            Node = Next;
        }
        for (tool_animated_parameter* Parameter = Group->AnimatedParameters; Parameter;) {
            tool_animated_parameter* Next = Parameter->NextInGroup;
            KOVALT_DEALLOCATE(Parameter);
            Parameter = Next;
        }
        KOVALT_DEALLOCATE(Group);
        Group = Following;
    }
    for (tool_material* Material = Graph->Materials; Material;) {
        tool_material* Next = Material->Next;
        KOVALT_DEALLOCATE(Material);
        Material = Next;
    }
    for (tool_texture* Texture = Graph->Textures; Texture;) {
        tool_texture* Next = Texture->Next;
        // The name is a separate allocation made by add_tool_texture, so it has to go before the
        // record that holds its pointer.
        KOVALT_DEALLOCATE(Texture->FileName);
        KOVALT_DEALLOCATE(Texture);
        Texture = Next;
    }
    for (tool_animation* Animation = Graph->Animations; Animation;) {
        tool_animation* Next = Animation->Next;
        KOVALT_DEALLOCATE(Animation);
        Animation = Next;
    }
    KOVALT_DEALLOCATE(Graph);
}

} // namespace kovalt
