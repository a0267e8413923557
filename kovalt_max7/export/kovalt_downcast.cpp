/*
 * Bakes detail from high-resolution meshes into texture maps for low-resolution ones.
 * CastNormalMaps reads both node graphs into cast_mesh records, puts the high triangles into a
 * voxel grid, rasterises the low triangles in texture space and shoots rays along the surface
 * normal; what they hit is summed per pixel in an accumulation image, then converted and written.
 * The cast_context carries the shared state, whose arena and string table hold the mesh data and
 * names. Low meshes must be read before high ones, because their materials allot the slots that
 * high materials fill. Cancelling is polled between steps.
 */
#include "kovalt_max7/export/kovalt_downcast.h"

#include "kovalt_max7/rt/kovalt_data_type.h"
#include "kovalt_max7/rt/kovalt_hdr_texture.h"
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/rt/kovalt_mesh_builder.h"
#include "kovalt_max7/rt/kovalt_parallel.h"
#include "kovalt_max7/rt/kovalt_string.h"
#include "kovalt_max7/rt/kovalt_string_table.h"
#include "kovalt_max7/rt/kovalt_texture.h"
#include "kovalt_max7/rt/kovalt_vertex_data.h"
#include "kovalt_max7/shared/kovalt_image_file.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"
#include "kovalt_max7/shared/kovalt_window_utils.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace kovalt {

