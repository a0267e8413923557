/*
 * Reads a host scene for the exporter. Graph builders walk the host's node tree and add records
 * for nodes, meshes, materials, textures and animated parameters; the getters then turn a record
 * back into its host object to read names, transforms, mesh corners, skins, materials, pixels and
 * stored settings. A max_tool_context carries the shared state: hashes from host pointers to graph
 * records, which keep a repeated visit from adding a second record, the marked root bone, and the
 * current time in ticks. Transforms, mesh data and sampled parameters depend on that time, so it
 * has to be set before they are read. Settings, mesh data, skins, material lists and images are
 * handles that the caller gives back through the matching close or free function.
 */
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"

#include "host/sdk/max.h"
#include "kovalt_max7/export/max/zovedu_physique_interface.h"
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/rt/kovalt_pointer_hash.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/kovalt_string_table.h"
#include "kovalt_max7/rt/kovalt_variant_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kovalt {

namespace {

// Global to the process, not part of a context. While it is on, get_host_texture does not share
// records by file name, so two bitmaps that name one file keep separate records and separate host
// objects.
bool SettingsLoadMode = false;

// The cast is unchecked, so T must match what the map stores: tool_node in NodeMap, tool_mesh in
// MeshMap, tool_texture in TextureMap, tool_material in MaterialMap. Callers take null to mean
// that there is no record.
template <typename T> T* map_lookup(const kovalt_pointer_hash* Map, const void* Key) {
    return static_cast<T*>(PointerData(Map, Key));
}

// Valid because add_host_node stores an INode in HostObject for nodes and for meshes. Material and
// texture records keep a material or map there and need their own casts.
INode* host_node(const tool_node* Node) {
    return static_cast<INode*>(Node->HostObject);
}
INode* host_node(const tool_mesh* Mesh) {
    return static_cast<INode*>(Mesh->HostObject);
}

// A null host string is replaced before the lookup, so MapString is not handed a null pointer.
const char* intern(kovalt_string_table* Strings, const char* Text) {
    return MapString(Strings, Text ? Text : "");
}

// ---- Classification -------------------------------------------------------------------------

bool is_biped_controller(const Control* Controller) {
    if (!Controller) {
        return false;
    }
    // The match is by class id alone. A controller of another class leaves the kind that classify
    // took from the node's object.
    Class_ID Id = Controller->ClassID();
    return Id == Class_ID(0x9154, 0) || Id == Class_ID(0x9156, 0) || Id == Class_ID(0x3011, 0);
}

host_node_kind classify(INode* Node, int Depth) {
    // The kind comes from the object at the end of the pipeline at time 0. Two later checks can
    // override it, so their order is their priority: the marker helper beats the biped controller,
    // which beats the object's class.
    ObjectState State = Node->EvalWorldState(0);
    // Without an object the node is of no special kind, and the biped and marker checks are not
    // reached.
    if (!State.obj) {
        return OtherNodeKind;
    }
    host_node_kind Kind = OtherNodeKind;
    switch (State.obj->SuperClassID()) {
    case GEOMOBJECT_CLASS_ID:
    case SHAPE_CLASS_ID:
        if (State.obj->ClassID() == Class_ID(TARGET_CLASS_ID, 0)) {
            // A target takes the kind of the node that looks at it.
            INode* Looking = Node->GetLookatNode();
            // The depth limit ends chains of targets that look at each other. Calls run at depths
            // 0, 1 and 2; a target met at depth 2 becomes OtherNodeKind.
            Kind = Looking && Depth < 2 ? classify(Looking, Depth + 1) : OtherNodeKind;
        } else {
            // Shapes count as meshes too; tool_get_mesh_type later tells splines from triangles
            // and patches.
            Kind = MeshNodeKind;
        }
        break;
    case CAMERA_CLASS_ID:
        Kind = CameraNodeKind;
        break;
    case LIGHT_CLASS_ID:
        Kind = LightNodeKind;
        break;
    default:
        break;
    }
    // Placed after the switch because a biped part has geometry and would otherwise stay
    // MeshNodeKind. As OtherNodeKind it gets a node record but no mesh.
    if (is_biped_controller(Node->GetTMController())) {
        Kind = OtherNodeKind;
    }
    // Last, so that it wins over the checks above: add_host_node gives an excluded node no record.
    if (State.obj->ClassID() == MarkerHelperClassId) {
        Kind = ExcludedNodeKind;
    }
    return Kind;
}

// ---- Animated parameters --------------------------------------------------------------------

int32_t parameter_dimension(int Type) {
    // The result is the number of floats in one value. Zero marks a type that is not sampled,
    // which takes in strings and tables; tool_sample_parameter returns early on it.
    switch (Type) {
    case TYPE_FLOAT:
    case TYPE_INT:
    case TYPE_BOOL:
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
    case TYPE_WORLD:
    case TYPE_COLOR_CHANNEL:
    case TYPE_TIMEVALUE:
    case TYPE_RADIOBTN_INDEX:
    case TYPE_INDEX:
        return 1;
    // Three floats, because read_parameter_floats fetches these types as r, g and b or x, y and z.
    // The two functions must agree, since add_table_member sizes its buffer from this number.
    case TYPE_RGBA:
    case TYPE_HSV:
    case TYPE_POINT3:
        return 3;
    case TYPE_FRGBA:
        return 4;
    default:
        return 0;
    }
}

bool is_integer_type(int Type) {
    // Values of these types are fetched with GetInt instead of GetFloat. A type added to this list
    // also needs a dimension of 1 in parameter_dimension, or it would not be sampled.
    return Type == TYPE_INT || Type == TYPE_BOOL || Type == TYPE_TIMEVALUE ||
           Type == TYPE_RADIOBTN_INDEX || Type == TYPE_INDEX;
}

// Makes one record per parameter without testing whether it changes over time, so constant
// parameters and those of dimension 0 get records as well.
void add_animated_parameters(tool_node_graph* Graph, Animatable* Object, tool_node* Node) {
    if (!Object) {
        return;
    }
    for (int B = 0; B < Object->NumParamBlocks(); ++B) {
        IParamBlock2* Block = Object->GetParamBlock(B);
        // The null test sits in the loop condition, so an empty block slot adds nothing and the
        // next slot is still visited.
        for (int I = 0; Block && I < Block->NumParams(); ++I) {
            tool_animated_parameter* Parameter = add_tool_animated_parameter(Graph);
            // If no record can be made, this one parameter is dropped and the rest are still
            // tried.
            if (!Parameter) {
                continue;
            }
            // NumParams counts positions, while the block's getters take a ParamID, so the
            // position is translated first and the id is what the record keeps.
            ParamID Id = Block->IndextoID(I);
            Parameter->HostNode = Node->HostObject;
            Parameter->HostParamBlock = Block;
            Parameter->ParameterId = Id;
            Parameter->Dimension = parameter_dimension(Block->GetParameterType(Id));
            // Joins the parameter to the node's group, so that later merges of that group carry it
            // along.
            merge_tool_groups(Graph, Node->Group, Parameter->Group);
        }
    }
    // Custom attributes have parameter blocks of their own. The recursion passes the same Node, so
    // their records name the node that carries the attribute.
    if (ICustAttribContainer* Attributes = Object->GetCustAttribContainer()) {
        for (int A = 0; A < Attributes->GetNumCustAttribs(); ++A) {
            add_animated_parameters(Graph, Attributes->GetCustAttrib(A), Node);
        }
    }
}

// ---- Walk -----------------------------------------------------------------------------------

void walk_host_children(max_tool_context* Context, INode* Node, tool_node_graph* Graph) {
    for (int I = 0; I < Node->NumberOfChildren(); ++I) {
        INode* Child = Node->GetChildNode(I);
        if (!Child) {
            continue;
        }
        // SelectedOnly filters what is added, not where the walk goes. add_host_node can still
        // bring in unselected nodes, namely the parents and skin bones of a selected one.
        if (!Context->SelectedOnly || Child->Selected()) {
            add_host_node(Context, Child, Graph, false);
        }
        // Goes below nodes that were filtered out or excluded as well, since a selected child may
        // hang under an unselected parent.
        walk_host_children(Context, Child, Graph);
    }
}

// A single animation record covers the host's whole animation range.
void add_scene_animation(max_tool_context* Context, tool_node_graph* Graph) {
    Interval Range = Context->HostInterface->GetAnimRange();
    int32_t TicksPerFrame = GetTicksPerFrame();
    int32_t Frames = tool_get_frame_count(Context);
    // A range shorter than one frame makes no animation: at 160 ticks per frame, 0 to 100 gives
    // 100 / 160 = 0 frames.
    if (Frames == 0) {
        return;
    }
    tool_animation* Animation = add_tool_animation(Graph);
    if (!Animation) {
        return;
    }
    // tool_open_settings uses this node as the place where the animation's settings are stored.
    Animation->HostRootNode = Context->SceneRoot;
    Animation->StartTime = Range.Start();
    Animation->EndTime = Range.End();
    Animation->TicksPerFrame = TicksPerFrame;
    // Counts steps between frames, not sample points: a range of 0 to 16000 at 160 ticks per frame
    // gives 100, although 101 frame times lie in it.
    Animation->FrameCount = Frames;
}

// Looks through the nodes already in the graph, so a marked bone that was not added, for example
// because it was not selected, is not found.
void find_root_bone(max_tool_context* Context, tool_node_graph* Graph) {
    for (tool_node* Node = first_tool_node(Graph); Node; Node = next_tool_node(Node)) {
        if (!FindStringIgnoringCase(host_node(Node)->GetName(), "KovaltRootBone")) {
            continue;
        }
        // A further match is reported but does not stop the loop. The assignment below runs again,
        // so the last match in graph order is the one that stays.
        if (Context->RootBone) {
            KOVALT_LOG_ERROR(LogCategoryConversion,
                             "Found two bones called KovaltRootBone in the scene. Using a random "
                             "one, which is probably not what you wanted.");
        }
        Context->RootBone = Node;
    }
}

// Joins a node to its parent, so a connected hierarchy ends up as one group. With a root bone
// marked, nodes that have no recorded parent are handed the root bone instead, which pulls
// separate hierarchies into its group too.
void group_by_parents(max_tool_context* Context, tool_node_graph* Graph) {
    for (tool_node* Node = first_tool_node(Graph); Node; Node = next_tool_node(Node)) {
        if (tool_node* Parent = tool_get_parent_node(Context, Node)) {
            merge_tool_groups(Graph, Node->Group, Parent->Group);
        }
    }
}

// Ties a skinned mesh to the groups of its bones and an unskinned one to its own node. Two
// skeletons that deform the same mesh are thereby merged into one group.
void group_by_skins(max_tool_context* Context, tool_node_graph* Graph) {
    for (tool_mesh* Mesh = first_tool_mesh(Graph); Mesh; Mesh = next_tool_mesh(Mesh)) {
        INode* Node = host_node(Mesh);
        tool_node* Own = map_lookup<tool_node>(Context->NodeMap, Node);
        host_skin_accessor* Skin = open_host_skin(Node);
        if (Skin && Skin->bone_count() > 0) {
            for (int32_t B = 0; B < Skin->bone_count(); ++B) {
                tool_node* Bone = map_lookup<tool_node>(Context->NodeMap, Skin->bone_node(B));
                // A bone can lack a record, for instance when it is an excluded marker; it then
                // plays no part in the grouping.
                if (Bone) {
                    merge_tool_groups(Graph, Mesh->Group, Bone->Group);
                }
            }
            close_host_skin(Skin);
            // A skinned mesh's own node is no bone unless something hangs from it. The root
            // bone stays: the artist marked it, and the context refers to it.
            if (Own && Own != Context->RootBone && Own->Group->MeshCount == 0 &&
                Own->Group->NodeCount == 1) {
                // The lone group holds this node, no mesh and no other node. The map entry is
                // cleared first, so that later lookups of the host node find nothing rather than a
                // record that has been removed.
                SetPointerData(Context->NodeMap, Node, nullptr);
                remove_lone_tool_group(Graph, Own->Group);
            }
            continue;
        }
        // Reached without a skin and with a skin that has no bones. The mesh then counts as rigid
        // and follows its own node.
        close_host_skin(Skin);
        if (Own) {
            merge_tool_groups(Graph, Mesh->Group, Own->Group);
        }
    }
}

// ---- Transforms -----------------------------------------------------------------------------

struct matrix33 {
    // Indexed by row, then column. Two conventions are in use: decompose_host_matrix fills it for
    // column vectors, while tool_mesh_data keeps NormalTM in the host's row layout, so matrices of
    // the two kinds must not be mixed.
    double M[3][3];
};

matrix33 multiply(const matrix33& A, const matrix33& B) {
    // The braces zero the result, which the loop needs because it adds up products in place.
    matrix33 R{};
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            for (int K = 0; K < 3; ++K) {
                R.M[I][J] += A.M[I][K] * B.M[K][J];
            }
        }
    }
    return R;
}

matrix33 transpose(const matrix33& A) {
    // Left uninitialised, as the loops write all nine entries.
    matrix33 R;
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            R.M[I][J] = A.M[J][I];
        }
    }
    return R;
}

// The sign tells whether the matrix mirrors: diag(1, 1, -1) gives -1.
double determinant(const matrix33& A) {
    const double(*M)[3] = A.M;
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
           M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
}