namespace {

// ---- Records ---------------------------------------------------------------------------------

// The welded vertex of a cast mesh (the layout below, 56 bytes).
struct cast_vertex {
    float Position[3];
    float Normal[3];
    float Tangent[3];
    float Binormal[3];
    float UV[2];
};
// 3 + 3 + 3 + 3 + 2 = 14 floats of 4 bytes. A change of size stops the build here, a reminder that
// CastVertexLayout has to change with the struct.
static_assert(sizeof(cast_vertex) == 56);

// Tells the mesh builder how to lay out its vertices; the empty entry ends the list. Order, types
// and counts must match cast_vertex, since BuildCastMesh casts the finished vertex memory straight
// to that type.
const kovalt_member_definition CastVertexLayout[] = {
    MakeVertexMember(Real32Member, "Position", 3),
    MakeVertexMember(Real32Member, "Normal", 3),
    MakeVertexMember(Real32Member, "Tangent", 3),
    MakeVertexMember(Real32Member, "Binormal", 3),
    MakeVertexMember(Real32Member, "TextureCoordinates0", 2),
    {},
};

struct cast_target {
    const char* TextureName;
    const char* FileName;
    // For a colour target, the index into cast_context::SlotNames and high_material::Slots. This
    // number is what ties a low material's output to the matching texture of whichever high
    // material a ray hits.
    int32_t Slot; // -1 for the normal target
};

// A record without targets is a valid placeholder: it keeps its place in the mesh's list so that
// later materials stay at their own index, and the casting loops skip it.
struct low_material {
    const char* Name = nullptr;
    bool HasNormalTarget = false;
    cast_target NormalTarget{};
    std::vector<cast_target> ColourTargets;
    bool HasTargets() const { return HasNormalTarget || !ColourTargets.empty(); }
};

// Starts as a plain white source. As long as Pixels is null TexelOf answers with Constant, so a
// missing or unreadable texture needs no special case when rays are resolved.
struct cast_source {
    const char* Name = "(null texture)";
    float Constant[4] = {1, 1, 1, 1};
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Stride = 0;
    // Borrowed from Image, so it is valid until ReleaseSources runs. Null also when the image has
    // no width or height.
    const uint8_t* Pixels = nullptr;
    tool_texture_image* Image = nullptr; // released at the end of the cast
    // Filled by ComputeGradient only when Pixels is set, so a reader must test Pixels before
    // indexing it.
    std::vector<float> Gradient;         // bump sources: (gx, gy) per texel
};

// Slots has the same numbering as cast_context::SlotNames; entries past SlotCount, or without a
// matching map, stay at the constant default.
struct high_material {
    cast_source Bump;
    cast_source Slots[MaximumCastSlots];
};

// The raw arrays live in the cast's arena, so copying or moving a record passes on pointers, not
// mesh data, and no record frees them. A low mesh fills LowMaterials and a high mesh
// HighMaterials, both indexed by the numbers in TriangleMaterials.
struct cast_mesh {
    const char* Name = nullptr;
    int32_t VertexCount = 0;
    cast_vertex* Vertices = nullptr;
    int32_t TriangleCount = 0;
    const uint32_t* Indices = nullptr;
    int32_t* TriangleMaterials = nullptr;
    // One flag per triangle. BuildCastMesh sets them to 1 and ComputeBounds then decides them by
    // the mirror plane; voxelising and rasterising both skip triangles with 0.
    uint8_t* Kept = nullptr;
    std::vector<low_material> LowMaterials;
    std::vector<high_material> HighMaterials;
};

struct profile_zone {
    const char* Name;
    int32_t Entries = 0;
    double TotalSeconds = 0;
    double LongestSeconds = 0;
};

// Indexes cast_context::Zones, whose names are listed in this same order. A new zone goes before
// ZoneCount, with its name at the matching place in that initialiser.
enum zone_index : int {
    ExtractZone,
    VoxelizeZone,
    RasterizeZone,
    CastRaysZone,
    SumZone,
    WriteZone,
    ZoneCount,
};

struct cast_context {
    tool_context* Tool;
    cast_request Request;
    kovalt_string_table* Strings;
    kovalt_memory_arena* Arena;
    kovalt_progress_window* Window;
    int32_t SlotCount = 0;
    const char* SlotNames[MaximumCastSlots] = {};
    std::vector<cast_mesh> LowMeshes;
    // The voxel grid keeps the address of each element as its caller word, and ResolveHit turns it
    // back into a mesh. The vector must therefore not grow or be reordered once BuildGrid has run.
    std::vector<cast_mesh> HighMeshes;
    voxel_grid* Grid = nullptr;
    profile_zone Zones[ZoneCount] = {{"Extract meshes"},    {"Voxelize high-res meshes"},
                                     {"Rasterize samples"}, {"Cast rays"},
                                     {"Sum samples"},       {"Convert and write maps"}};
};

double SecondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void AddZoneTime(profile_zone* Zone, double Seconds) {
    ++Zone->Entries;
    Zone->TotalSeconds += Seconds;
    Zone->LongestSeconds = std::max(Zone->LongestSeconds, Seconds);
}

// Charges the time between construction and the end of the scope to one zone, early returns
// included. Zones are summed for the percentages in PrintProfile, so timers of different zones
// should not overlap, or the shared time counts twice.
class zone_timer {
public:
    zone_timer(cast_context* Cast, zone_index Zone)
        : Zone(&Cast->Zones[Zone]), Start(std::chrono::steady_clock::now()) {}
    ~zone_timer() {
        AddZoneTime(
            Zone, std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    }
    // A copy would add its own entry to the zone when destroyed, counting the same stretch twice.
    zone_timer(const zone_timer&) = delete;
    zone_timer& operator=(const zone_timer&) = delete;

private:
    profile_zone* Zone;
    std::chrono::steady_clock::time_point Start;
};

// ---- Small helpers ---------------------------------------------------------------------------

uint32_t GeneratorState = 2390209;

// A linear congruential step, with the product wrapping modulo 2^32 as unsigned arithmetic does.
// Bits 16 to 30 give one of 32768 values, so the result runs from 0 to 1 with both ends included.
// The state is a plain global without a lock: it is advanced by the rasteriser on the calling
// thread, not by the threads that cast rays.
float NextGeneratorValue() {
    GeneratorState = GeneratorState * 214013u + 2531011u;
    return float((GeneratorState >> 16) & 0x7FFF) / 32767.0f;
}

bool Continue(cast_context* Cast) {
    return ProgressShouldContinue(Cast->Window);
}

const char* YesNo(bool Value) {
    return Value ? "yes" : "no";
}

// A null on either side compares unequal, even to another null, so an unnamed channel or material
// matches nothing.
bool NamesEqual(const char* A, const char* B) {
    return A && B && StringsEqualIgnoringCase(A, B);
}

bool InList(const std::vector<std::string>& List, const char* Name) {
    for (const std::string& Entry : List) {
        if (NamesEqual(Entry.c_str(), Name)) {
            return true;
        }
    }
    return false;
}

// A channel name set in the request replaces the two built-in names rather than joining them: with
// "Relief" configured, a slot called "Bump" counts as an ordinary colour channel.
bool IsBumpChannel(const cast_request& Request, const char* Name) {
    if (!Request.BumpMapChannelName.empty()) {
        return NamesEqual(Name, Request.BumpMapChannelName.c_str());
    }
    return NamesEqual(Name, "normalCamera") || NamesEqual(Name, "Bump");
}

float Dot3(const float A[3], const float B[3]) {
    return A[0] * B[0] + A[1] * B[1] + A[2] * B[2];
}
void Cross3(const float A[3], const float B[3], float Out[3]) {
    Out[0] = A[1] * B[2] - A[2] * B[1];
    Out[1] = A[2] * B[0] - A[0] * B[2];
    Out[2] = A[0] * B[1] - A[1] * B[0];
}
// Unit length, or zero for a vector of length 0.00001 or less.
void Normalize3(float V[3]) {
    float Length = std::sqrt(Dot3(V, V));
    // Zero instead of a division by a tiny length keeps infinities and NaNs out of the sums; a
    // degenerate direction then adds nothing to its pixel.
    float Scale = Length > 0.00001f ? 1 / Length : 0;
    V[0] *= Scale;
    V[1] *= Scale;
    V[2] *= Scale;
}

// A coordinate wrapped into [0, 1).
float Wrap01(float X) {
    // Subtracting the floor also brings negatives into range: 1.25 gives 0.25 and -0.25 gives
    // 0.75. A tiny negative such as -1e-9 rounds to exactly 1 in float, which would index one
    // texel past the end, hence the cap on the next line.
    float F = X - std::floor(X);
    return F >= 1 ? 0.999999f : F;
}

bool FileExists(const char* Name) {
    struct stat Status;
    return stat(Name, &Status) == 0;
}

// ---- Parameters ------------------------------------------------------------------------------

void PrintNameList(cast_context* Cast, const char* Title, const std::vector<std::string>& Names) {
    if (Names.empty()) {
        ProgressPrint(Cast->Window, "  %s: (disabled)", Title);
        return;
    }
    ProgressPrint(Cast->Window, "  %s:", Title);
    for (size_t I = 0; I < Names.size(); ++I) {
        ProgressPrint(Cast->Window, "    %d: \"%s\"", int(I), Names[I].c_str());
    }
}

void PrintParameters(cast_context* Cast) {
    const cast_request& R = Cast->Request;
    kovalt_progress_window* W = Cast->Window;
    // Returns a pointer into the string it was given, so it must be handed strings that outlive
    // the print call; those of the request do.
    auto Optional = [](const std::string& Text, const char* Otherwise) {
        return Text.empty() ? Otherwise : Text.c_str();
    };
    ProgressPrint(W, "Parameters:");
    ProgressPrint(W, "  Debugging: %s", Optional(R.DebugDirectory, "(disabled)"));
    ProgressPrint(W, "  Custom Filename Attribute: %s",
                  Optional(R.CustomFilenameAttribute, "(disabled)"));
    ProgressPrint(W, "  Overwrite files without asking: %s", YesNo(R.Overwrite));
    ProgressPrint(W, "  Supersampling: %d", R.Supersampling);
    ProgressPrint(W, "  Cast alpha-channels: %s", YesNo(R.CastAlpha));
    PrintNameList(Cast, "Channel restrictions", R.ChannelNames);
    PrintNameList(Cast, "Material restrictions", R.MaterialNames);
    if (R.MirrorOn) {
        ProgressPrint(W, "  Mirroring: planar, {%f, %f, %f, %f}", double(R.MirrorNormal[0]),
                      double(R.MirrorNormal[1]), double(R.MirrorNormal[2]),
                      double(R.MirrorDistance));
    } else {
        ProgressPrint(W, "  Mirroring: none");
    }
    ProgressPrint(W, "  Default output width: %d", R.Width);
    ProgressPrint(W, "  Default output height: %d", R.Height);
    ProgressPrint(W, "  Default filename suffix: %s", R.Suffix.c_str());
    ProgressPrint(W, "  Substitute ray normal for misses: %s", YesNo(R.UseRayNormalForMisses));
    ProgressPrint(W, "  Fill uncast pixels: %s", YesNo(R.FillUncastPixels));
    ProgressPrint(W, "  Bump format: %s", CastOutputFormatName(R.OutputFormat));
    ProgressPrint(W, "  High-res bump height: %f", double(R.BumpHeight));
    ProgressPrint(W, "  Wrap low-res UVs: %s", YesNo(R.WrapToTexture));
    ProgressPrint(W, "  Bump map channel name: %s", Optional(R.BumpMapChannelName, "(default)"));
    ProgressPrint(W, "  Allow fallback casting: %s", YesNo(R.AllowFallback));
    const voxel_grid_query& Q = R.PrimaryQuery;
    ProgressPrint(W, "  Use absolute value: %s", YesNo(Q.UseAbsoluteValue));
    ProgressPrint(W, "  Pick: %s", Q.PickClosest ? "closest" : "farthest");
    ProgressPrint(W, "  Allow front-facing: %s", YesNo(Q.AllowFrontFacing));
    // The extreme float values serve as "no limit" in the query, so they are printed as none
    // instead of a 39-digit number.
    if (Q.FloorDistance == -FLT_MAX) {
        ProgressPrint(W, "  Floor: none");
    } else {
        ProgressPrint(W, "  Floor: %f", double(Q.FloorDistance));
    }
    if (Q.CeilingDistance == FLT_MAX) {
        ProgressPrint(W, "  Ceiling: none");
    } else {
        ProgressPrint(W, "  Ceiling: %f", double(Q.CeilingDistance));
    }
    ProgressPrint(W, "  UMultiplier: %f", double(R.UMultiplier));
    ProgressPrint(W, "  VMultiplier: %f", double(R.VMultiplier));
    ProgressPrint(W, "  NMultiplier: %f", double(R.NMultiplier));
}

// ---- Cast mesh records -----------------------------------------------------------------------

// Welds the mesh into the cast vertex layout. False when it cannot be built.
bool BuildCastMesh(cast_context* Cast, tool_mesh* Mesh, int32_t MaterialCount, cast_mesh* Out) {
    tool_context* Tool = Cast->Tool;
    Out->Name = tool_get_mesh_name(Tool, Mesh, Cast->Strings);
    tool_mesh_data* Data = tool_open_mesh_data(Tool, Mesh);
    if (!Data) {
        ProgressPrint(Cast->Window, "Warning: mesh \"%s\" could not be read", Out->Name);
        return false;
    }
    // Neither case stops the mesh. Without a UV mapping the corners get (0, 0), and with several
    // the first one, channel 0, is used.
    int32_t Channels = tool_get_texture_channel_count(Tool, Data);
    if (Channels == 0) {
        ProgressPrint(Cast->Window, "Warning: mesh \"%s\" does not have a UV mapping assigned",
                      Out->Name);
    } else if (Channels > 1) {
        ProgressPrint(Cast->Window, "Warning: mesh \"%s\" has multiple UV mappings assigned",
                      Out->Name);
    }
    const int32_t Vertices = tool_get_vertex_count(Tool, Data);
    const int32_t Faces = tool_get_face_count(Tool, Data);
    // The builder gets at least one material, so a high mesh without any still has index 0 for its
    // triangles.
    const int32_t Materials = MaterialCount > 0 ? MaterialCount : 1;
    mesh_builder* Builder = CreateMeshBuilder(Vertices, Faces, Materials, 0, CastVertexLayout);
    if (!Builder) {
        tool_close_mesh_data(Tool, Data);
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to build cast mesh \"%s\"", Out->Name);
        return false;
    }
    for (int32_t V = 0; V < Vertices; ++V) {
        float P[3];
        tool_get_vertex_position(Tool, Data, V, P);
        SetBuilderPosition(Builder, P[0], P[1], P[2]);
        CommitBuilderVertex(Builder);
    }
    for (int32_t F = 0; F < Faces; ++F) {
        int32_t Material = tool_get_face_material_index(Tool, Data, F);
        // A face index outside the material range falls back to 0. The number ends up in
        // TriangleMaterials, which selects from the material lists later.
        SetBuilderTriangleMaterial(Builder, Material >= 0 && Material < Materials ? Material : 0);
        for (int32_t C = 0; C < 3; ++C) {
            float N[3], UV[4] = {0, 0, 0, 0};
            SetBuilderCornerVertex(Builder, C, tool_get_corner_vertex(Tool, Data, F, C));
            tool_get_corner_normal(Tool, Data, F, C, N);
            SetBuilderCornerNormal(Builder, C, N[0], N[1], N[2]);
            if (Channels > 0) {
                tool_get_corner_texture_coordinate(Tool, Data, F, C, 0, UV);
            }
            SetBuilderCornerChannel(Builder, C, 0, UV);
        }
        CommitBuilderTriangle(Builder);
    }
    tool_close_mesh_data(Tool, Data);
    SetBuilderTangentMergeCosine(Builder, 0.25f);
    BuildBuilderTangentFrames(Builder);
    // The finished mesh goes into the arena because it must outlive the builder, which is freed a
    // few lines down, and last until the whole cast is over.
    void* DataMemory = ArenaAllocate(Cast->Arena, GetBuilderVertexDataSize(Builder));
    void* TopologyMemory = ArenaAllocate(Cast->Arena, GetBuilderTopologySize(Builder));
    vertex_data* Built = nullptr;
    tri_topology* Topology = nullptr;
    // If either block is missing the build is left out and Built and Topology stay null, so the
    // check after freeing the builder reports both kinds of failure.
    if (DataMemory && TopologyMemory) {
        FinishMeshBuilder(Builder, DataMemory, TopologyMemory, &Built, &Topology);
    }
    FreeMeshBuilder(Builder);
    if (!Built || !Topology) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to build cast mesh \"%s\"", Out->Name);
        return false;
    }
    Out->VertexCount = Built->Vertices.Count;
    Out->Vertices = static_cast<cast_vertex*>(Built->Vertices.Objects);
    Out->TriangleCount = Topology->Indices.Count / 3;
    Out->Indices = reinterpret_cast<const uint32_t*>(Topology->Indices.Items);
    // The extra element keeps the request above zero bytes for a mesh without triangles. A null
    // result can then be taken as a failed allocation.
    Out->TriangleMaterials = KOVALT_ARENA_PUSH_ARRAY(Cast->Arena, Out->TriangleCount + 1, int32_t);
    Out->Kept = KOVALT_ARENA_PUSH_ARRAY(Cast->Arena, Out->TriangleCount + 1, uint8_t);
    if (!Out->TriangleMaterials || !Out->Kept) {
        return false;
    }
    // The topology stores materials as runs of triangles; spreading them out gives a direct lookup
    // per triangle. A group with TriFirst 10 and TriCount 3 writes its material to triangles 10,
    // 11 and 12.
    for (int32_t G = 0; G < Topology->Groups.Count; ++G) {
        const tri_material_group& Group = Topology->Groups.Items[G];
        for (int32_t T = Group.TriFirst; T < Group.TriFirst + Group.TriCount; ++T) {
            Out->TriangleMaterials[T] = Group.MaterialIndex;
        }
    }
    std::memset(Out->Kept, 1, size_t(Out->TriangleCount));
    return true;
}