// The transpose of the inverse: the cofactor matrix over the determinant.
matrix33 inverse_transpose(const matrix33& A) {
    const double(*M)[3] = A.M;
    double Det = determinant(A);
    // A determinant of exactly 0 yields a zero matrix instead of a division by zero. For diag(2,
    // 1, 1) the determinant is 2 and the result is diag(0.5, 1, 1).
    double Scale = Det != 0.0 ? 1.0 / Det : 0.0;
    matrix33 R;
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            // Taking the next two indices cyclically gives cofactors with the right sign, so no
            // separate sign pattern is needed. For I 0 and J 1 the product is M12 * M20 - M10 *
            // M22, which is already the negated minor.
            int I1 = (I + 1) % 3, I2 = (I + 2) % 3, J1 = (J + 1) % 3, J2 = (J + 2) % 3;
            R.M[I][J] = (M[I1][J1] * M[I2][J2] - M[I1][J2] * M[I2][J1]) * Scale;
        }
    }
    return R;
}

// Rotation matrix (for column vectors) to a unit quaternion (x, y, z, w).
void quaternion_of_rotation(const matrix33& Rotation, float Quaternion[4]) {
    const double(*R)[3] = Rotation.M;
    double Q[4];
    double Trace = R[0][0] + R[1][1] + R[2][2];
    // For a rotation, Trace + 1 equals four times w squared, so S is twice w. The identity has
    // trace 3, which gives S = 2, w = 1 and zeros for x, y and z.
    if (Trace > 0.0) {
        double S = std::sqrt(Trace + 1.0);
        Q[3] = S * 0.5;
        double F = 0.5 / S;
        Q[0] = (R[2][1] - R[1][2]) * F;
        Q[1] = (R[0][2] - R[2][0]) * F;
        Q[2] = (R[1][0] - R[0][1]) * F;
    } else {
        int I = 0;
        if (R[1][1] > R[0][0]) {
            I = 1;
        }
        if (R[2][2] > R[I][I]) {
            I = 2;
        }
        int J = (I + 1) % 3, K = (I + 2) % 3;
        double S = std::sqrt(R[I][I] - R[J][J] - R[K][K] + 1.0);
        // If S is 0, F is 0 as well and all four components become 0; the last loop then writes
        // the identity quaternion.
        double F = S != 0.0 ? 0.5 / S : 0.0;
        Q[I] = S * 0.5;
        Q[3] = (R[K][J] - R[J][K]) * F;
        Q[J] = (R[J][I] + R[I][J]) * F;
        Q[K] = (R[K][I] + R[I][K]) * F;
    }
    // Rescaling to unit length takes up the small error that remains when the input is close to
    // orthogonal but not exactly so.
    double Length = std::sqrt(Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2] + Q[3] * Q[3]);
    for (int I = 0; I < 4; ++I) {
        Quaternion[I] = float(Length > 0.0 ? Q[I] / Length : (I == 3 ? 1.0 : 0.0));
    }
}

// Position, rotation and scale/shear of a host matrix: A = Q S with Q a rotation.
void decompose_host_matrix(const Matrix3& Host, tool_transform_parts* Parts) {
    Point3 Translation = Host.GetTrans();
    Parts->Position[0] = Translation.x;
    Parts->Position[1] = Translation.y;
    Parts->Position[2] = Translation.z;
    matrix33 A;
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            A.M[I][J] = Host[J][I]; // column vectors: the transpose of the host rows
        }
    }
    matrix33 Q = A;
    // The averaging below keeps the sign of the determinant, so a mirrored matrix would not end as
    // a rotation. Flipping the third column removes the mirror from Q, and it ends up in S, which
    // is computed from the unflipped A. For diag(1, 1, -1), Q becomes the identity and S is
    // diag(1, 1, -1).
    if (determinant(A) < 0.0) {
        for (int I = 0; I < 3; ++I) {
            Q.M[I][2] = -Q.M[I][2];
        }
    }
    bool Converged = false;
    // Averaging Q with its inverse transpose pulls its scale factors towards 1 and leaves the
    // rotation. A uniform scale of 2 goes to (2 + 0.5) / 2 = 1.25, then (1.25 + 0.8) / 2 = 1.025,
    // and so on.
    for (int Iteration = 0; Iteration < 1000 && !Converged; ++Iteration) {
        matrix33 InverseT = inverse_transpose(Q);
        double Change = 0.0;
        for (int I = 0; I < 3; ++I) {
            for (int J = 0; J < 3; ++J) {
                double Next = (Q.M[I][J] + InverseT.M[I][J]) * 0.5;
                Change += std::fabs(Next - Q.M[I][J]);
                // Overwriting Q in place is fine, because InverseT was computed from the whole
                // matrix before this round changed it.
                Q.M[I][J] = Next;
            }
        }
        // Change is the sum of nine absolute steps. If it stays above the limit for 1000 rounds,
        // the loop ends, a warning is logged and the last Q is used.
        Converged = Change < 0.00001;
    }
    if (!Converged) {
        KOVALT_LOG_WARNING(LogCategoryExport, "Unable to accurately decompose MAX transform Q");
    }
    // The transpose of a rotation is its inverse, so this solves A = Q S for S. The unmodified A
    // must be used here, or scale and mirroring would be lost.
    matrix33 S = multiply(transpose(Q), A);
    quaternion_of_rotation(Q, Parts->Orientation);
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            Parts->ScaleShear[I][J] = float(S.M[I][J]);
        }
    }
}

// The node's pivot transform. Mesh vertices go through GetObjectTM in tool_open_mesh_data instead,
// which also includes the object's offset from the pivot.
Matrix3 node_tm(max_tool_context* Context, const tool_node* Node) {
    return host_node(Node)->GetNodeTM(Context->CurrentTime);
}

// ---- Art-tool data --------------------------------------------------------------------------

// Element types of table parameters.
kovalt_member_definition element_member(kovalt_member_type Type, const char* Name, int32_t Width) {
    kovalt_member_definition Member;
    Member.Type = Type;
    Member.Name = Name;
    // A width of 0 describes a single value, and a positive one an array stored in place, such as
    // 3 for a point.
    Member.ArrayWidth = Width;
    return Member;
}
// The empty second entry closes the one-member list. These arrays live as long as the program, so
// the variants built in add_table_member can refer to them.
const kovalt_member_definition Real32Element[2] = {element_member(Real32Member, "Real32", 0), {}};
const kovalt_member_definition Real32x3Element[2] = {element_member(Real32Member, "Real32", 3), {}};
const kovalt_member_definition Real32x4Element[2] = {element_member(Real32Member, "Real32", 4), {}};
const kovalt_member_definition Int32Element[2] = {element_member(Int32Member, "Int32", 0), {}};
const kovalt_member_definition StringElement[2] = {element_member(StringMember, "String", 0), {}};

// Floats of one parameter value: 1, 3 or 4 by type.
int32_t read_parameter_floats(IParamBlock2* Block, ParamID Id, int Base, TimeValue Time,
                              int Element, float* Values) {
    // Base is the type without its table flag and Element the position in a table, 0 for a single
    // value. Values needs room for the returned number of floats, which is at most 4.
    switch (Base) {
    case TYPE_RGBA:
    case TYPE_HSV: {
        Color C = Block->GetColor(Id, Time, Element);
        Values[0] = C.r, Values[1] = C.g, Values[2] = C.b;
        return 3;
    }
    case TYPE_POINT3: {
        Point3 P = Block->GetPoint3(Id, Time, Element);
        Values[0] = P.x, Values[1] = P.y, Values[2] = P.z;
        return 3;
    }
    case TYPE_FRGBA: {
        AColor C = Block->GetAColor(Id, Time, Element);
        Values[0] = C.r, Values[1] = C.g, Values[2] = C.b, Values[3] = C.a;
        return 4;
    }
    default:
        // Whatever is not a vector type is read as one number. Strings and unsupported types must
        // be kept out by the caller.
        if (is_integer_type(Base)) {
            Values[0] = float(Block->GetInt(Id, Time, Element));
        } else {
            Values[0] = Block->GetFloat(Id, Time, Element);
        }
        return 1;
    }
}

bool is_float_like(int Base) {
    // Together with is_integer_type this covers exactly the types to which parameter_dimension
    // gives 1.
    return Base == TYPE_FLOAT || Base == TYPE_ANGLE || Base == TYPE_PCNT_FRAC ||
           Base == TYPE_WORLD || Base == TYPE_COLOR_CHANNEL;
}

// Copies the table's values at time 0 into the arena and adds a reference to the copy. The arena
// must therefore outlive the variant built from this builder.
void add_table_member(kovalt_variant_builder* Builder, kovalt_memory_arena* Arena,
                      kovalt_string_table* Strings, IParamBlock2* Block, ParamID Id,
                      const char* Name, int Base) {
    int32_t Count = Block->Count(Id);
    if (Base == TYPE_STRING || Base == TYPE_FILENAME) {
        // At least one slot is requested even for an empty table, so a null result means that
        // memory ran out. The member is then left out, whereas an empty table is added with a
        // count of 0.
        const char** Texts = KOVALT_ARENA_PUSH_ARRAY(Arena, Count > 0 ? Count : 1, const char*);
        if (!Texts) {
            return;
        }
        for (int32_t I = 0; I < Count; ++I) {
            // Interning fills the array with the string table's pointers instead of the host's own
            // buffers.
            Texts[I] = intern(Strings, Block->GetStr(Id, 0, I));
        }
        AddReferenceToArrayMember(Builder, Name, Count, StringElement, Texts);
        return;
    }
    if (is_integer_type(Base)) {
        int32_t* Values = KOVALT_ARENA_PUSH_ARRAY(Arena, Count > 0 ? Count : 1, int32_t);
        if (!Values) {
            return;
        }
        for (int32_t I = 0; I < Count; ++I) {
            Values[I] = Block->GetInt(Id, 0, I);
        }
        AddReferenceToArrayMember(Builder, Name, Count, Int32Element, Values);
        return;
    }
    // Strings and integers have returned by now and unknown types were filtered by the caller, so
    // the dimension is 1, 3 or 4 and the buffer size is not zero.
    int32_t Dimension = parameter_dimension(Base);
    const kovalt_member_definition* Element =
        Dimension == 4 ? Real32x4Element : (Dimension == 3 ? Real32x3Element : Real32Element);
    float* Values = KOVALT_ARENA_PUSH_ARRAY(Arena, (Count > 0 ? Count : 1) * Dimension, float);
    if (!Values) {
        return;
    }
    for (int32_t I = 0; I < Count; ++I) {
        read_parameter_floats(Block, Id, Base, 0, I, Values + I * Dimension);
    }
    AddReferenceToArrayMember(Builder, Name, Count, Element, Values);
}

void add_parameter_member(kovalt_variant_builder* Builder, kovalt_memory_arena* Arena,
                          kovalt_string_table* Strings, IParamBlock2* Block, ParamID Id) {
    int Type = Block->GetParameterType(Id);
    // Type keeps the table flag and Base drops it. A table of floats has the base type TYPE_FLOAT
    // and is told from a single float by IsTabType alone.
    int Base = BaseParamType(Type);
    const char* Name = Block->GetLocalName(Id).data();
    bool Known = is_float_like(Base) || is_integer_type(Base) || parameter_dimension(Base) > 1 ||
                 Base == TYPE_STRING || Base == TYPE_FILENAME;
    // Types outside this list, such as references to nodes or maps, have no form in the variant
    // and are left out without a message.
    if (!Known) {
        return;
    }
    if (IsTabType(Type)) {
        add_table_member(Builder, Arena, Strings, Block, Id, Name, Base);
        return;
    }
    // Single values are read at time 0, whatever the context's current time. Their course over
    // time is exported separately, through tool_sample_parameter.
    if (Base == TYPE_STRING || Base == TYPE_FILENAME) {
        AddStringMember(Builder, Name, Block->GetStr(Id, 0));
    } else if (is_integer_type(Base)) {
        AddInt32Member(Builder, Name, Block->GetInt(Id, 0));
    } else if (is_float_like(Base)) {
        AddReal32Member(Builder, Name, Block->GetFloat(Id, 0));
    } else {
        // Only the vector types are left here, so Width is 3 or 4 and fits the buffer.
        float Values[4];
        int32_t Width = read_parameter_floats(Block, Id, Base, 0, 0, Values);
        AddReal32ArrayMember(Builder, Name, Width, Values);
    }
}

// Parameter-block values of an item, then of its custom attributes, recursively.
void add_parameter_members(kovalt_variant_builder* Builder, kovalt_memory_arena* Arena,
                           kovalt_string_table* Strings, Animatable* Object) {
    // Null is accepted because callers pass an evaluated or referenced object without checking it.
    if (!Object) {
        return;
    }
    for (int B = 0; B < Object->NumParamBlocks(); ++B) {
        IParamBlock2* Block = Object->GetParamBlock(B);
        for (int I = 0; Block && I < Block->NumParams(); ++I) {
            // Visits the same parameters as add_animated_parameters, but stores their values in
            // the variant instead of making records to be sampled later.
            add_parameter_member(Builder, Arena, Strings, Block, Block->IndextoID(I));
        }
    }
    if (ICustAttribContainer* Attributes = Object->GetCustAttribContainer()) {
        for (int A = 0; A < Attributes->GetNumCustAttribs(); ++A) {
            add_parameter_members(Builder, Arena, Strings, Attributes->GetCustAttrib(A));
        }
    }
}