// Brings low-resolution coordinates into the output image before rasterising. This works vertex by
// vertex: with WrapToTexture on, 1.25 becomes 0.25, otherwise it becomes 1 with a warning. High
// meshes are left as they are, since TexelOf and GradientOf wrap at lookup.
void FixLowTextureCoordinates(cast_context* Cast, cast_mesh* Mesh) {
    const char* Names[2] = {"U", "V"}; // "invalid U coordinate", not "U coordinate coordinate"
    for (int32_t V = 0; V < Mesh->VertexCount; ++V) {
        for (int A = 0; A < 2; ++A) {
            float& X = Mesh->Vertices[V].UV[A];
            if (Cast->Request.WrapToTexture) {
                X = Wrap01(X);
            } else if (X < 0) {
                KOVALT_LOG_WARNING(LogCategoryConversion,
                                   "Vertex %d has invalid %s coordinate (%f) - clamped to 0", V,
                                   Names[A], double(X));
                X = 0;
            } else if (X > 1) {
                KOVALT_LOG_WARNING(LogCategoryConversion,
                                   "Vertex %d has invalid %s coordinate (%f) - clamped to 1", V,
                                   Names[A], double(X));
                X = 1;
            }
        }
    }
}

// The texture of a map slot's record, or the first bitmap texture below it.
tool_texture* SlotTexture(cast_context* Cast, tool_material* Record, int Depth = 0) {
    // The depth limit ends the recursion when map records refer to each other in a circle, or are
    // nested more than 32 deep.
    if (!Record || Depth > 32) {
        return nullptr;
    }
    tool_texture* Texture = tool_get_material_texture(Cast->Tool, Record);
    if (Texture && Texture->FileName) {
        return Texture;
    }
    tool_material_map_list* Maps = tool_get_material_maps(Cast->Tool, Record, Cast->Strings);
    tool_texture* Found = nullptr;
    // Searches depth first and stops at the first hit. A nested result may also be a texture
    // without a file name, so callers that need a file have to check FileName themselves.
    for (int32_t I = 0; Maps && !Found && I < tool_get_material_map_count(Maps); ++I) {
        Found = SlotTexture(Cast, tool_get_material_map_record(Maps, I), Depth + 1);
    }
    tool_free_material_maps(Maps);
    // With nothing found below, the slot's own texture is returned even though it has no file
    // name; it can still supply a name for messages.
    return Found ? Found : Texture;
}

// Finds the channel's slot or allots the next free one, so a channel shared by several low
// materials has one number throughout. Returns -1 when the table is full. BuildHighMaterial fills
// only slots that exist by then, so slots have to be allotted before high meshes are read.
int32_t SlotOfChannel(cast_context* Cast, const char* Channel) {
    for (int32_t S = 0; S < Cast->SlotCount; ++S) {
        if (NamesEqual(Cast->SlotNames[S], Channel)) {
            return S;
        }
    }
    if (Cast->SlotCount == MaximumCastSlots) {
        KOVALT_LOG_WARNING(LogCategoryConversion,
                           "Out of texture slots for castable texture channel \"%s\"", Channel);
        return -1;
    }
    // Interned because the channel name comes from a map list that is freed before the slot table
    // is used again.
    Cast->SlotNames[Cast->SlotCount] = MapString(Cast->Strings, Channel);
    return Cast->SlotCount++;
}

// The base name of a texture file: characters that file systems refuse replaced, the
// extension (a dot after the last slash) cut.
std::string DestinationBase(const char* FileName) {
    std::string Base = FileName;
    for (char& C : Base) {
        if (C == '&' || C == '<' || C == '>' || C == '?') {
            C = '_';
        }
    }
    // The dot counts only after the last slash, so "set.v1/wood" stays whole, while
    // "a&b/wood.v2.tga" becomes "a_b/wood.v2": just the last extension goes.
    size_t Slash = Base.rfind('/');
    size_t Dot = Base.rfind('.');
    if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash)) {
        Base.resize(Dot);
    }
    return Base;
}

// The destination file of a target, or null when none could be had.
const char* DestinationOf(cast_context* Cast, tool_texture* Texture, tool_material* MapRecord,
                          const char* TextureName, const char* Channel) {
    // Sources are tried in a fixed order: the single output file, the custom attribute on the map
    // record, a name derived from the texture file, and last a question to the user. With suffix
    // "_n" and extension "png", "wood.tga" gives "wood_n.png". Any dialog appears during
    // extraction, before rays are cast.
    const cast_request& R = Cast->Request;
    std::string Name;
    if (!R.WriteToFile.empty()) {
        Name = R.WriteToFile;
    } else if (!R.CustomFilenameAttribute.empty() && MapRecord &&
               tool_find_custom_string(Cast->Tool, MapRecord, R.CustomFilenameAttribute.c_str(),
                                       Cast->Strings)) {
        Name = tool_find_custom_string(Cast->Tool, MapRecord, R.CustomFilenameAttribute.c_str(),
                                       Cast->Strings);
    } else if (Texture && Texture->FileName && Texture->FileName[0]) {
        Name = DestinationBase(Texture->FileName) + R.Suffix + "." + R.Extension;
    } else {
        char Prompt[1024];
        FormatString(int(sizeof Prompt), Prompt,
                     "Select a destination bitmap for texture %s (channel %s):", TextureName,
                     Channel);
        char Chosen[4096] = "";
        if (!AskSaveFileName(Cast->Window ? Cast->Window->Parent : nullptr, Prompt,
                             int(sizeof Chosen), Chosen, "Bitmap", R.Extension.c_str())) {
            ProgressPrint(Cast->Window, "Texture \"%s\" has no destination - not cast",
                          TextureName);
            return nullptr;
        }
        Name = Chosen;
    }
    // The string table keeps the text alive after the local Name is gone; targets store this
    // pointer until the maps are written.
    const char* Interned = MapString(Cast->Strings, Name.c_str());
    ProgressPrint(Cast->Window, "Texture \"%s\" set to cast to \"%s\"", TextureName, Interned);
    return Interned;
}

// Adds one output map to the material unless it is a duplicate, has no slot or has no destination.
// These checks come before DestinationOf, so the user is not asked to name a file for a target
// that would be dropped anyway.
void AddTarget(cast_context* Cast, low_material* Record, const char* Channel, tool_texture* Texture,
               tool_material* MapRecord) {
    const char* TextureName =
        Texture ? tool_get_texture_name(Cast->Tool, Texture, Cast->Strings) : "(null texture)";
    bool Normal = IsBumpChannel(Cast->Request, Channel);
    if (Normal && Record->HasNormalTarget) {
        return; // one normal map per material
    }
    // Normal targets keep -1 because they use the Bump source rather than a slot. The assignment
    // sits behind the test of Normal so that a bump channel does not use up a colour slot.
    int32_t Slot = -1;
    if (!Normal && (Slot = SlotOfChannel(Cast, Channel)) < 0) {
        return;
    }
    for (const cast_target& Existing : Record->ColourTargets) {
        if (!Normal && Existing.Slot == Slot) {
            return; // a channel met twice in one material is cast once
        }
    }
    const char* FileName = DestinationOf(Cast, Texture, MapRecord, TextureName, Channel);
    if (!FileName) {
        return;
    }
    cast_target Target = {TextureName, FileName, Slot};
    if (Normal) {
        Record->HasNormalTarget = true;
        Record->NormalTarget = Target;
    } else {
        Record->ColourTargets.push_back(Target);
    }
}

// The map slot of the material whose name is Channel, with its texture.
bool FindSlot(cast_context* Cast, tool_material_map_list* Maps, const char* Channel,
              tool_texture** Texture, tool_material** MapRecord) {
    // Takes the first slot with a matching name. When none matches, or the list is null, the two
    // outputs are left untouched, so the caller must set them to null beforehand.
    for (int32_t I = 0; Maps && I < tool_get_material_map_count(Maps); ++I) {
        if (NamesEqual(tool_get_material_map_slot_name(Maps, I), Channel)) {
            *MapRecord = tool_get_material_map_record(Maps, I);
            *Texture = SlotTexture(Cast, *MapRecord);
            return true;
        }
    }
    return false;
}

// Collects the targets of one material. A missing or filtered material gives a record without
// targets rather than an error, because the caller appends one record per index.
low_material BuildLowMaterial(cast_context* Cast, tool_mesh* Mesh, int32_t Index) {
    low_material Record;
    tool_material* Material =
        tool_get_material_for_index(Cast->Tool, tool_get_mesh_material(Cast->Tool, Mesh), Index);
    if (!Material) {
        return Record;
    }
    const cast_request& R = Cast->Request;
    Record.Name = tool_get_material_name(Cast->Tool, Material, Cast->Strings);
    ProgressPrint(Cast->Window, "(calling MaterialApproved on \"%s\")", Record.Name);
    if (!R.MaterialNames.empty() && !InList(R.MaterialNames, Record.Name)) {
        ProgressPrint(Cast->Window, "(material \"%s\" ignored by material filter)", Record.Name);
        return Record;
    }
    tool_material_map_list* Maps = tool_get_material_maps(Cast->Tool, Material, Cast->Strings);
    // Forced channels become targets even if the material has no such map; texture and record are
    // then null, and the destination comes from WriteToFile or from the user. Without forcing,
    // only maps that exist are considered.
    if (R.ForceChannels) {
        for (const std::string& Channel : R.ChannelNames) {
            tool_texture* Texture = nullptr;
            tool_material* MapRecord = nullptr;
            FindSlot(Cast, Maps, Channel.c_str(), &Texture, &MapRecord);
            AddTarget(Cast, &Record, Channel.c_str(), Texture, MapRecord);
        }
    } else {
        for (int32_t I = 0; Maps && I < tool_get_material_map_count(Maps); ++I) {
            const char* Channel = tool_get_material_map_slot_name(Maps, I);
            tool_material* MapRecord = tool_get_material_map_record(Maps, I);
            tool_texture* Texture = SlotTexture(Cast, MapRecord);
            // Tests that need no user come first. Texture file, channel list and custom attribute
            // must each pass where they apply, since AddTarget may open a file dialog.
            if (!Texture || !Texture->FileName) {
                continue;
            }
            if (!R.ChannelNames.empty() && !InList(R.ChannelNames, Channel)) {
                continue;
            }
            if (!R.CustomFilenameAttribute.empty() &&
                !tool_find_custom_string(Cast->Tool, MapRecord, R.CustomFilenameAttribute.c_str(),
                                         Cast->Strings)) {
                continue;
            }
            AddTarget(Cast, &Record, Channel, Texture, MapRecord);
        }
    }
    tool_free_material_maps(Maps);
    return Record;
}

// Loads the texture into the source. On failure Pixels stays null and the constant colour applies.
// The image is kept open, because Pixels points into it until ReleaseSources.
void FillSource(cast_context* Cast, tool_texture* Texture, cast_source* Source) {
    if (!Texture) {
        return;
    }
    Source->Name = tool_get_texture_name(Cast->Tool, Texture, Cast->Strings);
    Source->Image = tool_read_texture_image(Cast->Tool, Texture);
    if (!Source->Image) {
        return;
    }
    Source->Width = tool_texture_image_width(Source->Image);
    Source->Height = tool_texture_image_height(Source->Image);
    Source->Stride = tool_texture_image_stride(Source->Image);
    Source->Pixels = tool_texture_image_pixels(Source->Image);
    if (Source->Width <= 0 || Source->Height <= 0) {
        Source->Pixels = nullptr;
    }
}

// Precomputes the slope of the red channel by central differences, so that a ray hit needs just
// one lookup. For reds 0.2, 0.4, 0.8 in a row the middle gets (0.8 - 0.2) / 2 = 0.3.
void ComputeGradient(cast_source* Source) {
    if (!Source->Pixels) {
        return;
    }
    const int32_t W = Source->Width, H = Source->Height;
    Source->Gradient.assign(size_t(W) * H * 2, 0);
    auto Red = [&](int32_t X, int32_t Y) {
        // Clamping repeats the border texel, so an edge gets half of its one-sided difference:
        // with 0.2 and 0.4 at the left border the result is 0.1.
        X = std::clamp(X, 0, W - 1);
        Y = std::clamp(Y, 0, H - 1);
        return float(Source->Pixels[int64_t(Y) * Source->Stride + X * 4]) / 255.0f;
    };
    for (int32_t Y = 0; Y < H; ++Y) {
        for (int32_t X = 0; X < W; ++X) {
            float* G = &Source->Gradient[(size_t(Y) * W + X) * 2];
            G[0] = (Red(X + 1, Y) - Red(X - 1, Y)) / 2;
            G[1] = (Red(X, Y + 1) - Red(X, Y - 1)) / 2;
        }
    }
}

void WriteDebugSource(cast_context* Cast, const char* MeshName, const char* Channel,
                      const cast_source& Source) {
    if (Cast->Request.DebugDirectory.empty() || !Source.Pixels) {
        return;
    }
    char Name[4096];
    FormatString(int(sizeof Name), Name, "%s/%s - %s - %s.%s", Cast->Request.DebugDirectory.c_str(),
                 MeshName, Channel, Source.Name, Cast->Request.Extension.c_str());
    ProgressPrint(Cast->Window, "DEBUG: Writing source bitmap to %s", Name);
    WriteImageFile(Name, Source.Width, Source.Height, RGBA8888PixelLayout, Source.Stride,
                   Source.Pixels, BGRA8888PixelLayout);
}

// Loads the textures that rays on this material can hit: the bump map and those whose channel
// already has a slot. Other channels are passed over, so textures no low material asked for are
// not loaded.
high_material BuildHighMaterial(cast_context* Cast, const char* MeshName, tool_mesh* Mesh,
                                int32_t Index) {
    high_material Record;
    tool_material* Material =
        tool_get_material_for_index(Cast->Tool, tool_get_mesh_material(Cast->Tool, Mesh), Index);
    tool_material_map_list* Maps =
        Material ? tool_get_material_maps(Cast->Tool, Material, Cast->Strings) : nullptr;
    for (int32_t I = 0; Maps && I < tool_get_material_map_count(Maps); ++I) {
        AdvanceProgress(Cast->Window, 1);
        const char* Channel = tool_get_material_map_slot_name(Maps, I);
        tool_texture* Texture = SlotTexture(Cast, tool_get_material_map_record(Maps, I));
        if (IsBumpChannel(Cast->Request, Channel)) {
            // The first bump map with pixels wins; a later bump channel of the same material is
            // ignored.
            if (!Record.Bump.Pixels && Texture && Texture->FileName) {
                FillSource(Cast, Texture, &Record.Bump);
                ComputeGradient(&Record.Bump);
                WriteDebugSource(Cast, MeshName, "Bump", Record.Bump);
            }
            continue;
        }
        for (int32_t S = 0; S < Cast->SlotCount; ++S) {
            if (NamesEqual(Cast->SlotNames[S], Channel) && !Record.Slots[S].Pixels) {
                FillSource(Cast, Texture, &Record.Slots[S]);
                WriteDebugSource(Cast, MeshName, Cast->SlotNames[S], Record.Slots[S]);
            }
        }
    }
    tool_free_material_maps(Maps);
    return Record;
}

// Must run after the last ray, because the sources read the image memory directly. It walks the
// high meshes, so it also has to come before that list is cleared.
void ReleaseSources(cast_context* Cast) {
    for (cast_mesh& Mesh : Cast->HighMeshes) {
        for (high_material& Material : Mesh.HighMaterials) {
            tool_free_texture_image(Material.Bump.Image);
            for (cast_source& Source : Material.Slots) {
                tool_free_texture_image(Source.Image);
            }
        }
    }
}

void ExtractLowMeshes(cast_context* Cast, tool_node_graph* Low) {
    BeginProgressStage(Cast->Window, "Extracting low-res meshes");
    for (tool_mesh* Mesh = first_tool_mesh(Low); Mesh && Continue(Cast);
         Mesh = next_tool_mesh(Mesh)) {
        int32_t Materials = tool_get_mesh_material_count(Cast->Tool, Mesh);
        // Without a material there would be no target to write, so the mesh is skipped. It then
        // does not take part in the bounds either.
        if (Materials == 0) {
            ProgressPrint(Cast->Window, "Warning: Low-res mesh \"%s\" has no material assigned",
                          tool_get_mesh_name(Cast->Tool, Mesh, Cast->Strings));
            continue;
        }
        cast_mesh Record;
        if (!BuildCastMesh(Cast, Mesh, Materials, &Record)) {
            continue;
        }
        ProgressPrint(Cast->Window, "Process low-res mesh \"%s\" materials", Record.Name);
        FixLowTextureCoordinates(Cast, &Record);
        // One record per material index, empty ones included: position M in LowMaterials has to
        // equal the number that TriangleMaterials stores.
        for (int32_t M = 0; M < Materials; ++M) {
            Record.LowMaterials.push_back(BuildLowMaterial(Cast, Mesh, M));
        }
        Cast->LowMeshes.push_back(std::move(Record));
    }
}

void ExtractHighMeshes(cast_context* Cast, tool_node_graph* High) {
    BeginProgressStage(Cast->Window, "Extracting high-res meshes");
    for (tool_mesh* Mesh = first_tool_mesh(High); Mesh && Continue(Cast);
         Mesh = next_tool_mesh(Mesh)) {
        int32_t Materials = tool_get_mesh_material_count(Cast->Tool, Mesh);
        cast_mesh Record;
        if (!BuildCastMesh(Cast, Mesh, Materials, &Record)) {
            continue;
        }
        ProgressPrint(Cast->Window, "Process high-res mesh \"%s\" materials", Record.Name);
        // Even a mesh without materials gets one record, made of constant sources. ResolveHit
        // relies on element 0 existing when it falls back to it.
        for (int32_t M = 0; M < (Materials > 0 ? Materials : 1); ++M) {
            Record.HighMaterials.push_back(BuildHighMaterial(Cast, Record.Name, Mesh, M));
        }
        Cast->HighMeshes.push_back(std::move(Record));
    }
}

// ---- Bounds and grid -------------------------------------------------------------------------

const float* CornerPosition(const cast_mesh& Mesh, int32_t Triangle, int Corner) {
    return Mesh.Vertices[Mesh.Indices[3 * Triangle + Corner]].Position;
}

// Mirroring keeps a triangle when its corner farthest from the plane lies on the positive side.
bool KeepTriangle(const cast_request& R, const cast_mesh& Mesh, int32_t Triangle) {
    if (!R.MirrorOn) {
        return true;
    }
    // Takes the corner with the largest absolute distance and looks at its sign. Corner distances
    // of -1, 0.5 and 2 keep the triangle, while -3, 0.5 and 2 drop it. A triangle lying in the
    // plane has distance 0 and is dropped too.
    float Farthest = 0;
    for (int C = 0; C < 3; ++C) {
        float D = Dot3(R.MirrorNormal, CornerPosition(Mesh, Triangle, C)) + R.MirrorDistance;
        if (C == 0 || std::fabs(D) > std::fabs(Farthest)) {
            Farthest = D;
        }
    }
    return Farthest > 0;
}

// Decides Kept for both mesh lists and measures the box around the kept triangles in the same
// pass. It has to precede voxelising and casting, which read those flags.
void ComputeBounds(cast_context* Cast, float Low[3], float High[3]) {
    BeginProgressStage(Cast->Window, "Processing meshes");
    for (int A = 0; A < 3; ++A) {
        Low[A] = FLT_MAX;
        High[A] = -FLT_MAX;
    }
    for (std::vector<cast_mesh>* List : {&Cast->HighMeshes, &Cast->LowMeshes}) {
        for (cast_mesh& Mesh : *List) {
            for (int32_t T = 0; T < Mesh.TriangleCount; ++T) {
                Mesh.Kept[T] = KeepTriangle(Cast->Request, Mesh, T) ? 1 : 0;
                for (int C = 0; Mesh.Kept[T] && C < 3; ++C) {
                    const float* P = CornerPosition(Mesh, T, C);
                    for (int A = 0; A < 3; ++A) {
                        Low[A] = std::min(Low[A], P[A]);
                        High[A] = std::max(High[A], P[A]);
                    }
                }
            }
        }
    }
    for (int A = 0; A < 3; ++A) {
        // With no triangle kept, the limits still hold their start values in reverse order; they
        // are reset to the origin, which after padding gives a box from -0.1 to 0.1.
        if (Low[A] > High[A]) { // nothing kept
            Low[A] = High[A] = 0;
        }
        // The margin gives flat geometry a box with some depth: a plane at z = 0 spans -0.1 to 0.1
        // instead of nothing.
        Low[A] -= 0.1f;
        High[A] += 0.1f;
    }
}