// Adds the node's user property text as one unparsed string, also when the node has none.
void add_user_properties(kovalt_variant_builder* Builder, INode* Node) {
    MSTR Buffer;
    Node->GetUserPropBuffer(Buffer);
    AddStringMember(Builder, "UserDefinedProperties", Buffer.data());
}

// Must come after the last member is added, since both sizes depend on what the builder holds. The
// type and the object get separate arena blocks, so the variant lives as long as the arena.
bool end_variant(kovalt_variant_builder* Builder, kovalt_memory_arena* Arena, kovalt_variant* Out) {
    void* TypeBuffer = ArenaAllocate(Arena, VariantTypeSize(Builder));
    void* ObjectBuffer = ArenaAllocate(Arena, VariantObjectSize(Builder));
    if (!TypeBuffer || !ObjectBuffer) {
        // The builder is ended even when memory ran out, so that it is not left open. Out is not
        // written on this path and keeps the nulls its caller stored beforehand.
        EndVariant(Builder, nullptr, nullptr, nullptr, nullptr);
        return false;
    }
    return EndVariant(Builder, TypeBuffer, &Out->Type, ObjectBuffer, &Out->Object);
}

void add_colour_members(kovalt_variant_builder* Builder, const char* Name, const Color& C) {
    float Values[3] = {C.r, C.g, C.b};
    AddReal32ArrayMember(Builder, Name, 3, Values);
}

bool camera_data(max_tool_context* Context, GenCamera* Camera, kovalt_memory_arena* Arena,
                 kovalt_string_table* Strings, kovalt_variant* Out) {
    kovalt_variant_builder* Builder = NewVariantBuilder(Strings);
    if (!Builder) {
        return false;
    }
    // Camera values are read at the current time, unlike the parameter members, which use time 0.
    // The member names go into the exported data, so renaming one changes what readers of that
    // data have to look for.
    TimeValue T = Context->CurrentTime;
    AddInt32Member(Builder, "Orthographic", Camera->IsOrtho());
    AddReal32Member(Builder, "FOV", Camera->GetFOV(T));
    AddReal32Member(Builder, "Target Distance", Camera->GetTDist(T));
    AddReal32Member(Builder, "Near Clip Distance", Camera->GetClipDist(T, CAM_HITHER_CLIP));
    AddReal32Member(Builder, "Far Clip Distance", Camera->GetClipDist(T, CAM_YON_CLIP));
    AddReal32Member(Builder, "Near Environment Range", Camera->GetEnvRange(T, ENV_NEAR_RANGE));
    AddReal32Member(Builder, "Far Environment Range", Camera->GetEnvRange(T, ENV_FAR_RANGE));
    return end_variant(Builder, Arena, Out);
}

bool light_data(max_tool_context* Context, GenLight* Light, kovalt_memory_arena* Arena,
                kovalt_string_table* Strings, kovalt_variant* Out) {
    kovalt_variant_builder* Builder = NewVariantBuilder(Strings);
    if (!Builder) {
        return false;
    }
    TimeValue T = Context->CurrentTime;
    LightState State;
    // The host narrows the interval it is given to the span in which the result holds, so it has
    // to start as FOREVER. The narrowed span is not used here.
    Interval Valid = FOREVER;
    Light->EvalLightState(T, Valid, &State);
    AddInt32Member(Builder, "Use", Light->GetUseLight());
    AddReal32Member(Builder, "Hotspot", Light->GetHotspot(T));
    AddReal32Member(Builder, "Falloff", Light->GetFallsize(T));
    AddInt32Member(Builder, "Use Near Attenuation", Light->GetUseAttenNear());
    // The ATTEN1 constants select the near range and the plain ATTEN ones the far range.
    AddReal32Member(Builder, "Near Attenuation Start", Light->GetAtten(T, ATTEN1_START));
    AddReal32Member(Builder, "Near Attenuation End", Light->GetAtten(T, ATTEN1_END));
    AddInt32Member(Builder, "Use Far Attenuation", Light->GetUseAtten());
    AddReal32Member(Builder, "Far Attenuation Start", Light->GetAtten(T, ATTEN_START));
    AddReal32Member(Builder, "Far Attenuation End", Light->GetAtten(T, ATTEN_END));
    AddReal32Member(Builder, "Target Distance", Light->GetTDist(T));
    AddInt32Member(Builder, "Cone Display", Light->GetConeDisplay());
    AddInt32Member(Builder, "Shadow Method", Light->GetShadowMethod());
    // Colour, intensity, aspect and the type, shape and affect flags come from the state evaluated
    // above; the other members are asked of the light itself.
    add_colour_members(Builder, "Color", State.color);
    AddReal32Member(Builder, "Intensity", State.intens);
    AddReal32Member(Builder, "Aspect", State.aspect);
    AddReal32Member(Builder, "Map Bias", Light->GetMapBias(T));
    AddReal32Member(Builder, "Map Size", float(Light->GetMapSize(T)));
    AddReal32Member(Builder, "Ray Bias", Light->GetRayBias(T));
    AddInt32Member(Builder, "Use Global", Light->GetUseGlobal());
    AddInt32Member(Builder, "Shadow", State.shadow);
    AddInt32Member(Builder, "Shadow Type", Light->GetShadowType());
    AddInt32Member(Builder, "Absolute Map Bias", Light->GetAbsMapBias());
    AddInt32Member(Builder, "Overshoot", State.overshoot);
    AddInt32Member(Builder, "Projector", Light->GetProjector());
    AddInt32Member(Builder, "Type", State.type);
    AddInt32Member(Builder, "Shape", State.shape);
    AddInt32Member(Builder, "Affect Diffuse", State.affectDiffuse);
    AddInt32Member(Builder, "Affect Specular", State.affectSpecular);
    AddInt32Member(Builder, "Ambient Only", State.ambientOnly);
    AddInt32Member(Builder, "Extra", int32_t(State.extra));
    AddInt32Member(Builder, "Include", Light->Include());
    if (Texmap* Projected = Light->GetProjMap()) {
        tool_material* Material = map_lookup<tool_material>(Context->MaterialMap, Projected);
        // The reference goes to the converted material, so the map's material has to be converted
        // before this runs. If it has no record or no converted form yet, the member is left out.
        if (Material && Material->Converter) {
            AddReferenceMember(Builder, "Projected Material", MaterialType, Material->Converter);
        }
    }
    return end_variant(Builder, Arena, Out);
}

} // namespace

// ---- Context --------------------------------------------------------------------------------

void set_settings_load_mode(bool On) {
    // Takes effect for textures collected after the call; records already in a context's
    // TextureMap stay as they are.
    SettingsLoadMode = On;
}
bool is_settings_load_mode() {
    return SettingsLoadMode;
}

max_tool_context* create_max_tool_context(bool SelectedOnly) {
    Interface* Host = GetCOREInterface();
    if (!Host) {
        return nullptr;
    }
    max_tool_context* Context = KOVALT_ALLOCATE_TYPE(max_tool_context);
    if (!Context) {
        return nullptr;
    }
    // Zeroing makes the map pointers null, so the cleanup for a half-built context does not see
    // garbage. It also starts the context at time 0 without a root bone.
    std::memset(static_cast<void*>(Context), 0, sizeof *Context);
    Context->SelectedOnly = SelectedOnly ? 1 : 0;
    Context->HostInterface = Host;
    Context->SceneRoot = Host->GetRootNode();
    Context->NodeMap = NewPointerHash();
    Context->MeshMap = NewPointerHash();
    Context->TextureMap = NewPointerHash();
    Context->MaterialMap = NewPointerHash();
    // Tested once after the four calls; if one of them failed, the maps that were made are
    // released together with the context.
    if (!Context->NodeMap || !Context->MeshMap || !Context->TextureMap || !Context->MaterialMap) {
        destroy_max_tool_context(Context);
        return nullptr;
    }
    return Context;
}

// Frees the hashes but not the records they point to, which were added to a graph, nor the host
// objects used as keys.
void destroy_max_tool_context(max_tool_context* Context) {
    if (!Context) {
        return;
    }
    FreePointerHash(Context->NodeMap);
    FreePointerHash(Context->MeshMap);
    FreePointerHash(Context->TextureMap);
    FreePointerHash(Context->MaterialMap);
    KOVALT_DEALLOCATE(Context);
}

host_node_kind classify_host_node(INode* Node) {
    // Classification looks at time 0, not at the context's current time, so moving through an
    // animation does not change a node's kind.
    return classify(Node, 0);
}

// ---- Graph builders -------------------------------------------------------------------------

tool_node* add_host_node(max_tool_context* Context, INode* Node, tool_node_graph* Graph,
                         bool FromSkin) {
    host_node_kind Kind = classify_host_node(Node);
    // FromSkin is set for bones and their parents: they get node records, but no mesh on that
    // path. This part stands before the lookup of an existing node because the walk can reach a
    // node that was first recorded as a bone and still needs its mesh.
    if (!FromSkin && Kind == MeshNodeKind && !map_lookup<tool_mesh>(Context->MeshMap, Node)) {
        if (tool_mesh* Mesh = add_tool_mesh(Graph)) {
            Mesh->HostObject = Node;
            // Marks the mesh as recorded, so that a later visit skips this block, for instance
            // when a child has already pulled the node in as its parent.
            SetPointerData(Context->MeshMap, Node, Mesh);
        }
        // A mesh without a material passes null, which the collector accepts.
        collect_host_material_tree(Context, Graph, Node->GetMtl());
        if (host_skin_accessor* Skin = open_host_skin(Node)) {
            for (int32_t B = 0; B < Skin->bone_count(); ++B) {
                if (INode* Bone = Skin->bone_node(B)) {
                    // Bones are added whether or not they are selected, because the skin's weights
                    // refer to them.
                    add_host_node(Context, Bone, Graph, true);
                }
            }
            close_host_skin(Skin);
        }
    }
    // Also what ends a climb through parents that an earlier child has already recorded.
    if (tool_node* Existing = map_lookup<tool_node>(Context->NodeMap, Node)) {
        return Existing;
    }
    if (Kind == LightNodeKind) {
        ObjectState State = Node->EvalWorldState(Context->CurrentTime);
        GenLight* Light = State.obj && State.obj->SuperClassID() == LIGHT_CLASS_ID
                              ? dynamic_cast<GenLight*>(State.obj)
                              : nullptr;
        // A light's projector map hangs on the light object and not on a material, so the
        // collection done for meshes would miss it.
        if (Texmap* Projected = Light ? Light->GetProjMap() : nullptr) {
            collect_host_material_tree(Context, Graph, Projected);
            // The collector makes texture records for the maps below the object it is given, not
            // for that object. A bitmap used directly as projector therefore needs its own call.
            if (Projected->ClassID() == Class_ID(BMTEX_CLASS_ID, 0)) {
                get_host_texture(Context, Graph, Projected);
            }
        }
    }
    // The children of an excluded node are still walked. As they find no record for this parent,
    // they count as roots, or as children of the root bone if one is marked.
    if (Kind == ExcludedNodeKind) {
        return nullptr;
    }
    tool_node* Record = add_tool_node(Graph);
    if (!Record) {
        return nullptr;
    }
    Record->HostObject = Node;
    // Stored before the parent is added, so that another visit to this node finds the record
    // instead of making a second one.
    SetPointerData(Context->NodeMap, Node, Record);
    INode* Parent = Node->GetParentNode();
    // The host's scene root gets no record, so the climb stops below it. Other parents are added
    // even when they are not selected, which keeps the chain of ancestors whole.
    if (Parent && Parent != Context->SceneRoot && !Parent->IsRootNode()) {
        add_host_node(Context, Parent, Graph, FromSkin);
    }
    ObjectState State = Node->EvalWorldState(Context->CurrentTime);
    // Records the parameters of the evaluated object, not those of the node itself. A null object
    // adds none.
    add_animated_parameters(Graph, State.obj, Record);
    return Record;
}

tool_node_graph* tool_build_scene_graph(tool_context* Context) {
    tool_node_graph* Graph = create_tool_node_graph();
    if (!Graph) {
        return nullptr;
    }
    // Cleared first, because tool_get_parent_node reads it and would otherwise use a record that
    // belongs to an earlier graph.
    Context->RootBone = nullptr;
    walk_host_children(Context, Context->SceneRoot, Graph);
    add_scene_animation(Context, Graph);
    // The order from here on matters. The root bone changes what tool_get_parent_node returns, so
    // it must be known before grouping by parents, and group_by_skins tests for lone nodes by
    // group counts that the parent merges must have settled.
    find_root_bone(Context, Graph);
    group_by_parents(Context, Graph);
    group_by_skins(Context, Graph);
    return Graph;
}

tool_node_graph* tool_build_graph_from_nodes(max_tool_context* Context, INode* const* Nodes,
                                             int32_t Count) {
    // Unlike tool_build_scene_graph, this adds no animation, looks for no root bone and does not
    // group by parents or skins. The parents and skin bones of the listed nodes still come along.
    tool_node_graph* Graph = create_tool_node_graph();
    if (!Graph) {
        return nullptr;
    }
    for (int32_t I = 0; I < Count; ++I) {
        if (Nodes[I]) {
            add_host_node(Context, Nodes[I], Graph, false);
        }
    }
    // Adds the scene's materials that none of the listed nodes uses. Those recorded through a node
    // are found in MaterialMap and skipped.
    MtlBaseLib& Library = Context->HostInterface->GetSceneMtls();
    for (int32_t I = 0; I < Library.Count(); ++I) {
        collect_host_material_tree(Context, Graph, Library[I]);
    }
    return Graph;
}

// ---- Settings -------------------------------------------------------------------------------

settings_handle* open_host_settings(Animatable* Object, int32_t Kind) {
    // The result is null both for a missing object and when memory runs out. A handle only names a
    // place, the object and the kind; no stored data is read yet.
    if (!Object) {
        return nullptr;
    }
    settings_handle* Handle = KOVALT_ALLOCATE_TYPE(settings_handle);
    if (Handle) {
        Handle->HostObject = Object;
        // Serves as the sub-id of the host's data chunk, so different kinds of settings can lie
        // side by side on one object.
        Handle->Kind = Kind;
    }
    return Handle;
}

// A group has no host object of its own, so its settings lie on its root node. If regrouping makes
// another node the root, the settings are looked for there. A group without nodes gives null.
settings_handle* tool_open_settings(tool_context* Context, tool_group* Group, int32_t Kind) {
    tool_node* Root = tool_get_group_root_node(Context, Group);
    return Root ? open_host_settings(host_node(Root), Kind) : nullptr;
}
settings_handle* tool_open_settings(tool_context*, tool_node* Node, int32_t Kind) {
    return open_host_settings(host_node(Node), Kind);
}
// Mesh and node settings lie on the same INode and are kept apart by Kind alone, so the two must
// not use the same kind.
settings_handle* tool_open_settings(tool_context*, tool_mesh* Mesh, int32_t Kind) {
    return open_host_settings(host_node(Mesh), Kind);
}
// The settings lie on the host material, so meshes that share the material share them too.
settings_handle* tool_open_settings(tool_context*, tool_material* Material, int32_t Kind) {
    return open_host_settings(static_cast<Animatable*>(Material->HostObject), Kind);
}
// When several bitmaps share a record because they name the same file, the settings are those on
// the first bitmap that was recorded.
settings_handle* tool_open_settings(tool_context*, tool_texture* Texture, int32_t Kind) {
    return open_host_settings(static_cast<Animatable*>(Texture->HostObject), Kind);
}
settings_handle* tool_open_settings(tool_context* Context, tool_animation* Animation,
                                    int32_t Kind) {
    // add_scene_animation sets the root to the scene root, so an animation's settings lie on the
    // same object as the scene's settings and differ from them by Kind.
    INode* Root = static_cast<INode*>(Animation->HostRootNode);
    return open_host_settings(Root ? Root : Context->SceneRoot, Kind);
}
settings_handle* tool_open_scene_settings(tool_context* Context, int32_t Kind) {
    return open_host_settings(Context->SceneRoot, Kind);
}

// Returns a pointer into the host's own chunk, not a copy. It must not be freed, and it ends when
// the chunk is removed, as tool_write_settings does for the same object and kind. Length may be
// null; with nothing stored, the data is null and the length 0.
const void* tool_read_settings(tool_context*, settings_handle* Handle, int32_t* Length) {
    AppDataChunk* Chunk = Handle->HostObject->GetAppDataChunk(ExporterClassId, ExporterSuperClassId,
                                                              DWORD(Handle->Kind));
    if (Length) {
        *Length = Chunk ? int32_t(Chunk->length) : 0;
    }
    return Chunk ? Chunk->data : nullptr;
}

void tool_write_settings(tool_context*, settings_handle* Handle, int32_t Length, const void* Data) {
    Animatable* Object = Handle->HostObject;
    // The old chunk goes first, so writing no data is a way to delete it. Data must therefore not
    // point into that chunk, as a pointer from tool_read_settings would.
    Object->RemoveAppDataChunk(ExporterClassId, ExporterSuperClassId, DWORD(Handle->Kind));
    if (Length <= 0 || !Data) {
        return;
    }
    // The host takes over the buffer and frees it with its own heap, so it must come from
    // MAX_malloc and not from the exporter's allocator.
    void* Copy = MAX_malloc(size_t(Length));
    if (!Copy) {
        return;
    }
    std::memcpy(Copy, Data, size_t(Length));
    Object->AddAppDataChunk(ExporterClassId, ExporterSuperClassId, DWORD(Handle->Kind),
                            DWORD(Length), Copy);
}

// Releases the handle alone; the data stored on the host object stays.
void tool_close_settings(tool_context*, settings_handle* Handle) {
    KOVALT_DEALLOCATE(Handle);
}

void tool_clear_settings(Animatable* Object) {
    if (!Object) {
        return;
    }
    // The limit itself is included. A kind of settings numbered above it would survive the
    // clearing.
    for (int32_t Sub = 0; Sub <= SettingsSubIdLimit; ++Sub) {
        Object->RemoveAppDataChunk(ExporterClassId, ExporterSuperClassId, DWORD(Sub));
    }
}

// Clears the object's settings of every kind up to the limit, not just the kind the handle was
// opened for.
void tool_clear_settings(tool_context*, settings_handle* Handle) {
    tool_clear_settings(Handle->HostObject);
}

// ---- Scene and time -------------------------------------------------------------------------

const char* tool_get_art_tool_name(tool_context*) {
    return "3D Studio MAX";
}

void tool_get_art_tool_version(tool_context*, int32_t* Major, int32_t* Minor) {
    *Major = 7;
    *Minor = 0;
}

void tool_get_art_tool_basis(tool_context*, float* UnitsPerMeter, float Right[3], float Up[3],
                             float Back[3]) {
    // The host gives metres per unit and the exporter wants the reciprocal: for inches, 1 / 0.0254
    // is about 39.37 units per metre. A scale that is not positive falls back to 1.
    double Meters = GetMasterScale(UNITS_METERS);
    *UnitsPerMeter = float(Meters > 0.0 ? 1.0 / Meters : 1.0);
    // The host is Z-up and looks along +Y, so back is -Y. The three form a right-handed set: right
    // cross up, (1, 0, 0) x (0, 0, 1), is (0, -1, 0).
    const float R[3] = {1, 0, 0}, U[3] = {0, 0, 1}, B[3] = {0, -1, 0};
    for (int I = 0; I < 3; ++I) {
        Right[I] = R[I];
        Up[I] = U[I];
        Back[I] = B[I];
    }
}

const char* tool_get_source_file_name(tool_context* Context, kovalt_string_table* Strings) {
    return intern(Strings, Context->HostInterface->GetCurFilePath().data());
}

void tool_reset_time(tool_context* Context) {
    // Goes to tick 0, which need not be the start of the animation range.
    Context->CurrentTime = 0;
}

// Whole frames of the animation range, in 64 bits: a range from the far past to the far
// future must not overflow.
static int64_t RangeFrameCount(tool_context* Context) {
    Interval Range = Context->HostInterface->GetAnimRange();
    int64_t TicksPerFrame = GetTicksPerFrame();
    int64_t Ticks = int64_t(Range.End()) - int64_t(Range.Start());
    // The division drops an unfinished last frame: 1000 ticks at 160 per frame give 6 frames. A
    // frame length that is not positive gives 0 instead of a division by zero.
    return TicksPerFrame > 0 ? Ticks / TicksPerFrame : 0;
}

int32_t tool_get_frame_count(tool_context* Context) {
    // A count that does not fit 32 bits is held at the limit instead of wrapping round to a wrong
    // sign.
    return int32_t(std::clamp<int64_t>(RangeFrameCount(Context), INT32_MIN, INT32_MAX));
}

float tool_get_duration(tool_context* Context) {
    // Frames per second times ticks per frame: 30 * 160 = 4800 ticks per second. As whole frames
    // are counted, a range of 1000 ticks lasts 6 * 160 / 4800 = 0.2 seconds.
    double TicksPerSecond = double(GetFrameRate()) * GetTicksPerFrame();
    return TicksPerSecond > 0.0
               ? float(double(RangeFrameCount(Context)) * GetTicksPerFrame() / TicksPerSecond)
               : 0.0f;
}

void tool_set_time_fraction(tool_context* Context, int32_t Index, int32_t Count) {
    Interval Range = Context->HostInterface->GetAnimRange();
    int64_t TicksPerFrame = GetTicksPerFrame();
    int64_t Frames = RangeFrameCount(Context);
    // Multiplying before dividing lets the time fall between frames: for 10 frames of 160 ticks,
    // Index 1 of Count 4 is 1600 / 4 = 400 ticks, or frame 2.5. A Count of 0 or less selects the
    // start of the range.
    int64_t Offset = Count > 0 ? Frames * Index * TicksPerFrame / Count : 0;
    Context->CurrentTime = int32_t(Range.Start() + Offset);
}

void tool_set_animation_time(tool_context* Context, tool_animation* Animation, int32_t Index,
                             int32_t Count) {
    // Uses the numbers stored in the animation record, so it does not follow a later change of the
    // host's range. Index equal to Count lands on the last whole frame, which lies before EndTime
    // if the range ends within a frame.
    int64_t Span = int64_t(Index) * Animation->TicksPerFrame * Animation->FrameCount;
    Context->CurrentTime = int32_t(Animation->StartTime + (Count > 0 ? Span / Count : 0));
}

float tool_get_seconds_per_frame(tool_context* Context, tool_animation* Animation) {
    return tool_ticks_to_seconds(Context, Animation->TicksPerFrame);
}

float tool_ticks_to_seconds(tool_context*, int32_t Ticks) {
    // Converts a span of ticks, not a point in the scene: at 4800 ticks per second, 160 ticks give
    // 1/30 second. A rate of 0 gives 0 seconds.
    double TicksPerSecond = double(GetFrameRate()) * GetTicksPerFrame();
    return TicksPerSecond > 0.0 ? float(Ticks / TicksPerSecond) : 0.0f;
}

// ---- Nodes ----------------------------------------------------------------------------------

const char* tool_get_node_name(tool_context*, tool_node* Node, kovalt_string_table* Strings) {
    return intern(Strings, host_node(Node)->GetName());
}

tool_node* tool_get_parent_node(tool_context* Context, tool_node* Node) {
    // The root bone has no parent here even if the host gives it one. Without this test, an
    // ancestor of the root bone that falls back to it below would close a circle, and
    // tool_get_node_depth would not end.
    if (Node == Context->RootBone) {
        return nullptr;
    }
    INode* Parent = host_node(Node)->GetParentNode();
    tool_node* Record = Parent ? map_lookup<tool_node>(Context->NodeMap, Parent) : nullptr;
    // A host parent without a record, such as the scene root or an excluded marker, is replaced by
    // the root bone, or by null if none is marked. A node that sits above the root bone in the
    // host can thus become its child.
    return Record ? Record : Context->RootBone;
}

int32_t tool_get_node_depth(tool_context* Context, tool_node* Node) {
    // A node without a parent has depth 0. The chain is climbed again on each call, and it follows
    // the exporter's parents, not the host's.
    int32_t Depth = 0;
    for (tool_node* Parent = tool_get_parent_node(Context, Node); Parent;
         Parent = tool_get_parent_node(Context, Parent)) {
        ++Depth;
    }
    return Depth;
}

bool tool_is_light(tool_context*, tool_node* Node) {
    // The target of a light is classified like the light itself, so this is true for the target as
    // well.
    return classify_host_node(host_node(Node)) == LightNodeKind;
}

bool tool_is_camera(tool_context*, tool_node* Node) {
    return classify_host_node(host_node(Node)) == CameraNodeKind;
}

void tool_get_node_world_matrix(tool_context* Context, tool_node* Node, float Matrix[4][4]) {
    Matrix3 World = node_tm(Context, Node);
    for (int I = 0; I < 4; ++I) {
        Point3 Row = World.GetRow(I);
        Matrix[I][0] = Row.x;
        Matrix[I][1] = Row.y;
        Matrix[I][2] = Row.z;
        // The host matrix has four rows of three. The added column of 0, 0, 0, 1 makes it square,
        // and the translation stays in row 3.
        Matrix[I][3] = I == 3 ? 1.0f : 0.0f;
    }
}

void tool_get_node_transforms(tool_context* Context, tool_node* Node, tool_transform_parts* Local,
                              tool_transform_parts* World) {
    Matrix3 W = node_tm(Context, Node);
    Matrix3 L = W;
    // The root bone has no parent in the exported tree, so its local transform stays equal to its
    // world transform.
    if (Node != Context->RootBone) {
        // Measured from the root bone whenever that is the exported parent, because the host's
        // GetParentTM answers for the host's parent, which can be a different node.
        if (Context->RootBone && tool_get_parent_node(Context, Node) == Context->RootBone) {
            L = W * Inverse(node_tm(Context, Context->RootBone));
        } else {
            // The host multiplies row vectors, so world is local times parent, and the parent's
            // inverse goes on the right. A node at x = 12 under an unrotated, unscaled parent at x
            // = 10 gets a local x of 2.
            L = W * Inverse(host_node(Node)->GetParentTM(Context->CurrentTime));
        }
    }
    decompose_host_matrix(L, Local);
    decompose_host_matrix(W, World);
}