// Builds the ray-casting grid from the kept high triangles. False means failure or cancelling; a
// partly filled grid stays in Cast->Grid and CastNormalMaps frees it.
bool BuildGrid(cast_context* Cast) {
    float Low[3], High[3];
    ComputeBounds(Cast, Low, High);
    zone_timer Timer(Cast, VoxelizeZone);
    Cast->Grid = CreateVoxelGrid(int32_t(Cast->HighMeshes.size()), 150, 150, 150, Low, High);
    if (!Cast->Grid) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to voxelize meshes");
        return false;
    }
    BeginProgressStage(Cast->Window, "Processing high-res meshes");
    int64_t Total = 0;
    for (const cast_mesh& Mesh : Cast->HighMeshes) {
        Total += Mesh.TriangleCount;
    }
    SetProgressPosition(Cast->Window, 0);
    // One progress step stands for 100 triangles: 250 triangles give 250 / 100 + 1 = 3 steps. The
    // total is summed in 64 bits and limited before narrowing.
    SetProgressStepCount(Cast->Window, int32_t(std::min<int64_t>(Total / 100 + 1, INT32_MAX)));
    for (cast_mesh& Mesh : Cast->HighMeshes) {
        int32_t Index =
            AddVoxelGridMesh(Cast->Grid, Mesh.Indices, sizeof(cast_vertex), Mesh.Vertices, &Mesh);
        // A negative index means the grid did not take the mesh, and its triangles are then
        // skipped without ending the build.
        for (int32_t T = 0; Index >= 0 && T < Mesh.TriangleCount; ++T) {
            if (T % 100 == 99) {
                AdvanceProgress(Cast->Window, 1);
                if (!Continue(Cast)) {
                    return false;
                }
            }
            if (Mesh.Kept[T] && !AddVoxelGridTriangle(Cast->Grid, Index, T)) {
                KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to voxelize meshes");
                return false;
            }
        }
    }
    return true;
}

// ---- Rasteriser ------------------------------------------------------------------------------

// What every sample carries from the low-resolution surface.
struct surface_attributes {
    float Position[3];
    float Normal[3];
    float Tangent[3];
    float Binormal[3];
};
// Four arrays of three floats. Floats hands out a pointer to Position and the interpolation loops
// run over this many values, so the struct must stay a gapless run of floats and this count must
// follow any new member.
constexpr int AttributeFloats = 12;

// One ray to cast: Pixel is Y * width + X in the output image, and Weight is the covered area of
// that texel, between 0 and about 1.
struct cast_sample {
    int32_t Pixel;
    float Weight;
    surface_attributes Surface;
};

struct quad_corner {
    float Texel[2];
    surface_attributes Surface;
};

float* Floats(surface_attributes& S) {
    return S.Position;
}
const float* Floats(const surface_attributes& S) {
    return S.Position;
}

struct raster_triangle {
    float Texel[3][2];
    surface_attributes Corner[3];
    float DoubleArea; // signed, texel units
};

// Twice the signed area of A, B, P: positive when P lies to the left of A -> B with x to the right
// and y up, zero on the line. Clipping, areas and barycentric weights all build on this sign.
float Edge(const float A[2], const float B[2], const float P[2]) {
    return (B[0] - A[0]) * (P[1] - A[1]) - (B[1] - A[1]) * (P[0] - A[0]);
}

// The corner attributes at a texel-space point (barycentric, so linear across the triangle).
void InterpolateAt(const raster_triangle& T, const float P[2], quad_corner* Out) {
    // Dividing by the signed area makes the weights independent of winding, as both signs flip
    // together. With texels (0,0), (4,0), (0,4) the double area is 16; at (1,1) both edge values
    // are 4, so L1 = L2 = 0.25 and L0 = 0.5.
    float L1 = Edge(T.Texel[2], T.Texel[0], P) / T.DoubleArea;
    float L2 = Edge(T.Texel[0], T.Texel[1], P) / T.DoubleArea;
    float L0 = 1 - L1 - L2;
    Out->Texel[0] = P[0];
    Out->Texel[1] = P[1];
    float* O = Floats(Out->Surface);
    const float *A = Floats(T.Corner[0]), *B = Floats(T.Corner[1]), *C = Floats(T.Corner[2]);
    for (int I = 0; I < AttributeFloats; ++I) {
        O[I] = A[I] * L0 + B[I] * L1 + C[I] * L2;
    }
}

struct texel_polygon {
    int Count = 0;
    // Clipping a convex polygon by a line adds at most one corner, so a texel square cut by three
    // edges ends with at most 4 + 3 = 7 points, within the ten reserved.
    float Points[10][2];
};

// The part of the polygon on the inner side of the edge A -> B (the triangle's winding is
// counter-clockwise in texel space by then).
texel_polygon ClipByEdge(const texel_polygon& In, const float A[2], const float B[2]) {
    texel_polygon Out;
    for (int I = 0; I < In.Count; ++I) {
        const float* P = In.Points[I];
        const float* Q = In.Points[(I + 1) % In.Count];
        float DP = Edge(A, B, P), DQ = Edge(A, B, Q);
        // Points on the edge itself count as inside, so the corners a triangle shares with the
        // texel border are kept.
        if (DP >= 0) {
            Out.Points[Out.Count][0] = P[0];
            Out.Points[Out.Count++][1] = P[1];
        }
        if ((DP >= 0) != (DQ >= 0)) {
            // The two distances lie on different sides, so the divisor is not zero. With DP = 3
            // and DQ = -1 the crossing lies at 3 / 4 of the way from P to Q.
            float F = DP / (DP - DQ);
            Out.Points[Out.Count][0] = P[0] + (Q[0] - P[0]) * F;
            Out.Points[Out.Count++][1] = P[1] + (Q[1] - P[1]) * F;
        }
    }
    return Out;
}

float TriangleArea2(const float A[2], const float B[2], const float C[2]) {
    return std::fabs(Edge(A, B, C));
}

// A quadrilateral inside the covered part: corners beyond four are dropped where dropping
// loses the least area.
void ReduceToQuad(texel_polygon* P) {
    // Each round removes the corner whose triangle with its two neighbours is smallest. The
    // polygon is convex, so removing corners keeps it inside the covered area; a seven-sided piece
    // takes three rounds.
    while (P->Count > 4) {
        int Best = 0;
        float Smallest = FLT_MAX;
        for (int I = 0; I < P->Count; ++I) {
            float A = TriangleArea2(P->Points[(I + P->Count - 1) % P->Count], P->Points[I],
                                    P->Points[(I + 1) % P->Count]);
            if (A < Smallest) {
                Smallest = A;
                Best = I;
            }
        }
        for (int I = Best; I + 1 < P->Count; ++I) {
            P->Points[I][0] = P->Points[I + 1][0];
            P->Points[I][1] = P->Points[I + 1][1];
        }
        --P->Count;
    }
    while (P->Count < 4) { // a triangle: its last corner twice
        P->Points[P->Count][0] = P->Points[P->Count - 1][0];
        P->Points[P->Count][1] = P->Points[P->Count - 1][1];
        ++P->Count;
    }
}

float Cross2(const float A[2], const float B[2]) {
    return A[0] * B[1] - A[1] * B[0];
}

// Half the summed lengths of the cross products of the two pairs of edge vectors.
float QuadArea(const quad_corner Q[4]) {
    float A1[2] = {Q[1].Texel[0] - Q[0].Texel[0], Q[1].Texel[1] - Q[0].Texel[1]};
    float A3[2] = {Q[3].Texel[0] - Q[0].Texel[0], Q[3].Texel[1] - Q[0].Texel[1]};
    float B1[2] = {Q[1].Texel[0] - Q[2].Texel[0], Q[1].Texel[1] - Q[2].Texel[1]};
    float B3[2] = {Q[3].Texel[0] - Q[2].Texel[0], Q[3].Texel[1] - Q[2].Texel[1]};
    // A whole texel gives 0.5 * (1 + 1) = 1. For a triangle whose last corner is doubled the
    // second product is zero, and the first alone gives its area, so the padding in ReduceToQuad
    // does not distort the weight.
    return 0.5f * (std::fabs(Cross2(A1, A3)) + std::fabs(Cross2(B1, B3)));
}

// Bilinear weights that sum to 1, for corners in order around the quad. S = T = 0.5 gives each
// corner 0.25; S = 1, T = 0 is corner 1 exactly.
void BlendQuad(const quad_corner Q[4], float S, float T, surface_attributes* Out) {
    const float W[4] = {(1 - S) * (1 - T), S * (1 - T), S * T, (1 - S) * T};
    float* O = Floats(*Out);
    for (int I = 0; I < AttributeFloats; ++I) {
        O[I] = Floats(Q[0].Surface)[I] * W[0] + Floats(Q[1].Surface)[I] * W[1] +
               Floats(Q[2].Surface)[I] * W[2] + Floats(Q[3].Surface)[I] * W[3];
    }
}

// Where rasterised samples go, in the order they are made.
struct sample_sink {
    virtual ~sample_sink() = default;
    virtual bool Add(const cast_sample& Sample) = 0; // false stops the rasteriser
};