bool tool_get_node_extended_data(tool_context* Context, tool_node* Node, kovalt_memory_arena* Arena,
                                 kovalt_string_table* Strings, kovalt_variant* Data,
                                 kovalt_variant* Second) {
    INode* Host = host_node(Node);
    // Cleared before anything can fail, so a caller that gets false finds nulls and not leftovers.
    Data->Type = nullptr;
    Data->Object = nullptr;
    if (Second) {
        Second->Type = nullptr;
        Second->Object = nullptr;
    }
    kovalt_variant_builder* Builder = NewVariantBuilder(Strings);
    if (!Builder) {
        return false;
    }
    ObjectState State = Host->EvalWorldState(Context->CurrentTime);
    // Members go in by a fixed order: the node's own parameters, those of its evaluated object,
    // then the user properties.
    add_parameter_members(Builder, Arena, Strings, Host);
    add_parameter_members(Builder, Arena, Strings, State.obj);
    add_user_properties(Builder, Host);
    if (!end_variant(Builder, Arena, Data)) {
        return false;
    }
    // Second is optional. Data is complete by now, so a caller that passes no Second still gets
    // success.
    if (!Second || !State.obj) {
        return true;
    }
    host_node_kind Kind = classify_host_node(Host);
    SClass_ID Super = State.obj->SuperClassID();
    // Both tests are needed: the target of a camera has the camera kind, but its object is no
    // camera. The light branch below does the same.
    if (Kind == CameraNodeKind && Super == CAMERA_CLASS_ID) {
        if (GenCamera* Camera = dynamic_cast<GenCamera*>(State.obj)) {
            return camera_data(Context, Camera, Arena, Strings, Second);
        }
    } else if (Kind == LightNodeKind && Super == LIGHT_CLASS_ID) {
        if (GenLight* Light = dynamic_cast<GenLight*>(State.obj)) {
            return light_data(Context, Light, Arena, Strings, Second);
        }
    }
    // Second keeps its nulls when the node is neither a camera nor a light, which is not an error.
    return true;
}

int32_t tool_get_note_track_count(tool_context*, tool_node* Node) {
    return host_node(Node)->NumNoteTracks();
}

namespace {
DefNoteTrack* default_note_track(tool_node* Node, int32_t Track) {
    INode* Host = host_node(Node);
    // Null stands for a track number out of range and for a track of a class other than the host's
    // default one. tool_get_note_track_count counts the other classes too, so a track it includes
    // may report no keys.
    if (Track < 0 || Track >= Host->NumNoteTracks()) {
        return nullptr;
    }
    NoteTrack* Found = Host->GetNoteTrack(Track);
    if (!Found || Found->ClassID() != Class_ID(NOTETRACK_DEFAULT_CLASS_ID, 0)) {
        return nullptr;
    }
    return dynamic_cast<DefNoteTrack*>(Found);
}
} // namespace

int32_t tool_get_note_key_count(tool_context*, tool_node* Node, int32_t Track) {
    DefNoteTrack* Notes = default_note_track(Node, Track);
    return Notes ? Notes->keys.Count() : 0;
}

bool tool_get_note_key(tool_context* Context, tool_node* Node, tool_animation* Animation,
                       int32_t Track, int32_t Key, kovalt_string_table* Strings, const char** Text,
                       float* Seconds) {
    DefNoteTrack* Notes = default_note_track(Node, Track);
    if (!Notes || Key < 0 || Key >= Notes->keys.Count()) {
        return false;
    }
    NoteKey* Found = Notes->keys[Key];
    // Both ends of the animation count as inside. False can mean that just this key lies outside,
    // so a caller has to go on to the following keys. Times count from the start: with StartTime
    // 160, a key at 1120 is 960 ticks in, or 0.2 seconds at 4800 ticks per second.
    if (Found->time < Animation->StartTime || Found->time > Animation->EndTime) {
        return false;
    }
    *Text = intern(Strings, Found->note.data());
    *Seconds = tool_ticks_to_seconds(Context, Found->time - Animation->StartTime);
    return true;
}

tool_node* tool_get_group_root_node(tool_context* Context, tool_group* Group) {
    tool_node* Root = nullptr;
    int32_t Smallest = 65536;
    for (tool_node* Node = first_group_node(Group); Node; Node = next_group_node(Node)) {
        int32_t Depth = tool_get_node_depth(Context, Node);
        // The shallowest node wins and, because equality is accepted, the last of several equals
        // in group order. Group names and group settings both depend on this choice.
        if (Depth <= Smallest) {
            Smallest = Depth;
            Root = Node;
        }
    }
    return Root;
}

const char* tool_get_group_name(tool_context* Context, tool_group* Group,
                                kovalt_string_table* Strings) {
    tool_node* Root = tool_get_group_root_node(Context, Group);
    // A group is named after its root node. The result is null for a group that holds no nodes, so
    // callers have to expect that.
    return Root ? tool_get_node_name(Context, Root, Strings) : nullptr;
}

// ---- Parameters -----------------------------------------------------------------------------

const char* tool_get_parameter_name(tool_context*, tool_animated_parameter* Parameter,
                                    kovalt_string_table* Strings) {
    IParamBlock2* Block = static_cast<IParamBlock2*>(Parameter->HostParamBlock);
    return intern(Strings, Block->GetLocalName(Parameter->ParameterId).data());
}

void tool_sample_parameter(tool_context* Context, tool_animated_parameter* Parameter,
                           float* Values) {
    // Values is left untouched for a type that cannot be sampled, so the caller must not read it
    // then.
    if (Parameter->Dimension == 0) {
        return;
    }
    IParamBlock2* Block = static_cast<IParamBlock2*>(Parameter->HostParamBlock);
    ParamID Id = Parameter->ParameterId;
    // A dimension above 0 rules out table types, so the raw type can be passed where the reader
    // expects a base type. As many floats as the record's Dimension are written.
    read_parameter_floats(Block, Id, Block->GetParameterType(Id), Context->CurrentTime, 0, Values);
}

// ---- Mesh data ------------------------------------------------------------------------------

namespace {

// Limits how many map channels a mesh handle lists; further ones are ignored.
constexpr int32_t MaximumTextureChannels = 256;
// Marks a vertex slot that no smoothed face has used. It differs from the end mark so that an
// unused slot can be told from a chain of one entry.
constexpr int32_t FreeNormalEntry = -2;
constexpr int32_t EndOfNormalChain = -1;

// One link of a chain held in a single array. Slots below the vertex count are the heads, one per
// vertex, and the rest is overflow in order of use. The normal is a sum and not of unit length;
// Mask holds the smoothing groups it stands for.
struct smoothing_normal {
    float X, Y, Z;
    uint32_t Mask;
    int32_t Next;
};

Mtl* as_material(MtlBase* Object) {
    // Texture maps share the MtlBase type with materials and give null here, as does a null
    // object, so callers can use the result as the test.
    return Object && Object->SuperClassID() == MATERIAL_CLASS_ID ? static_cast<Mtl*>(Object)
                                                                 : nullptr;
}

bool is_multi_material(MtlBase* Object) {
    Mtl* Material = as_material(Object);
    return Material && Material->IsMultiMtl();
}

BitmapTex* as_bitmap(Animatable* Object) {
    // Null for other kinds of map, such as procedural ones, and for a null object.
    if (!Object || Object->SuperClassID() != TEXMAP_CLASS_ID ||
        Object->ClassID() != Class_ID(BMTEX_CLASS_ID, 0)) {
        return nullptr;
    }
    return dynamic_cast<BitmapTex*>(Object);
}

} // namespace

// A host map channel with its tables, looked up once when the handle opens.
struct mesh_channel {
    // The host's channel number. It can differ from the channel's index in tool_mesh_data, because
    // unsupported channels are left out there.
    int32_t Map;
    // Is 0 when the host lacks the faces or the vertices of the channel. The corner getters check
    // their index against it, so no index passes then.
    int32_t VertexCount;
    // Borrowed from the host mesh, like Vertices, so the pointer is good no longer than the mesh
    // handle.
    const TVFace* Faces;
    const UVVert* Vertices;
};

// The header of one allocation that also holds Channels and Normals. The arrays must not be freed
// on their own.
struct tool_mesh_data {
    max_tool_context* Context;
    INode* Node;
    // True when the conversion to triangles made a new object, which tool_close_mesh_data then
    // deletes. False when Tri is the scene's own object, which has to be left alone.
    bool OwnsTriObject;
    TriObject* Tri;
    Mesh* HostMesh;
    // At least 1, because tool_get_face_material_index divides by it.
    int32_t SubMaterialCount;
    Mtl* NodeMaterial;
    // Is 0 or 1, as a mesh has at most one colour channel here.
    int32_t ColourChannelCount;
    int32_t TextureChannelCount;
    mesh_channel* Channels;
    mesh_channel Colours;
    mesh_channel Alpha; // VertexCount 0 when the mesh has no alpha channel
    smoothing_normal* Normals;
    int64_t NormalCount;
    // Set when the object's matrix mirrors; the corner getters then read a face's corners in
    // reverse.
    bool Mirrored;
    Matrix3 ObjectTM;
    matrix33 NormalTM; // in host row layout: n' = n x NormalTM
    // Set only if the mesh carries explicit normals for its present number of faces. They then
    // replace the smoothing groups altogether.
    MeshNormalSpec* ExplicitNormals;
    int32_t VertexCount;
    int32_t FaceCount;
};

namespace {

// Every vertex gets a chain of (normal, mask) entries; faces sharing a smoothing bit around a
// vertex end up summed in one entry.
void build_smoothing_normals(tool_mesh_data* Data) {
    Mesh* HostMesh = Data->HostMesh;
    smoothing_normal* Table = Data->Normals;
    for (int32_t V = 0; V < Data->VertexCount; ++V) {
        Table[V] = {0, 0, 0, 0, FreeNormalEntry};
    }
    // Overflow entries begin after the heads. A face corner uses at most one, which is what the
    // buffer from tool_open_mesh_data has room for.
    int64_t Count = Data->VertexCount;
    for (int32_t F = 0; F < Data->FaceCount; ++F) {
        const Face& HostFace = HostMesh->faces[size_t(F)];
        uint32_t Mask = HostFace.getSmGroup();
        // Mask 0 means a flat face. It gets no entry, and tool_get_corner_normal reads its face
        // normal directly.
        if (Mask == 0) {
            continue;
        }
        const Point3& N = HostMesh->getFaceNormal(F);
        for (int C = 0; C < 3; ++C) {
            DWORD V = HostFace.getVert(C);
            if (V >= DWORD(Data->VertexCount)) {
                continue;
            }
            smoothing_normal& First = Table[V];
            // The first face at a vertex fills the head slot itself, so a vertex with one smoothed
            // face needs no overflow.
            if (First.Next == FreeNormalEntry) {
                First = {N.x, N.y, N.z, Mask, EndOfNormalChain};
                continue;
            }
            // New entries go in right behind the head, so a chain runs from the head to the newest
            // entry and back to the oldest.
            Table[Count] = {N.x, N.y, N.z, Mask, First.Next};
            First.Next = int32_t(Count);
            ++Count;
        }
    }
    Data->NormalCount = Count;
    for (int32_t V = 0; V < Data->VertexCount; ++V) {
        if (Table[V].Next == FreeNormalEntry) {
            continue;
        }
        // Masks 1, 2 and 3 met in that order form the chain 1, 3, 2. The head takes in 3 through
        // bit 1, its mask grows to 3, and it then takes in 2, so the three faces share one normal.
        for (int32_t E = V; E != EndOfNormalChain; E = Table[E].Next) {
            smoothing_normal& Entry = Table[E];
            // One forward pass: later entries sharing a bit with the growing mask join it.
            int32_t* Link = &Entry.Next;
            while (*Link != EndOfNormalChain) {
                smoothing_normal& Later = Table[*Link];
                if (Later.Mask & Entry.Mask) {
                    // The absorbed entry is unlinked but stays in the table. Link does not move,
                    // so the next entry is tested against the grown mask.
                    Entry.Mask |= Later.Mask;
                    // The sum is left unscaled, since tool_get_corner_normal brings the result to
                    // unit length.
                    Entry.X += Later.X;
                    Entry.Y += Later.Y;
                    Entry.Z += Later.Z;
                    *Link = Later.Next;
                } else {
                    Link = &Later.Next;
                }
            }
        }
    }
}

mesh_channel channel_of(::Mesh* HostMesh, int Map) {
    const TVFace* Faces = HostMesh->mapFaces(Map);
    const UVVert* Vertices = HostMesh->mapVerts(Map);
    int32_t Count = Faces && Vertices ? HostMesh->getNumMapVerts(Map) : 0;
    return {Map, Count, Faces, Vertices};
}

int32_t mirrored_corner(const tool_mesh_data* Data, int32_t Corner) {
    // Corners 0 and 2 change places on a mirrored object, which reverses the winding that the
    // reflection has turned over. The getters for vertex, normal, texture coordinate and colour go
    // through here, so the data of a corner stays together; a new corner getter must do the same.
    return Data->Mirrored && Corner != 1 ? 2 - Corner : Corner;
}

bool valid_face(const tool_mesh_data* Data, int32_t Face) {
    return Face >= 0 && Face < Data->FaceCount;
}

void zero(float* Values, int Count) {
    for (int I = 0; I < Count; ++I) {
        Values[I] = 0.0f;
    }
}

} // namespace

int32_t tool_get_mesh_type(tool_context* Context, tool_mesh* Mesh) {
    ObjectState State = host_node(Mesh)->EvalWorldState(Context->CurrentTime);
    Object* Evaluated = State.obj;
    if (!Evaluated) {
        return NoMeshType;
    }
    Class_ID Patch(PATCHOBJ_CLASS_ID, 0), Triangles(TRIOBJ_CLASS_ID, 0);
    if (Evaluated->SuperClassID() == GEOMOBJECT_CLASS_ID) {
        if (Evaluated->ClassID() == Patch && Evaluated->CanConvertToType(Patch)) {
            return PatchMeshType;
        }
        // Asked before the general patch test below, because a triangle object may convert to a
        // patch as well and would then be reported as one.
        if (Evaluated->ClassID() == Triangles && Evaluated->CanConvertToType(Triangles)) {
            return TriangleMeshType;
        }
        // Other geometry, such as a parametric primitive, counts as a patch if it converts to one,
        // even if it converts to triangles too.
        if (Evaluated->CanConvertToType(Patch)) {
            return PatchMeshType;
        }
        return Evaluated->CanConvertToType(Triangles) ? TriangleMeshType : NoMeshType;
    }
    if (Evaluated->SuperClassID() == SHAPE_CLASS_ID) {
        // Shapes are never reported as triangles here, although tool_open_mesh_data will open one
        // that converts to them.
        return Evaluated->CanConvertToType(Class_ID(SPLINESHAPE_CLASS_ID, 0)) ? SplineMeshType
                                                                              : NoMeshType;
    }
    return NoMeshType;
}

const char* tool_get_mesh_name(tool_context*, tool_mesh* Mesh, kovalt_string_table* Strings) {
    return intern(Strings, host_node(Mesh)->GetName());
}

tool_node* tool_get_mesh_node(tool_context* Context, tool_mesh* Mesh) {
    // Null for a skinned mesh whose own node group_by_skins removed from the map.
    return map_lookup<tool_node>(Context->NodeMap, Mesh->HostObject);
}

bool tool_get_mesh_extended_data(tool_context*, tool_mesh* Mesh, kovalt_memory_arena* Arena,
                                 kovalt_string_table* Strings, kovalt_variant* Data) {
    Data->Type = nullptr;
    Data->Object = nullptr;
    INode* Node = host_node(Mesh);
    kovalt_variant_builder* Builder = NewVariantBuilder(Strings);
    if (!Builder) {
        return false;
    }
    add_parameter_members(Builder, Arena, Strings, Node);
    // Takes the object the node refers to, whereas tool_get_node_extended_data takes the one
    // evaluated at the current time.
    add_parameter_members(Builder, Arena, Strings, Node->GetObjectRef());
    add_user_properties(Builder, Node);
    return end_variant(Builder, Arena, Data);
}

// Prepares a mesh for reading at the current time. The handle points into the evaluated host mesh,
// so it should be closed before the scene changes or moves to another time. Null means that the
// object does not convert to triangles or that memory ran out.
tool_mesh_data* tool_open_mesh_data(tool_context* Context, tool_mesh* Mesh) {
    INode* Node = host_node(Mesh);
    TimeValue Time = Context->CurrentTime;
    ObjectState State = Node->EvalWorldState(Time);
    if (!State.obj || !State.obj->CanConvertToType(TriObjectClassID())) {
        return nullptr;
    }
    Object* Converted = State.obj->ConvertToType(Time, TriObjectClassID());
    TriObject* Tri = dynamic_cast<TriObject*>(Converted);
    // The host returns the same object when no conversion was needed. A different one is new and
    // belongs to this code.
    bool Owns = Converted && Converted != State.obj;
    if (!Tri) {
        // The new object is deleted on the failure paths, as no handle will exist to do it later.
        if (Owns) {
            Converted->DeleteThis();
        }
        return nullptr;
    }
    ::Mesh* HostMesh = &Tri->GetMesh();
    Mtl* Material = Node->GetMtl();
    int32_t SubMaterials = Material && Material->IsMultiMtl() ? Material->NumSubMtls() : 1;
    int32_t Vertices = HostMesh->getNumVerts();
    int32_t Faces = HostMesh->getNumFaces();
    int32_t Maps = HostMesh->getNumMaps();
    // Adding 15 and clearing the low four bits rounds up to a multiple of 16, so the next part
    // starts aligned: 200 becomes 208.
    int64_t HeaderSize = (int64_t(sizeof(tool_mesh_data)) + 15) & ~int64_t(15);
    int64_t ChannelSize =
        ((int64_t(Maps > 0 ? Maps : 1) * int64_t(sizeof(mesh_channel))) + 15) & ~int64_t(15);
    // The worst case for build_smoothing_normals: a head per vertex and an overflow entry per face
    // corner. A cube with 8 vertices and 12 triangles gets 8 + 36 = 44 entries.
    int64_t NormalCapacity = int64_t(Vertices) + 3 * int64_t(Faces);
    int64_t Size = HeaderSize + ChannelSize + NormalCapacity * int64_t(sizeof(smoothing_normal));
    uint8_t* Block = static_cast<uint8_t*>(KOVALT_ALLOCATE(Size));
    if (!Block) {
        if (Owns) {
            Converted->DeleteThis();
        }
        return nullptr;
    }
    // Constructs the header inside the raw block, which sets the counts and pointers to zero. The
    // two arrays behind it are not cleared; their entries are written before they are read.
    tool_mesh_data* Data = new (Block) tool_mesh_data{};
    Data->Context = Context;
    Data->Node = Node;
    Data->OwnsTriObject = Owns;
    Data->Tri = Tri;
    Data->HostMesh = HostMesh;
    Data->SubMaterialCount = SubMaterials > 0 ? SubMaterials : 1;
    Data->NodeMaterial = Material;
    Data->VertexCount = Vertices;
    Data->FaceCount = Faces;
    Data->Channels = reinterpret_cast<mesh_channel*>(Block + HeaderSize);
    Data->Normals = reinterpret_cast<smoothing_normal*>(Block + HeaderSize + ChannelSize);
    Data->ColourChannelCount = HostMesh->getNumVertCol() > 0 ? 1 : 0;
    if (Data->ColourChannelCount) {
        // Vertex colours are the host's map channel 0, which is why the texture loop below starts
        // at 1.
        Data->Colours = channel_of(HostMesh, 0);
    }
    if (HostMesh->mapSupport(MAP_ALPHA)) {
        Data->Alpha = channel_of(HostMesh, MAP_ALPHA);
    }
    for (int32_t Map = 1; Map < Maps && Data->TextureChannelCount < MaximumTextureChannels; ++Map) {
        if (HostMesh->mapSupport(Map)) {
            // Channels are listed without gaps. If the host supports maps 1 and 3, they become
            // texture channels 0 and 1.
            Data->Channels[Data->TextureChannelCount++] = channel_of(HostMesh, Map);
        }
    }
    Data->ObjectTM = Node->GetObjectTM(Time);
    Data->Mirrored = Data->ObjectTM.Parity();
    matrix33 Linear;
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            Linear.M[I][J] = Data->ObjectTM[I][J];
        }
    }
    // Normals need the inverse transpose to stay at right angles to a scaled surface: where
    // positions are stretched by 2 along x, the x part of a normal is halved.
    Data->NormalTM = inverse_transpose(Linear);
    MeshNormalSpec* Explicit =
        static_cast<MeshNormalSpec*>(HostMesh->GetInterface(MESH_NORMAL_SPEC_INTERFACE));
    // Explicit normals with another face count do not fit this mesh, so the smoothing groups are
    // used instead.
    if (Explicit && Explicit->GetNumFaces() != 0 && Explicit->GetNumFaces() == Faces) {
        Data->ExplicitNormals = Explicit;
        Explicit->BuildNormals();
    }
    // Has to come before build_smoothing_normals, which reads the face normals computed here.
    HostMesh->buildNormals();
    build_smoothing_normals(Data);
    return Data;
}

void tool_close_mesh_data(tool_context*, tool_mesh_data* Data) {
    if (!Data) {
        return;
    }
    if (Data->OwnsTriObject) {
        Data->Tri->DeleteThis();
    }
    // The header was built with placement new, so its destructor is called by hand. The block then
    // goes back as a whole, channels and normals included.
    Data->~tool_mesh_data();
    KOVALT_DEALLOCATE(Data);
}

int32_t tool_get_vertex_count(tool_context*, tool_mesh_data* Data) {
    return Data->VertexCount;
}
int32_t tool_get_face_count(tool_context*, tool_mesh_data* Data) {
    return Data->FaceCount;
}
int32_t tool_get_sub_material_count(tool_context*, tool_mesh_data* Data) {
    return Data->SubMaterialCount;
}

void tool_get_vertex_position(tool_context*, tool_mesh_data* Data, int32_t Vertex,
                              float Position[3]) {
    if (Vertex < 0 || Vertex >= Data->VertexCount) {
        zero(Position, 3);
        return;
    }
    // In world space at the time the handle was opened, since ObjectTM was stored then. An index
    // out of range gives the origin.
    Point3 World = Data->HostMesh->verts[size_t(Vertex)] * Data->ObjectTM;
    Position[0] = World.x;
    Position[1] = World.y;
    Position[2] = World.z;
}

tool_face_iterator tool_open_face_iterator(tool_context*, tool_mesh_data* Data) {
    // The iterator is a face index with a borrowed handle, so it must not be used once the mesh
    // data is closed.
    return {Data, 0};
}
bool tool_face_iterator_valid(tool_context*, const tool_face_iterator* Iterator) {
    return Iterator->Face < Iterator->Data->FaceCount;
}
void tool_next_face(tool_context*, tool_face_iterator* Iterator) {
    ++Iterator->Face;
}
void tool_close_face_iterator(tool_context*, tool_face_iterator* Iterator) {
    Iterator->Data = nullptr;
}

int32_t tool_get_corner_vertex(tool_context*, tool_mesh_data* Data, int32_t Face, int32_t Corner) {
    // A bad face reads as vertex 0. Corner is not checked and has to be 0, 1 or 2.
    if (!valid_face(Data, Face)) {
        return 0;
    }
    return int32_t(Data->HostMesh->faces[size_t(Face)].getVert(mirrored_corner(Data, Corner)));
}

void tool_get_corner_normal(tool_context*, tool_mesh_data* Data, int32_t Face, int32_t Corner,
                            float Normal[3]) {
    // Zero is also what remains for a bad face, for a corner without a matching entry and for a
    // normal of length 0.
    zero(Normal, 3);
    if (!valid_face(Data, Face)) {
        return;
    }
    int32_t C = mirrored_corner(Data, Corner);
    Point3 N;
    if (Data->ExplicitNormals) {
        N = Data->ExplicitNormals->GetNormal(Face, C);
    } else {
        const ::Face& HostFace = Data->HostMesh->faces[size_t(Face)];
        uint32_t Mask = HostFace.getSmGroup();
        DWORD V = HostFace.getVert(C);
        // A flat face uses its own normal even at a vertex that other faces smooth.
        if (Mask == 0) {
            N = Data->HostMesh->getFaceNormal(Face);
        } else if (V < DWORD(Data->VertexCount) && Data->Normals[V].Next != FreeNormalEntry) {
            // The first entry that shares a smoothing bit with the face is taken;
            // build_smoothing_normals has already summed the faces that go with it.
            for (int32_t E = int32_t(V); E != EndOfNormalChain; E = Data->Normals[E].Next) {
                const smoothing_normal& Entry = Data->Normals[E];
                if (Entry.Mask & Mask) {
                    N = Point3(Entry.X, Entry.Y, Entry.Z);
                    break;
                }
            }
        }
    }
    double Out[3];
    for (int J = 0; J < 3; ++J) {
        // A row vector times the matrix, as NormalTM is kept in the host's layout.
        Out[J] = N.x * Data->NormalTM.M[0][J] + N.y * Data->NormalTM.M[1][J] +
                 N.z * Data->NormalTM.M[2][J];
    }
    // Needed because the smoothed normal is a sum of several faces and the matrix changes lengths
    // as well.
    double Length = std::sqrt(Out[0] * Out[0] + Out[1] * Out[1] + Out[2] * Out[2]);
    if (Length > 0.0) {
        for (int J = 0; J < 3; ++J) {
            Normal[J] = float(Out[J] / Length);
        }
    }
}

int32_t tool_get_texture_channel_count(tool_context*, tool_mesh_data* Data) {
    return Data->TextureChannelCount;
}

void tool_get_corner_texture_coordinate(tool_context*, tool_mesh_data* Data, int32_t Face,
                                        int32_t Corner, int32_t Channel, float Coordinate[4]) {
    zero(Coordinate, 4);
    if (!valid_face(Data, Face) || Channel < 0 || Channel >= Data->TextureChannelCount) {
        return;
    }
    const mesh_channel& Map = Data->Channels[Channel];
    if (!Map.Faces) {
        return;
    }
    DWORD Index = Map.Faces[Face].getTVert(mirrored_corner(Data, Corner));
    if (Index >= DWORD(Map.VertexCount)) {
        return;
    }
    const UVVert& UV = Map.Vertices[Index];
    Coordinate[0] = UV.x;
    // The vertical coordinate is turned over, so that 0.25 becomes 0.75. The fourth value stays 0.
    Coordinate[1] = 1.0f - UV.y;
    Coordinate[2] = UV.z;
}