// Turns the covered piece of one texel into rays. Slivers of 0.01 texel or less are skipped, and
// that returns true because false is reserved for stopping the rasteriser.
bool EmitTexelSamples(const cast_request& R, int32_t Pixel, const quad_corner Q[4],
                      sample_sink* Sink) {
    float A = QuadArea(Q);
    if (A <= 0.01f) {
        return true;
    }
    cast_sample Sample;
    Sample.Pixel = Pixel;
    Sample.Weight = A;
    if (R.Supersampling < 2) {
        BlendQuad(Q, 0.5f, 0.5f, &Sample.Surface);
        return Sink->Add(Sample);
    }
    // Each supersample carries the full covered area, not a share of it. Colour sums and weight
    // sum grow alike, so their ratio is the average. The draw order of S and T fixes the sequence,
    // which makes a run repeatable from the same generator state.
    for (int32_t I = 0; I < R.Supersampling; ++I) {
        float S = NextGeneratorValue();
        float T = NextGeneratorValue();
        BlendQuad(Q, S, T, &Sample.Surface);
        if (!Sink->Add(Sample)) {
            return false;
        }
    }
    return true;
}

bool RasterizeTriangle(const cast_request& R, int32_t W, int32_t H, raster_triangle T,
                       sample_sink* Sink) {
    T.DoubleArea = Edge(T.Texel[0], T.Texel[1], T.Texel[2]);
    // Written as a negated comparison so that a NaN area from bad coordinates is rejected together
    // with a zero one; InterpolateAt divides by this value.
    if (!(std::fabs(T.DoubleArea) > 0)) {
        return true;
    }
    // Corners in counter-clockwise order for clipping.
    const float* C[3] = {T.Texel[0], T.Texel[1], T.Texel[2]};
    // Swaps only the pointers used for clipping. T itself keeps its corner order and signed area,
    // which InterpolateAt needs so that attributes stay with their own corners.
    if (T.DoubleArea < 0) {
        std::swap(C[1], C[2]);
    }
    float MinX = std::min({C[0][0], C[1][0], C[2][0]}),
          MaxX = std::max({C[0][0], C[1][0], C[2][0]});
    float MinY = std::min({C[0][1], C[1][1], C[2][1]}),
          MaxY = std::max({C[0][1], C[1][1], C[2][1]});
    // The range is cut to the image here, so the pixel number is valid for whatever texels pass. A
    // triangle reaching exactly the right border, at W, is limited to column W - 1.
    int32_t X0 = std::max(0, int32_t(std::floor(MinX))),
            X1 = std::min(W - 1, int32_t(std::floor(MaxX)));
    int32_t Y0 = std::max(0, int32_t(std::floor(MinY))),
            Y1 = std::min(H - 1, int32_t(std::floor(MaxY)));
    for (int32_t Y = Y0; Y <= Y1; ++Y) {
        for (int32_t X = X0; X <= X1; ++X) {
            texel_polygon P;
            P.Count = 4;
            const float Square[4][2] = {{float(X), float(Y)},
                                        {float(X + 1), float(Y)},
                                        {float(X + 1), float(Y + 1)},
                                        {float(X), float(Y + 1)}};
            std::memcpy(P.Points, Square, sizeof Square);
            for (int E = 0; E < 3 && P.Count > 0; ++E) {
                P = ClipByEdge(P, C[E], C[(E + 1) % 3]);
            }
            // Fewer than three points means that the triangle misses this texel of its bounding
            // box, or just touches it.
            if (P.Count < 3) {
                continue;
            }
            ReduceToQuad(&P);
            quad_corner Q[4];
            for (int K = 0; K < 4; ++K) {
                InterpolateAt(T, P.Points[K], &Q[K]);
            }
            if (!EmitTexelSamples(R, Y * W + X, Q, Sink)) {
                return false;
            }
        }
    }
    return true;
}

// Scales texture coordinates to texels, so that one unit is one pixel: U = 0.5 in an image 1024
// wide becomes 512. The area is left at 0 for RasterizeTriangle to compute.
raster_triangle LowTriangle(const cast_mesh& Mesh, int32_t Triangle, int32_t W, int32_t H) {
    raster_triangle T;
    for (int C = 0; C < 3; ++C) {
        const cast_vertex& V = Mesh.Vertices[Mesh.Indices[3 * Triangle + C]];
        T.Texel[C][0] = V.UV[0] * float(W);
        T.Texel[C][1] = V.UV[1] * float(H);
        std::memcpy(T.Corner[C].Position, V.Position, sizeof(float) * 3);
        std::memcpy(T.Corner[C].Normal, V.Normal, sizeof(float) * 3);
        std::memcpy(T.Corner[C].Tangent, V.Tangent, sizeof(float) * 3);
        std::memcpy(T.Corner[C].Binormal, V.Binormal, sizeof(float) * 3);
    }
    T.DoubleArea = 0;
    return T;
}

// ---- Casting samples -------------------------------------------------------------------------

// How a material is cast: the image's slot layout and the targets that take colours.
struct cast_layout {
    // Per pixel: 3 values for normal or height, then SlotsPerColour for each colour target. A
    // result has the weight right behind them. Two colours with alpha give 3 + 2 * 4 = 11, with
    // the second colour at 7 and the weight at 11.
    int32_t ChannelCount;       // c of the accumulation image
    int32_t SlotsPerColour;     // 4 when casting alpha, else 3
    std::vector<int32_t> Slots; // per colour target: its slot in the slot table
};

void TexelOf(const cast_source& Source, const float UV[2], float Out[4]) {
    if (!Source.Pixels) {
        std::memcpy(Out, Source.Constant, sizeof(float) * 4);
        return;
    }
    // Picks the texel containing the point, without filtering: width 4 and U = 0.6 give 2.4, so
    // column 2. The limit catches a product that float rounding lifts to the full width.
    int32_t X = std::min(Source.Width - 1, int32_t(Wrap01(UV[0]) * float(Source.Width)));
    int32_t Y = std::min(Source.Height - 1, int32_t(Wrap01(UV[1]) * float(Source.Height)));
    const uint8_t* P = Source.Pixels + int64_t(Y) * Source.Stride + X * 4;
    for (int C = 0; C < 4; ++C) {
        Out[C] = float(P[C]) / 255.0f;
    }
}

// Must not be called for a source without pixels, whose Gradient is empty. It rounds to the
// nearest texel over Width - 1 steps: width 4 and U = 0.6 give 0.6 * 3 + 0.5 = 2.3, so column 2.
void GradientOf(const cast_source& Source, const float UV[2], float* GX, float* GY) {
    int32_t X = int32_t(Wrap01(UV[0]) * float(Source.Width - 1) + 0.5f);
    int32_t Y = int32_t(Wrap01(UV[1]) * float(Source.Height - 1) + 0.5f);
    X = std::clamp(X, 0, Source.Width - 1);
    Y = std::clamp(Y, 0, Source.Height - 1);
    const float* G = &Source.Gradient[(size_t(Y) * Source.Width + X) * 2];
    *GX = G[0];
    *GY = G[1];
}

struct high_hit {
    const cast_mesh* Mesh;
    const high_material* Material;
    float T;
    float Normal[3];
    float Tangent[3];
    float Binormal[3];
    float UV[2];
};

// The hit's attributes: the weights of the triangle test, u for corner 1 and v for corner 2.
void ResolveHit(const cast_context& Cast, const voxel_grid_entry* Entry, const voxel_grid_hit& Hit,
                high_hit* Out) {
    const cast_mesh& Mesh =
        *static_cast<const cast_mesh*>(Cast.Grid->Meshes[Entry->Mesh].CallerWord);
    const cast_vertex* V[3];
    for (int C = 0; C < 3; ++C) {
        V[C] = &Mesh.Vertices[Mesh.Indices[3 * Entry->Triangle + C]];
    }
    // The three weights sum to 1: U = 0.25 and V = 0.25 leave 0.5 for corner 0. The blended
    // vectors are not unit length in general; NormalContribution normalises where it needs that.
    const float W0 = 1 - Hit.U - Hit.V, W1 = Hit.U, W2 = Hit.V;
    for (int A = 0; A < 3; ++A) {
        Out->Normal[A] = V[0]->Normal[A] * W0 + V[1]->Normal[A] * W1 + V[2]->Normal[A] * W2;
        Out->Tangent[A] = V[0]->Tangent[A] * W0 + V[1]->Tangent[A] * W1 + V[2]->Tangent[A] * W2;
        Out->Binormal[A] = V[0]->Binormal[A] * W0 + V[1]->Binormal[A] * W1 + V[2]->Binormal[A] * W2;
    }
    for (int A = 0; A < 2; ++A) {
        Out->UV[A] = V[0]->UV[A] * W0 + V[1]->UV[A] * W1 + V[2]->UV[A] * W2;
    }
    size_t Material = size_t(std::max(0, Mesh.TriangleMaterials[Entry->Triangle]));
    Out->Mesh = &Mesh;
    // An index beyond the list falls back to the first material, which ExtractHighMeshes makes
    // sure exists.
    Out->Material = Material < Mesh.HighMaterials.size() ? &Mesh.HighMaterials[Material]
                                                         : &Mesh.HighMaterials[0];
    Out->T = Hit.T;
}

// Writes the weighted normal of one hit: the interpolated high normal, tilted by the bump slope if
// there is one, turned into the low surface's frame for tangent-space output, and normalised last.
void NormalContribution(const cast_request& R, const cast_sample& Sample, const high_hit& Hit,
                        float Out[3]) {
    float N[3] = {Hit.Normal[0], Hit.Normal[1], Hit.Normal[2]};
    const cast_source& Bump = Hit.Material->Bump;
    if (R.BumpHeight != 0 && Bump.Pixels) {
        float T[3], B[3], FN[3];
        std::memcpy(T, Hit.Tangent, sizeof T);
        std::memcpy(B, Hit.Binormal, sizeof B);
        std::memcpy(FN, Hit.Normal, sizeof FN);
        Normalize3(T);
        Normalize3(B);
        Normalize3(FN);
        float GX, GY;
        GradientOf(Bump, Hit.UV, &GX, &GY);
        float TB[3];
        Cross3(T, B, TB);
        // When tangent, binormal and normal form a left-handed frame, both cross products below
        // come out reversed against the texture axes; flipping the gradient makes up for it.
        if (Dot3(TB, FN) < 0) { // a mirrored frame
            GX = -GX;
            GY = -GY;
        }
        float NB[3], TN[3];
        Cross3(FN, B, NB);
        Cross3(T, FN, TN);
        // The mesh builder's tangent and binormal point down the texture axes (-du, -dv): with
        // them the sum below leans the normal towards rising ground, so it is taken negated.
        for (int A = 0; A < 3; ++A) {
            // With T = (1,0,0), B = (0,1,0) and normal (0,0,1), NB is (-1,0,0) and TN is (0,-1,0).
            // A slope GX = 0.5 at height 1 turns the normal into (0.5, 0, 1) before normalising.
            N[A] -= R.BumpHeight * (GX * NB[A] + GY * TN[A]);
        }
    }
    if (R.OutputFormat == TangentSpaceNormalMap) {
        const surface_attributes& S = Sample.Surface;
        // The multipliers act before Normalize3, so they change the direction and not the length:
        // doubling N flattens the map, while a negative U or V multiplier flips that axis.
        float Local[3] = {Dot3(S.Tangent, N) * R.UMultiplier, Dot3(S.Binormal, N) * R.VMultiplier,
                          Dot3(S.Normal, N) * R.NMultiplier};
        std::memcpy(N, Local, sizeof N);
    }
    Normalize3(N);
    for (int A = 0; A < 3; ++A) {
        Out[A] = Sample.Weight * N[A];
    }
}

// One sample's additions to its pixel: ChannelCount sums and the weight, zero where nothing
// is added. Only reads shared state, so samples are cast on many threads at once.
void CastSample(const cast_context& Cast, const cast_layout& Layout, const cast_sample& Sample,
                float* Out) {
    const cast_request& R = Cast.Request;
    const float* O = Sample.Surface.Position;
    const float* D = Sample.Surface.Normal;
    voxel_grid_hit Hit;
    const voxel_grid_entry* Entry = CastVoxelGridRay(Cast.Grid, R.PrimaryQuery, O, D, &Hit);
    // The second query is tried only after the first finds nothing, so a fallback hit cannot
    // displace a primary one.
    if (!Entry && R.AllowFallback) {
        Entry = CastVoxelGridRay(Cast.Grid, R.FallbackQuery, O, D, &Hit);
    }
    const float A = Sample.Weight;
    if (!Entry) {
        // Leaves Out at zero, weight included, which Accumulate takes as a sample that does not
        // count.
        if (!R.UseRayNormalForMisses) {
            return;
        }
        // The substitute is the ray direction itself. In tangent space that is the surface's own
        // normal, (0, 0, 1), so just the third value is set. A bump map gets height 0 but still
        // counts the weight.
        if (R.OutputFormat == ObjectSpaceNormalMap) {
            for (int K = 0; K < 3; ++K) {
                Out[K] = A * D[K];
            }
        } else if (R.OutputFormat == TangentSpaceNormalMap) {
            Out[2] = A;
        }
        Out[Layout.ChannelCount] = A;
        return;
    }
    high_hit High;
    ResolveHit(Cast, Entry, Hit, &High);
    if (R.OutputFormat == BumpMap) {
        float S[4];
        TexelOf(High.Material->Bump, High.UV, S);
        // Height is the bump texel's red scaled by BumpHeight plus the hit distance along the ray:
        // red 0.5, BumpHeight 2 and T 0.25 give 1.25 before weighting.
        float Height = A * (S[0] * R.BumpHeight + High.T);
        Out[0] = Out[1] = Out[2] = Height;
    } else {
        NormalContribution(R, Sample, High, Out);
    }
    // A material with fewer colour targets than the layout allows leaves the remaining channels at
    // zero.
    for (size_t K = 0; K < Layout.Slots.size(); ++K) {
        const cast_source& Source = High.Material->Slots[Layout.Slots[K]];
        float Colour[4];
        TexelOf(Source, High.UV, Colour);
        float* Target = Out + 3 + int32_t(K) * Layout.SlotsPerColour;
        for (int C = 0; C < 3; ++C) {
            Target[C] = A * Colour[C];
        }
        if (Layout.SlotsPerColour == 4) {
            Target[3] = A * Source.Constant[3];
        }
    }
    Out[Layout.ChannelCount] = A;
}

// Collects samples in the order they are made, casts them on every thread, and sums the
// results into the image in that same order.
class parallel_caster : public sample_sink {
public:
    static constexpr size_t BatchSize = 65536;

    // Keeps a reference to Layout, so the caller's layout must outlive the caster.
    parallel_caster(cast_context* Cast, const cast_layout& Layout, accumulation_image* Image)
        : Cast(Cast), Layout(Layout), Image(Image) {
        Samples.reserve(BatchSize);
    }
    // Casts as soon as 65536 samples are waiting. The false that Flush gives on cancelling travels
    // back through the rasteriser and ends its loops.
    bool Add(const cast_sample& Sample) override {
        Samples.push_back(Sample);
        return Samples.size() < BatchSize || Flush();
    }
    // Casts what is waiting; false when the user cancelled.
    bool Flush() {
        if (Samples.empty()) {
            return true;
        }
        double Start = SecondsNow();
        {
            zone_timer Timer(Cast, CastRaysZone);
            CastBatch();
        }
        {
            zone_timer Timer(Cast, SumZone);
            Accumulate();
        }
        // Clearing keeps the reserved capacity, so later batches reuse the memory.
        Samples.clear();
        FlushSeconds += SecondsNow() - Start;
        return Continue(Cast);
    }
    double FlushSeconds = 0; // time spent casting and summing

private:
    void CastBatch() {
        constexpr size_t Piece = 256;
        const size_t Stride = size_t(Layout.ChannelCount) + 1;
        // Resets the results for the whole batch. CastSample writes only what it adds and leaves
        // the rest, so values from the previous batch must not remain.
        Results.assign(Samples.size() * Stride, 0.0f);
        // Rounds up so that the last, shorter piece is included: 600 samples make (600 + 255) /
        // 256 = 3 pieces of 256, 256 and 88.
        const int64_t Pieces = int64_t((Samples.size() + Piece - 1) / Piece);
        ParallelFor(Pieces, ParallelWorkerCount(Pieces, Cast->Request.ThreadCount),
                    [&](int64_t Index, int) {
                        size_t End = std::min(Samples.size(), size_t(Index + 1) * Piece);
                        for (size_t I = size_t(Index) * Piece; I < End; ++I) {
                            // Each sample owns its own stretch of Results, so the threads share no
                            // output and need no lock.
                            CastSample(*Cast, Layout, Samples[I], &Results[I * Stride]);
                        }
                    });
    }
    // Runs on one thread and in sample order. Float addition depends on order, so this keeps the
    // sums the same whatever the number of worker threads.
    void Accumulate() {
        const size_t Stride = size_t(Layout.ChannelCount) + 1;
        for (size_t I = 0; I < Samples.size(); ++I) {
            // Pixels lie ChannelCount + 3 slots apart in the image; the first ChannelCount + 1 of
            // them, the sums and the weight, are added to here.
            accumulation_slot* Pixel =
                Image->Slots + int64_t(Samples[I].Pixel) * (Image->ChannelCount + 3);
            const float* Add = &Results[I * Stride];
            if (Add[Layout.ChannelCount] == 0) {
                continue; // an uncounted miss adds nothing
            }
            for (size_t S = 0; S < Stride; ++S) {
                Pixel[S].Value += Add[S];
            }
        }
    }

    cast_context* Cast;
    const cast_layout& Layout;
    accumulation_image* Image;
    std::vector<cast_sample> Samples;
    std::vector<float> Results;
};

// Rasterises every kept triangle of one material of the mesh into the image; false when the
// user cancelled.
bool CastMaterialTriangles(cast_context* Cast, const cast_mesh& Mesh, int32_t Material,
                           const cast_layout& Layout, accumulation_image* Image) {
    parallel_caster Caster(Cast, Layout, Image);
    int32_t Triangles = 0;
    const double Start = SecondsNow();
    bool Going = true;
    for (int32_t T = 0; Going && T < Mesh.TriangleCount; ++T) {
        if (Mesh.TriangleMaterials[T] != Material || !Mesh.Kept[T]) {
            continue;
        }
        // Counts only triangles that belong to this material and are kept, with one progress step
        // for every 25.
        if (++Triangles % 25 == 0) {
            AdvanceProgress(Cast->Window, 1);
        }
        Going = RasterizeTriangle(Cast->Request, Image->Width, Image->Height,
                                  LowTriangle(Mesh, T, Image->Width, Image->Height), &Caster);
    }
    // The rasteriser's own time: the casts it set off are counted in their zones.
    AddZoneTime(&Cast->Zones[RasterizeZone], SecondsNow() - Start - Caster.FlushSeconds);
    // The samples of the last, partly filled batch are still waiting and have to be cast here.
    // This follows the rasteriser's time entry, so the final flush is not subtracted from it.
    return Going && Caster.Flush();
}

// ---- Writing ---------------------------------------------------------------------------------

bool MayWrite(cast_context* Cast, const char* FileName, const char* What) {
    // The dialog appears only if overwriting was not allowed in advance and the file exists. A
    // refusal skips this one map, and the caller carries on with the next.
    if (!Cast->Request.Overwrite && FileExists(FileName) &&
        !AskYesNo(Cast->Window ? Cast->Window->Parent : nullptr,
                  "Are you sure you'd like to overwrite %s with a newly casted version?",
                  FileName)) {
        ProgressPrint(Cast->Window, "Skipping %s \"%s\"", What, FileName);
        return false;
    }
    ProgressPrint(Cast->Window, "Writing %s \"%s\"", What, FileName);
    return true;
}