int32_t tool_get_colour_channel_count(tool_context*, tool_mesh_data* Data) {
    return Data->ColourChannelCount;
}

void tool_get_corner_colour(tool_context*, tool_mesh_data* Data, int32_t Face, int32_t Corner,
                            int32_t Channel, float Colour[4]) {
    zero(Colour, 4);
    // Channel 0 is the only one there can be; other numbers leave the colour at zero.
    if (!valid_face(Data, Face) || Channel != 0 || Data->ColourChannelCount == 0) {
        return;
    }
    const mesh_channel& Colours = Data->Colours;
    if (!Colours.Faces) {
        return;
    }
    DWORD Index = Colours.Faces[Face].getTVert(mirrored_corner(Data, Corner));
    if (Index >= DWORD(Colours.VertexCount)) {
        return;
    }
    const VertColor& C = Colours.Vertices[Index];
    Colour[0] = C.x;
    Colour[1] = C.y;
    Colour[2] = C.z;
    // The alpha channel runs parallel to the colour vertices.
    if (Index < DWORD(Data->Alpha.VertexCount)) {
        // Without an alpha channel the count is 0, the test fails and alpha stays 0.
        Colour[3] = Data->Alpha.Vertices[Index].x;
    }
}

int32_t tool_get_face_material_index(tool_context*, tool_mesh_data* Data, int32_t Face) {
    if (!valid_face(Data, Face)) {
        return 0;
    }
    // Material ids beyond the number of sub-materials wrap round: with 3 of them, id 4 uses number
    // 1. A plain material has a count of 1, so the result is 0.
    return int32_t(Data->HostMesh->faces[size_t(Face)].getMatID()) % Data->SubMaterialCount;
}

bool tool_is_face_two_sided(tool_context* Context, tool_mesh_data* Data, int32_t Face) {
    tool_material* Material = tool_get_material_for_index(
        Context, Data->NodeMaterial, tool_get_face_material_index(Context, Data, Face));
    // False as well when the face's material is missing or has no record.
    return Material && Material->TwoSided;
}

int32_t tool_get_morph_target_count(tool_context*, tool_mesh*) {
    // This host side offers no morph targets; tool_get_morph_target returns null to match.
    return 0;
}
void* tool_get_morph_target(tool_context*, tool_mesh*, int32_t) {
    return nullptr;
}

// ---- Skins ----------------------------------------------------------------------------------

struct tool_skin {
    // Owned by the handle from tool_open_skin until tool_close_skin.
    host_skin_accessor* Accessor;
};

tool_skin* tool_open_skin(tool_context*, tool_mesh* Mesh) {
    host_skin_accessor* Accessor = open_host_skin(host_node(Mesh));
    // A skin without bones counts as no skin, just as in group_by_skins, so the mesh is treated as
    // rigid in both places.
    if (!Accessor || Accessor->bone_count() <= 0) {
        close_host_skin(Accessor);
        return nullptr;
    }
    tool_skin* Skin = KOVALT_ALLOCATE_TYPE(tool_skin);
    if (!Skin) {
        close_host_skin(Accessor);
        return nullptr;
    }
    Skin->Accessor = Accessor;
    return Skin;
}

void tool_close_skin(tool_context*, tool_skin* Skin) {
    if (Skin) {
        close_host_skin(Skin->Accessor);
        KOVALT_DEALLOCATE(Skin);
    }
}

int32_t tool_get_skin_bone_count(tool_context*, tool_skin* Skin) {
    return Skin->Accessor->bone_count();
}

tool_node* tool_get_skin_bone_node(tool_context* Context, tool_skin* Skin, int32_t Bone) {
    INode* Node = Skin->Accessor->bone_node(Bone);
    // Null for a bone whose node has no record in the graph; callers have to allow for it.
    return Node ? map_lookup<tool_node>(Context->NodeMap, Node) : nullptr;
}

int32_t tool_get_skin_weight_count(tool_context*, tool_skin* Skin, int32_t Vertex) {
    return Skin->Accessor->weight_count(Vertex);
}

// K runs from 0 to one below tool_get_skin_weight_count for the vertex. The bone written is an
// index to pass to tool_get_skin_bone_node, not a node.
void tool_get_skin_weight(tool_context*, tool_skin* Skin, int32_t Vertex, int32_t K, int32_t* Bone,
                          float* Weight) {
    *Bone = Skin->Accessor->bone_index(Vertex, K);
    *Weight = Skin->Accessor->weight(Vertex, K);
}

// ---- Materials ------------------------------------------------------------------------------

void* tool_get_mesh_material(tool_context*, tool_mesh* Mesh) {
    return host_node(Mesh)->GetMtl();
}

int32_t tool_get_mesh_material_count(tool_context*, tool_mesh* Mesh) {
    Mtl* Material = host_node(Mesh)->GetMtl();
    if (!Material) {
        return 0;
    }
    // For a multi-material this is the number of slots, and a slot may be empty. A mesh without a
    // material gives 0.
    return Material->IsMultiMtl() ? Material->NumSubMtls() : 1;
}

tool_material* tool_get_material_for_index(tool_context* Context, void* HostMaterial,
                                           int32_t Index) {
    Mtl* Start = static_cast<Mtl*>(HostMaterial);
    Mtl* Current = Start;
    // Each multi-material level selects with the same index, modulo its own count. A depth
    // limit stops a material that contains itself.
    for (int Level = 0; Current && Current->IsMultiMtl() && Level < 64; ++Level) {
        int32_t Count = Current->NumSubMtls();
        // The double modulo keeps a negative index in range: -1 with 3 sub-materials selects
        // number 2. A multi-material without slots counts as a null sub-material.
        Mtl* Sub = Count > 0 ? Current->GetSubMtl(((Index % Count) + Count) % Count) : nullptr;
        if (!Sub) {
            KOVALT_LOG_WARNING(LogCategoryConversion,
                               "Material %s has null sub-material used by one or more meshes",
                               Start->GetName().data());
            return nullptr;
        }
        Current = Sub;
    }
    // A multi-material is still here only when the depth limit was used up.
    if (!Current || Current->IsMultiMtl()) {
        return nullptr;
    }
    // The last material reached is an ordinary one, the kind for which collect_host_material_tree
    // makes records.
    return map_lookup<tool_material>(Context->MaterialMap, Current);
}

void collect_host_material_tree(max_tool_context* Context, tool_node_graph* Graph,
                                MtlBase* Object) {
    // A recorded object is not visited again, which is what keeps shared maps from getting a
    // second record.
    if (!Object || map_lookup<tool_material>(Context->MaterialMap, Object)) {
        return;
    }
    tool_material* Record = nullptr;
    // A multi-material only chooses between others, so it gets no record.
    // tool_get_material_for_index passes through it to the chosen material.
    if (!is_multi_material(Object)) {
        Record = add_tool_material(Graph);
        if (Record) {
            Record->HostObject = Object;
            // Entered before the sub-objects are visited, so a reference back to this object ends
            // at the lookup above.
            SetPointerData(Context->MaterialMap, Object, Record);
        } else {
            KOVALT_LOG_ERROR(LogCategoryConversion, "Out of memory for material list");
        }
    }
    if (Mtl* Material = as_material(Object)) {
        for (int I = 0; I < Material->NumSubMtls(); ++I) {
            if (Mtl* Sub = Material->GetSubMtl(I)) {
                collect_host_material_tree(Context, Graph, Sub);
            }
        }
        Class_ID Id = Material->ClassID();
        // The two-sided flag is read from the standard material classes alone; records of other
        // materials keep the value they were created with.
        if (Record && (Id == Class_ID(DMTL_CLASS_ID, 0) || Id == Class_ID(DMTL2_CLASS_ID, 0))) {
            if (StdMat* Standard = dynamic_cast<StdMat*>(Material)) {
                Record->TwoSided = Standard->GetTwoSided() ? 1 : 0;
            }
        }
    }
    for (int I = 0; I < Object->NumSubTexmaps(); ++I) {
        Texmap* Map = Object->GetSubTexmap(I);
        if (!Map) {
            continue;
        }
        // A map gets a material record of its own, and a bitmap a texture record besides.
        // tool_get_material_texture leads from the first to the second.
        collect_host_material_tree(Context, Graph, Map);
        if (as_bitmap(Map)) {
            tool_texture* Texture = get_host_texture(Context, Graph, Map);
            // The name of the slot decides, so the flag depends on where the map is plugged in.
            // Since records can be shared, one use in such a slot marks the texture for its other
            // users too.
            if (Texture && StringsEqual(Object->GetSubTexmapSlotName(I).data(), "Bump")) {
                Texture->Bump = 1;
            }
        }
    }
}

tool_texture* get_host_texture(max_tool_context* Context, tool_node_graph* Graph, Texmap* Map) {
    if (tool_texture* Existing = map_lookup<tool_texture>(Context->TextureMap, Map)) {
        return Existing;
    }
    // Stays null for a map that is not a bitmap, which then skips the search by name and always
    // gets a record of its own.
    const char* FileName = nullptr;
    if (BitmapTex* Bitmap = as_bitmap(Map)) {
        FileName = Bitmap->GetMapName();
        if (!SettingsLoadMode) {
            if (tool_texture* Shared = find_tool_texture_by_name(Graph, FileName)) {
                // The second map becomes another key for the same record, whose HostObject remains
                // the first map.
                SetPointerData(Context->TextureMap, Map, Shared);
                return Shared;
            }
        }
    }
    tool_texture* Texture = add_tool_texture(Graph, FileName);
    if (!Texture) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Out of memory for texture list");
        return nullptr;
    }
    // Done once per record, before its pixels are asked for; a bitmap that shares an existing
    // record has returned already.
    Map->LoadMapFiles(Context->CurrentTime);
    Texture->HostObject = Map;
    SetPointerData(Context->TextureMap, Map, Texture);
    return Texture;
}

const char* tool_get_material_name(tool_context*, tool_material* Material,
                                   kovalt_string_table* Strings) {
    return intern(Strings, static_cast<MtlBase*>(Material->HostObject)->GetName().data());
}

tool_texture* tool_get_material_texture(tool_context* Context, tool_material* Material) {
    MtlBase* Object = static_cast<MtlBase*>(Material->HostObject);
    // Texture maps are in the material list too. A real material has no image of its own and gives
    // null.
    if (Object->SuperClassID() != TEXMAP_CLASS_ID) {
        return nullptr;
    }
    return map_lookup<tool_texture>(Context->TextureMap, Object);
}

struct tool_material_map_item {
    // Null when the sub-object has no record, as with a nested multi-material.
    tool_material* Record;
    const char* SlotName;
};

struct tool_material_map_list {
    // The number of filled items, which can be lower than the capacity because empty slots are
    // skipped.
    int32_t Count;
    tool_material_map_item* Items;
};

tool_material_map_list* tool_get_material_maps(tool_context* Context, tool_material* Material,
                                               kovalt_string_table* Strings) {
    MtlBase* Object = static_cast<MtlBase*>(Material->HostObject);
    Mtl* AsMaterial = as_material(Object);
    // Counts the slots, empty ones included, so the lambda below can append without checking for
    // room.
    int32_t Capacity = Object->NumSubTexmaps() + (AsMaterial ? AsMaterial->NumSubMtls() : 0);
    int64_t HeaderSize = (int64_t(sizeof(tool_material_map_list)) + 15) & ~int64_t(15);
    uint8_t* Block = static_cast<uint8_t*>(
        KOVALT_ALLOCATE(HeaderSize + int64_t(Capacity > 0 ? Capacity : 1) *
                                         int64_t(sizeof(tool_material_map_item))));
    if (!Block) {
        return nullptr;
    }
    tool_material_map_list* List = reinterpret_cast<tool_material_map_list*>(Block);
    List->Count = 0;
    List->Items = reinterpret_cast<tool_material_map_item*>(Block + HeaderSize);
    auto add = [&](MtlBase* Sub, const MSTR& Slot) {
        List->Items[List->Count++] = {map_lookup<tool_material>(Context->MaterialMap, Sub),
                                      intern(Strings, Slot.data())};
    };
    // Sub-materials come first and maps after them, so an index into the list is not a host slot
    // number.
    if (AsMaterial) {
        for (int I = 0; I < AsMaterial->NumSubMtls(); ++I) {
            if (Mtl* Sub = AsMaterial->GetSubMtl(I)) {
                add(Sub, AsMaterial->GetSubMtlSlotName(I));
            }
        }
    }
    for (int I = 0; I < Object->NumSubTexmaps(); ++I) {
        if (Texmap* Map = Object->GetSubTexmap(I)) {
            add(Map, Object->GetSubTexmapSlotName(I));
        }
    }
    return List;
}