void WriteNormalMap(cast_context* Cast, accumulation_image* Image, uint8_t* Pixels,
                    const char* FileName) {
    if (Cast->Request.OutputFormat == BumpMap) {
        ConvertBumpPixels(Image, Pixels, 0);
    } else {
        ConvertNormalPixels(Image, Pixels, 0, true);
    }
    if (MayWrite(Cast, FileName, "normal map")) {
        WriteImageFile(FileName, Image->Width, Image->Height, RGBA8888PixelLayout, Image->Width * 4,
                       Pixels, BGR888PixelLayout);
    }
}

void WriteColourMap(cast_context* Cast, accumulation_image* Image, uint8_t* Pixels, int32_t First,
                    const char* FileName) {
    ConvertColourPixels(Image, Pixels, First);
    if (MayWrite(Cast, FileName, "texture map")) {
        WriteImageFile(FileName, Image->Width, Image->Height, RGBA8888PixelLayout, Image->Width * 4,
                       Pixels, Cast->Request.CastAlpha ? BGRA8888PixelLayout : BGR888PixelLayout);
    }
}

// Fills when asked and writes the image's maps; Normal and Colours name the destinations.
void WriteMaps(cast_context* Cast, accumulation_image* Image, const low_material& Material,
               int32_t ColourCount, bool WriteOnlyOne, const char* OnlyName) {
    // Filling comes before the conversions, since they read the filled image. A single pixel
    // buffer then serves the maps in turn, so each must be written before the next conversion
    // overwrites it.
    zone_timer Timer(Cast, WriteZone);
    if (Cast->Request.FillUncastPixels) {
        FillUncastPixels(Image);
    }
    uint8_t* Pixels =
        static_cast<uint8_t*>(KOVALT_ALLOCATE(int64_t(Image->Width) * Image->Height * 4));
    if (!Pixels) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to allocate conversion buffer");
        return;
    }
    const int32_t PerColour = Cast->Request.CastAlpha ? 4 : 3;
    // In the single-file case the normal map has priority: the first colour, at channel 3, is
    // written only if no material had a normal target.
    if (WriteOnlyOne) {
        if (Material.HasNormalTarget) {
            WriteNormalMap(Cast, Image, Pixels, OnlyName);
        } else {
            WriteColourMap(Cast, Image, Pixels, 3, OnlyName);
        }
    } else {
        if (Material.HasNormalTarget) {
            WriteNormalMap(Cast, Image, Pixels, Material.NormalTarget.FileName);
        }
        // The colours start behind the three normal channels, in the order in which LayoutFor
        // listed the targets: without alpha, K = 1 begins at 3 + 3 = 6.
        for (int32_t K = 0; K < ColourCount; ++K) {
            WriteColourMap(Cast, Image, Pixels, 3 + K * PerColour,
                           Material.ColourTargets[size_t(K)].FileName);
        }
    }
    KOVALT_DEALLOCATE(Pixels);
}

// ChannelCount follows MaxColours and not the number of targets, so materials with different
// numbers of colours can share one image. Targets beyond the maximum are left out.
cast_layout LayoutFor(const cast_request& R, const low_material& Material, int32_t MaxColours) {
    cast_layout Layout;
    Layout.SlotsPerColour = R.CastAlpha ? 4 : 3;
    for (const cast_target& Target : Material.ColourTargets) {
        if (int32_t(Layout.Slots.size()) < MaxColours) {
            Layout.Slots.push_back(Target.Slot);
        }
    }
    Layout.ChannelCount = 3 + MaxColours * Layout.SlotsPerColour;
    return Layout;
}

// Gives each material with targets an image of its own and writes its maps before the next begins,
// so one image is held at a time. A cancelled material is not written.
void CastEachMaterial(cast_context* Cast) {
    for (const cast_mesh& Mesh : Cast->LowMeshes) {
        for (size_t M = 0; M < Mesh.LowMaterials.size() && Continue(Cast); ++M) {
            const low_material& Material = Mesh.LowMaterials[M];
            const char* Name = Material.Name ? Material.Name : "(none)";
            ProgressPrint(Cast->Window, "Casting material \"%s\"", Name);
            if (!Material.HasTargets()) {
                ProgressPrint(Cast->Window, "Material \"%s\" has no castable textures - skipping",
                              Name);
                continue;
            }
            int32_t Colours = int32_t(Material.ColourTargets.size());
            cast_layout Layout = LayoutFor(Cast->Request, Material, Colours);
            accumulation_image* Image = CreateAccumulationImage(
                Cast->Request.Width, Cast->Request.Height, Layout.ChannelCount);
            if (!Image) {
                KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to allocate casting buffer");
                continue;
            }
            if (CastMaterialTriangles(Cast, Mesh, int32_t(M), Layout, Image)) {
                WriteMaps(Cast, Image, Material, Colours, false, nullptr);
            }
            FreeAccumulationImage(Image);
        }
    }
}

// Sums the materials of all low meshes into one shared image and writes a single file at the end.
// Each material has its triangles drawn where its texture coordinates fall, so overlapping areas
// are averaged together.
void CastIntoOneFile(cast_context* Cast) {
    const cast_request& R = Cast->Request;
    const int32_t PerColour = R.CastAlpha ? 4 : 3;
    accumulation_image* Image = CreateAccumulationImage(R.Width, R.Height, 3 + PerColour);
    if (!Image) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to allocate casting buffer");
        return;
    }
    // Only gathers whether some material had a normal target, which is what WriteMaps needs to
    // choose the kind of map; its list of colour targets stays empty.
    low_material Written;
    bool Cancelled = false;
    for (const cast_mesh& Mesh : Cast->LowMeshes) {
        ProgressPrint(Cast->Window, "Casting lowres mesh \"%s\"", Mesh.Name);
        for (size_t M = 0; M < Mesh.LowMaterials.size() && !Cancelled; ++M) {
            const low_material& Material = Mesh.LowMaterials[M];
            const char* Name = Material.Name ? Material.Name : "(none)";
            if (!Material.HasTargets()) {
                ProgressPrint(Cast->Window, "Material \"%s\" has no castable textures - skipping",
                              Name);
                continue;
            }
            ProgressPrint(Cast->Window, "Casting material \"%s\"", Name);
            Written.HasNormalTarget = Written.HasNormalTarget || Material.HasNormalTarget;
            // A limit of one colour keeps the layout the same as the image's for every material;
            // just the first colour target of each is cast.
            cast_layout Layout = LayoutFor(R, Material, 1);
            Cancelled = !CastMaterialTriangles(Cast, Mesh, int32_t(M), Layout, Image);
        }
    }
    if (!Cancelled) {
        WriteMaps(Cast, Image, Written, 1, true, R.WriteToFile.c_str());
    }
    FreeAccumulationImage(Image);
}

// Prints percent of the summed time, entries, total and longest milliseconds, then the name. A
// zone with 1.5 of 6 seconds shows 25 and 1500. The check on Sum avoids a division by zero when
// nothing was timed.
void PrintProfile(cast_context* Cast) {
    double Sum = 0;
    for (const profile_zone& Zone : Cast->Zones) {
        Sum += Zone.TotalSeconds;
    }
    for (const profile_zone& Zone : Cast->Zones) {
        if (Zone.Entries == 0) {
            continue;
        }
        char Line[256];
        std::snprintf(Line, sizeof Line, "%d [%d] %8d / %8d:  %s",
                      int(Sum > 0 ? std::lround(100 * Zone.TotalSeconds / Sum) : 0), Zone.Entries,
                      int(std::lround(1000 * Zone.TotalSeconds)),
                      int(std::lround(1000 * Zone.LongestSeconds)), Zone.Name);
        ProgressPrint(Cast->Window, "%s", Line);
    }
}

} // namespace

// ---- Interface -------------------------------------------------------------------------------

const char* CastOutputFormatName(int32_t Format) {
    switch (Format) {
    case ObjectSpaceNormalMap:
        return "Object-space Normal Map";
    case TangentSpaceNormalMap:
        return "Tangent-space Normal Map";
    case BumpMap:
        return "Bump map";
    default:
        return "(unknown)";
    }
}

// Together with the setter this lets a caller save the supersampling sequence and start again from
// it, so that two casts place their samples alike. The state carries on from one cast to the next
// unless it is set.
uint32_t GetCastGeneratorState() {
    return GeneratorState;
}

void SetCastGeneratorState(uint32_t State) {
    GeneratorState = State;
}

bool CastNormalMaps(tool_context* Context, tool_node_graph* Low, tool_node_graph* High,
                    const cast_request& Request, kovalt_progress_window* Window) {
    cast_context Cast;
    Cast.Tool = Context;
    // The request is copied, so the strings it holds stay valid for the whole cast whatever the
    // caller does with the original.
    Cast.Request = Request;
    Cast.Window = Window;
    Cast.Strings = NewStringTable();
    Cast.Arena = NewArena();
    if (!Cast.Strings || !Cast.Arena) {
        KOVALT_LOG_ERROR(LogCategoryConversion, "Unable to allocate casting context");
    } else if (Continue(&Cast)) {
        PrintParameters(&Cast);
        {
            zone_timer Timer(&Cast, ExtractZone);
            if (Continue(&Cast)) {
                ExtractLowMeshes(&Cast, Low);
            }
            if (Continue(&Cast)) {
                ExtractHighMeshes(&Cast, High);
            }
        }
        // Evaluated left to right, so no ray is cast without a complete grid or after cancelling.
        if (Continue(&Cast) && BuildGrid(&Cast) && Continue(&Cast)) {
            if (Request.WriteToFile.empty()) {
                CastEachMaterial(&Cast);
            } else {
                CastIntoOneFile(&Cast);
            }
        }
        // Still inside the branch and before the meshes are cleared: the grid refers to the mesh
        // records, and ReleaseSources reaches the open images through them.
        FreeVoxelGrid(Cast.Grid);
        ReleaseSources(&Cast);
    }
    // The meshes point into the arena: drop them first.
    Cast.LowMeshes.clear();
    Cast.HighMeshes.clear();
    FreeArena(Cast.Arena);
    FreeStringTable(Cast.Strings);
    PrintProfile(&Cast);
    BeginProgressStage(Window, "Casting complete");
    return true;
}

} // namespace kovalt