int32_t tool_get_material_map_count(const tool_material_map_list* List) {
    return List->Count;
}
tool_material* tool_get_material_map_record(const tool_material_map_list* List, int32_t Index) {
    // Null stands for an index out of range and for an item without a record; the slot name tells
    // the two apart.
    return Index >= 0 && Index < List->Count ? List->Items[Index].Record : nullptr;
}
const char* tool_get_material_map_slot_name(const tool_material_map_list* List, int32_t Index) {
    return Index >= 0 && Index < List->Count ? List->Items[Index].SlotName : nullptr;
}
// Frees the list and its items in one call. The slot names belong to the string table and stay.
void tool_free_material_maps(tool_material_map_list* List) {
    KOVALT_DEALLOCATE(List);
}

bool tool_get_material_extended_data(tool_context* Context, tool_material* Material,
                                     kovalt_memory_arena* Arena, kovalt_string_table* Strings,
                                     kovalt_variant* Data) {
    Data->Type = nullptr;
    Data->Object = nullptr;
    MtlBase* Object = static_cast<MtlBase*>(Material->HostObject);
    kovalt_variant_builder* Builder = NewVariantBuilder(Strings);
    if (!Builder) {
        return false;
    }
    add_parameter_members(Builder, Arena, Strings, Object);
    Mtl* AsMaterial = as_material(Object);
    // Colours and shininess are read from materials without sub-materials, which describe a
    // surface themselves.
    if (AsMaterial && AsMaterial->NumSubMtls() == 0) {
        // The arguments mean material number 0 and the front face.
        add_colour_members(Builder, "Ambient Color", AsMaterial->GetAmbient(0, FALSE));
        add_colour_members(Builder, "Diffuse Color", AsMaterial->GetDiffuse(0, FALSE));
        add_colour_members(Builder, "Specular Color", AsMaterial->GetSpecular(0, FALSE));
        AddReal32Member(Builder, "Shininess", AsMaterial->GetShininess(0, FALSE));
        AddReal32Member(Builder, "Shininess Strength", AsMaterial->GetShinStr(0, FALSE));
        AddReal32Member(Builder, "Transparency", AsMaterial->GetXParency(0, FALSE));
        AddReal32Member(Builder, "Self Illumination", AsMaterial->GetSelfIllum(0, FALSE));
        AddInt32Member(Builder, "SelfIlluminationIsOn", AsMaterial->GetSelfIllumColorOn(0, FALSE));
        add_colour_members(Builder, "Self Illumination Color",
                           AsMaterial->GetSelfIllumColor(0, FALSE));
    }
    // A map without a texture record, such as a procedural one inside a material, has no UV
    // members added.
    if (Object->SuperClassID() == TEXMAP_CLASS_ID &&
        map_lookup<tool_texture>(Context->TextureMap, Object)) {
        Texmap* Map = static_cast<Texmap*>(Object);
        Matrix3 UV;
        Map->GetUVTransform(UV);
        float Transform[9];
        for (int Column = 0; Column < 3; ++Column) {
            Point3 C = UV.GetColumn3(Column);
            // The 3 x 3 part is stored column by column, column 1 filling entries 3 to 5. The
            // translation goes into a member of its own.
            Transform[Column * 3 + 0] = C.x;
            Transform[Column * 3 + 1] = C.y;
            Transform[Column * 3 + 2] = C.z;
        }
        Point3 Offset = UV.GetTrans();
        float OffsetValues[3] = {Offset.x, Offset.y, Offset.z};
        AddReal32ArrayMember(Builder, "UVWTransform", 9, Transform);
        AddReal32ArrayMember(Builder, "UVWOffset", 3, OffsetValues);
        AddInt32Member(Builder, "UVWTiling", Map->GetTextureTiling());
        AddInt32Member(Builder, "UVWSource", Map->GetUVWSource());
        AddInt32Member(Builder, "UVWChannel", Map->GetMapChannel());
    }
    return end_variant(Builder, Arena, Data);
}

const char* tool_find_custom_string(tool_context*, tool_material* Material, const char* Name,
                                    kovalt_string_table* Strings) {
    Animatable* Object = static_cast<Animatable*>(Material->HostObject);
    ICustAttribContainer* Attributes = Object->GetCustAttribContainer();
    for (int A = 0; Attributes && A < Attributes->GetNumCustAttribs(); ++A) {
        CustAttrib* Attribute = Attributes->GetCustAttrib(A);
        for (int B = 0; Attribute && B < Attribute->NumParamBlocks(); ++B) {
            IParamBlock2* Block = Attribute->GetParamBlock(B);
            for (int I = 0; Block && I < Block->NumParams(); ++I) {
                ParamID Id = Block->IndextoID(I);
                // The first match ends the search, in the order of attributes, blocks and
                // parameters. The type must be a single string, so tables and file names do not
                // match. Null means that no such parameter exists.
                if (Block->GetParameterType(Id) == TYPE_STRING &&
                    StringsEqualIgnoringCase(Block->GetLocalName(Id).data(), Name)) {
                    return intern(Strings, Block->GetStr(Id, 0));
                }
            }
        }
    }
    return nullptr;
}

// ---- Textures -------------------------------------------------------------------------------

const char* tool_get_texture_name(tool_context*, tool_texture* Texture,
                                  kovalt_string_table* Strings) {
    return intern(Strings, static_cast<MtlBase*>(Texture->HostObject)->GetName().data());
}

const char* tool_get_texture_file_name(tool_context*, tool_texture* Texture,
                                       kovalt_string_table* Strings) {
    BitmapTex* Bitmap = as_bitmap(static_cast<Animatable*>(Texture->HostObject));
    // A texture record can stand for a map that is not a bitmap, which has no file; it gets this
    // placeholder.
    return intern(Strings, Bitmap ? Bitmap->GetMapName() : "<unknown>");
}

namespace {

// Whether Object holds Map, directly or through its sub-materials and maps.
bool holds_map(MtlBase* Object, Texmap* Map, int Depth) {
    // The depth limit ends the search in materials or maps that contain themselves.
    if (!Object || Depth > 32) {
        return false;
    }
    for (int I = 0; I < Object->NumSubTexmaps(); ++I) {
        Texmap* Sub = Object->GetSubTexmap(I);
        // The identity test comes first, so a direct use is found without a descent. An empty slot
        // is null and counts as not holding the map.
        if (Sub == Map || holds_map(Sub, Map, Depth + 1)) {
            return true;
        }
    }
    if (Mtl* Material = as_material(Object)) {
        for (int I = 0; I < Material->NumSubMtls(); ++I) {
            if (holds_map(Material->GetSubMtl(I), Map, Depth + 1)) {
                return true;
            }
        }
    }
    return false;
}

void collect_map_users(INode* Node, Texmap* Map, std::vector<std::string>& Users) {
    if (Mtl* Material = Node->GetMtl(); Material && holds_map(Material, Map, 0)) {
        std::string User = "the material \"" + std::string(Material->GetName().data()) + "\"";
        // Several nodes can wear the same material, so its entry is added once. Materials are
        // compared by name, the only thing the warning shows.
        if (std::find(Users.begin(), Users.end(), User) == Users.end()) {
            Users.push_back(User);
        }
    }
    ObjectState State = Node->EvalWorldState(0);
    if (auto* Light = State.obj ? dynamic_cast<GenLight*>(State.obj) : nullptr;
        Light && Light->GetProjMap() == Map) {
        // Needs no such test, as a node is visited once.
        Users.push_back("the light \"" + std::string(Node->GetName()) + "\"");
    }
    for (int I = 0; I < Node->NumberOfChildren(); ++I) {
        collect_map_users(Node->GetChildNode(I), Map, Users);
    }
}

} // namespace

// The materials and lights that use Map, for a warning ("the material \"Skin\"").
static std::string describe_map_users(max_tool_context* Context, Texmap* Map) {
    std::vector<std::string> Users;
    if (Context && Context->SceneRoot) {
        collect_map_users(Context->SceneRoot, Map, Users);
    }
    if (Users.empty()) {
        // With no user found, the text names the map itself, so the warning is not left without a
        // subject.
        return "the map \"" + std::string(Map->GetName().data()) + "\"";
    }
    std::string Text = Users[0];
    for (size_t I = 1; I < Users.size(); ++I) {
        // Three users read as A, B and C: the comma goes before the second and the word before the
        // last.
        Text += (I + 1 == Users.size() ? " and " : ", ") + Users[I];
    }
    return Text;
}

// Header and pixels share one allocation. Pixels are 8-bit RGBA, row after row without padding.
struct tool_texture_image {
    uint8_t HasAlpha;
    int32_t Width;
    int32_t Height;
    uint8_t* Pixels;
};

tool_texture_image* tool_read_texture_image(tool_context* Tool, tool_texture* Texture) {
    Texmap* Map = static_cast<Texmap*>(Texture->HostObject);
    // The size for maps that have none of their own, such as procedural ones. A bitmap whose file
    // cannot be read keeps it too.
    int32_t Width = 256, Height = 256;
    bool HasAlpha = false;
    if (BitmapTex* Bitmap = as_bitmap(Map)) {
        if (::Bitmap* Loaded = Bitmap->GetBitmap(0)) {
            Width = Loaded->Width();
            Height = Loaded->Height();
            // Depends on the bitmap's alpha setting and not on the pixel values, so an opaque
            // image can still report alpha.
            HasAlpha = Bitmap->GetAlphaSource() == ALPHA_FILE;
        } else {
            // The export goes on: the map renders opaque black.
            std::string Users = describe_map_users(Tool, Map);
            KOVALT_LOG_WARNING(LogCategoryTexture,
                               "The texture file \"%s\" of %s cannot be read (%s); it is "
                               "exported opaque black",
                               Bitmap->GetMapName(), Users.c_str(), Bitmap->LoadError().c_str());
        }
    }
    int64_t HeaderSize = (int64_t(sizeof(tool_texture_image)) + 15) & ~int64_t(15);
    // The first factor is widened so that the product is formed in 64 bits: 32768 x 32768 pixels
    // need 4294967296 bytes, more than 32 bits hold.
    int64_t PixelBytes = int64_t(Width) * Height * 4;
    uint8_t* Block = static_cast<uint8_t*>(KOVALT_ALLOCATE(HeaderSize + PixelBytes));
    if (!Block) {
        return nullptr;
    }
    tool_texture_image* Image = reinterpret_cast<tool_texture_image*>(Block);
    Image->HasAlpha = HasAlpha ? 1 : 0;
    Image->Width = Width;
    Image->Height = Height;
    Image->Pixels = Block + HeaderSize;
    // Pixels the map does not render stay transparent black rather than undefined.
    std::memset(Image->Pixels, 0, size_t(PixelBytes));
    BitmapInfo Info;
    Info.SetWidth(Width);
    Info.SetHeight(Height);
    // The map renders into 16 bits per channel, which the loop below reduces to 8.
    Info.SetType(BMM_TRUE_64);
    Info.SetFlags(MAP_HAS_ALPHA);
    ::Bitmap* Target = TheManager ? TheManager->Create(&Info) : nullptr;
    BMM_Color_64* Row = KOVALT_ALLOCATE_ARRAY(Width > 0 ? Width : 1, BMM_Color_64);
    // When the target or the row cannot be made, the image is still returned and stays cleared.
    if (Target && Row) {
        // Renders the map instead of copying the loaded file, which serves maps without a file as
        // well. The image shows time 0, whatever the current time.
        Map->RenderBitmap(0, Target, 1.0f, TRUE);
        bool TargetAlpha = Target->HasAlpha();
        for (int32_t Y = 0; Y < Height; ++Y) {
            // Can be lower than Width, so the copy runs to Read; the rest of the row keeps its
            // zeros.
            int32_t Read = Target->GetLinearPixels(0, Y, Width, Row);
            uint8_t* Out = Image->Pixels + int64_t(Y) * Width * 4;
            for (int32_t X = 0; X < Read; ++X) {
                // Dividing by 257 maps the 16-bit range exactly onto 8 bits: 65535 gives 255 and
                // 32896 gives 128.
                Out[X * 4 + 0] = uint8_t(Row[X].r / 257);
                Out[X * 4 + 1] = uint8_t(Row[X].g / 257);
                Out[X * 4 + 2] = uint8_t(Row[X].b / 257);
                // Scales by the same ratio, widened first so that 65535 * 255 does not overflow. A
                // target without alpha makes the pixel opaque.
                Out[X * 4 + 3] = TargetAlpha ? uint8_t(uint32_t(Row[X].a) * 255 / 65535) : 255;
            }
        }
    }
    KOVALT_DEALLOCATE(Row);
    if (Target) {
        Target->DeleteThis();
    }
    return Image;
}

bool tool_texture_image_has_alpha(const tool_texture_image* Image) {
    return Image->HasAlpha;
}
int32_t tool_texture_image_width(const tool_texture_image* Image) {
    return Image->Width;
}
int32_t tool_texture_image_height(const tool_texture_image* Image) {
    return Image->Height;
}
int32_t tool_texture_image_stride(const tool_texture_image* Image) {
    // Bytes per row, at four bytes per pixel.
    return Image->Width * 4;
}
const uint8_t* tool_texture_image_pixels(const tool_texture_image* Image) {
    // Points into the image's own block, so it ends with tool_free_texture_image.
    return Image->Pixels;
}
void tool_free_texture_image(tool_texture_image* Image) {
    KOVALT_DEALLOCATE(Image);
}

} // namespace kovalt
