// Mesh handles, smoothing-group normals, channels, materials of faces, material and texture
// records, material art-tool data and texture images.

#include "tests/kovalt_max7/export/host_scene_support.h"

#include "kovalt_max7/rt/kovalt_log.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace kovalt;
using namespace kovalt_test;

namespace {

// Adds mesh handles to the scene fixture. Tests finish their scene first, then open handles, and
// close each handle they opened before the fixture frees the graph.
class host_mesh_test : public host_scene_test {
protected:
    // Builds the graph on the first call and reuses it afterwards, so nodes added to the scene
    // after that have no record and fail the check here. The caller closes the handle.
    tool_mesh_data* open(INode* Node) {
        if (!Graph) {
            build();
        }
        tool_mesh* Mesh = mesh_of(Node);
        EXPECT_NE(Mesh, nullptr);
        return Mesh ? tool_open_mesh_data(Context, Mesh) : nullptr;
    }
};

Point3 normal_of(tool_context* Context, tool_mesh_data* Data, int Face, int Corner) {
    float N[3];
    tool_get_corner_normal(Context, Data, Face, Corner, N);
    return Point3(N[0], N[1], N[2]);
}

// Compares each component within 1e-5, since normalising leaves rounding errors.
void expect_near(const Point3& A, const Point3& B) {
    EXPECT_NEAR(A.x, B.x, 1e-5);
    EXPECT_NEAR(A.y, B.y, 1e-5);
    EXPECT_NEAR(A.z, B.z, 1e-5);
}

TEST_F(host_mesh_test, VerticesAndCornersReadInWorldSpace) {
    INode* Node = mesh_node(S, "Tri");
    // Moves the node by 10 along x, so vertex 1, stored at x = 1, must read back as 11. A read in
    // object space would still give 1.
    Node->GetTMController()->position.SetConstant(Point3(10, 0, 0));
    tool_mesh_data* Data = open(Node);
    ASSERT_NE(Data, nullptr);
    EXPECT_EQ(tool_get_mesh_type(Context, mesh_of(Node)), TriangleMeshType);
    EXPECT_EQ(tool_get_vertex_count(Context, Data), 3);
    EXPECT_EQ(tool_get_face_count(Context, Data), 1);
    EXPECT_EQ(tool_get_sub_material_count(Context, Data), 1);
    float P[3];
    tool_get_vertex_position(Context, Data, 1, P);
    EXPECT_EQ(P[0], 11.0f);
    int Faces = 0;
    // The iterator lives on the stack and is passed by address to the test and step calls. The
    // count must match the face count asked for above.
    for (tool_face_iterator It = tool_open_face_iterator(Context, Data);
         tool_face_iterator_valid(Context, &It); tool_next_face(Context, &It)) {
        ++Faces;
    }
    EXPECT_EQ(Faces, 1);
    expect_near(normal_of(Context, Data, 0, 0), Point3(0, 0, 1));
    tool_close_mesh_data(Context, Data);
}

// A negative scale on one axis reverses the winding of a face. The walker makes up for it by
// exchanging corners 0 and 2, and vertices, texture coordinates and colours have to follow the
// same exchange or they would end up on the wrong corners.
TEST_F(host_mesh_test, AMirroredNodeSwapsCornersZeroAndTwoInEveryCornerQuery) {
    INode* Plain = mesh_node(S, "Plain");
    INode* Mirror = mesh_node(S, "Mirror");
    Mirror->GetTMController()->scale.SetConstant(Point3(-1, 1, 1));
    for (INode* Node : {Plain, Mirror}) {
        Mesh& M = static_cast<TriObject*>(Node->GetObjectRef())->GetMesh();
        // Two channels: map 0 holds the vertex colours and map 1 the texture coordinates.
        M.setNumMaps(2);
        M.setMapSupport(1);
        M.setNumMapVerts(1, 3);
        M.setMapSupport(0);
        M.setNumMapVerts(0, 3);
        // Each corner gets different values, so an exchange that is missed in one query shows up
        // as a mismatch.
        for (int I = 0; I < 3; ++I) {
            M.mapVerts(1)[I] = Point3(0.1f * I, 0.2f * I, 0.0f);
            M.mapVerts(0)[I] = Point3(0.3f * I, 0.0f, 0.0f);
        }
        M.mapFaces(1)[0].setTVerts(0, 1, 2);
        M.mapFaces(0)[0].setTVerts(0, 1, 2);
    }
    build();
    tool_mesh_data* A = tool_open_mesh_data(Context, mesh_of(Plain));
    tool_mesh_data* B = tool_open_mesh_data(Context, mesh_of(Mirror));
    ASSERT_TRUE(A && B);
    for (int C = 0; C < 3; ++C) {
        // Corner 0 pairs with 2, 1 with itself and 2 with 0.
        int Swapped = C == 1 ? 1 : 2 - C;
        EXPECT_EQ(tool_get_corner_vertex(Context, B, 0, C),
                  tool_get_corner_vertex(Context, A, 0, Swapped));
        float TA[4], TB[4], CA[4], CB[4];
        tool_get_corner_texture_coordinate(Context, A, 0, Swapped, 0, TA);
        tool_get_corner_texture_coordinate(Context, B, 0, C, 0, TB);
        EXPECT_EQ(TB[0], TA[0]);
        EXPECT_EQ(TB[1], TA[1]);
        tool_get_corner_colour(Context, A, 0, Swapped, 0, CA);
        tool_get_corner_colour(Context, B, 0, C, 0, CB);
        EXPECT_EQ(CB[0], CA[0]);
    }
    // The mirrored face keeps facing outwards: its normal turns with the mirror.
    expect_near(normal_of(Context, B, 0, 0), Point3(0, 0, 1));
    tool_close_mesh_data(Context, A);
    tool_close_mesh_data(Context, B);
}

// Smoothing is decided per vertex by shared mask bits. Masks 1 and 3 share bit 1, so their normals
// merge into an entry with both bits; mask 2 then matches that entry through bit 2. Mask 0 shares
// nothing and keeps the face's own normal.
TEST_F(host_mesh_test, SmoothingGroupsOneThreeTwoMergeTheFirstTwoAroundAVertex) {
    // Three faces around vertex 0 in different planes, met in the order of masks 1, 3, 2, and
    // a fourth face with mask 0.
    INode* Node = S.CreateNode("Fan");
    // Each face row is three vertex indices and a smoothing mask. All four faces start at vertex
    // 0, so corner 0 of each face asks about the shared vertex.
    Node->SetObjectRef(
        make_triangles(S, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 1}},
                       {{0, 1, 2, 1}, {0, 3, 1, 3}, {0, 2, 3, 2}, {0, 4, 5, 0}}));
    Mesh& M = static_cast<TriObject*>(Node->GetObjectRef())->GetMesh();
    // By the winding these are (0,0,1) for face 0, (0,1,0) for face 1 and (1,0,0) for face 2.
    // Taken from the mesh before the handle is opened, they serve as the reference.
    Point3 N1 = M.FaceNormal(0), N2 = M.FaceNormal(1), N3 = M.FaceNormal(2), N4 = M.FaceNormal(3);
    tool_mesh_data* Data = open(Node);
    ASSERT_NE(Data, nullptr);
    // (0,0,1) + (0,1,0), brought to unit length, is about (0, 0.707, 0.707). Face 2's normal is
    // not part of the sum.
    Point3 Merged = (N1 + N2).Normalize();
    expect_near(normal_of(Context, Data, 0, 0), Merged);
    expect_near(normal_of(Context, Data, 1, 0), Merged);
    // The mask-2 face reads the merged entry: it is the first in the chain sharing a bit.
    expect_near(normal_of(Context, Data, 2, 0), Merged);
    // Gives the check above its meaning: the merged normal and N3 are perpendicular, so face 2
    // cannot have passed by returning its own normal.
    EXPECT_GT(std::fabs(DotProd(Merged, N3) - 1.0f), 1e-3);
    expect_near(normal_of(Context, Data, 3, 0), N4);
    expect_near(normal_of(Context, Data, 3, 1), N4);
    // Vertex 3 is shared by the faces of masks 3 and 2 only: they share bit 2.
    expect_near(normal_of(Context, Data, 2, 2), (N2 + N3).Normalize());
    tool_close_mesh_data(Context, Data);
}

// The triangle's face normal is (0,0,1), so the x and y directions read at corners 0 and 1 can
// only come from the explicit normals.
TEST_F(host_mesh_test, ExplicitNormalsWinWhenTheyCoverEveryFace) {
    INode* Node = mesh_node(S, "Explicit");
    Mesh& M = static_cast<TriObject*>(Node->GetObjectRef())->GetMesh();
    MeshNormalSpec* Spec = M.SpecifyNormals();
    Spec->SetNumFaces(1);
    Spec->SetNormal(0, 0, Point3(1, 0, 0));
    Spec->SetNormal(0, 1, Point3(0, 1, 0));
    // Stored with length 2 on purpose; the query has to return it at unit length.
    Spec->SetNormal(0, 2, Point3(0, 0, 2));
    // Stretches y only. The three normals lie along axes, so the scale can change their length but
    // not their direction, and normalising brings back the unit axis.
    Node->GetTMController()->scale.SetConstant(Point3(1, 2, 1));
    tool_mesh_data* Data = open(Node);
    ASSERT_NE(Data, nullptr);
    expect_near(normal_of(Context, Data, 0, 0), Point3(1, 0, 0));
    expect_near(normal_of(Context, Data, 0, 1), Point3(0, 1, 0)); // scaled, then unit
    expect_near(normal_of(Context, Data, 0, 2), Point3(0, 0, 1));
    tool_close_mesh_data(Context, Data);
}

// The walker numbers the texture channels that exist, not the mesh's map slots. Here only map 3
// carries coordinates, so it is read as texture channel 0. Map 0 supplies the colours and a
// separate alpha map their fourth component.
TEST_F(host_mesh_test, ChannelsReadFlippedCoordinatesAndColoursWithOrWithoutAlpha) {
    INode* Node = mesh_node(S, "Painted");
    INode* Opaque = mesh_node(S, "NoAlpha");
    // Both meshes get the same colours and coordinates; the alpha map is added to the first one
    // alone, further down.
    for (INode* N : {Node, Opaque}) {
        Mesh& M = static_cast<TriObject*>(N->GetObjectRef())->GetMesh();
        M.setNumMaps(4);
        M.setMapSupport(0);
        M.setNumMapVerts(0, 3);
        M.setMapSupport(3); // channel 2 left out
        M.setNumMapVerts(3, 1);
        M.mapVerts(3)[0] = Point3(0.25f, 0.125f, 0.5f);
        for (int I = 0; I < 3; ++I) {
            M.mapVerts(0)[I] = Point3(0.5f, 0.25f * I, 1.0f);
        }
        M.mapFaces(0)[0].setTVerts(0, 1, 2);
        // Map 3 has a single vertex, so all three corners refer to it and any corner reads the
        // same coordinate.
        M.mapFaces(3)[0].setTVerts(0, 0, 0);
    }
    Mesh& M = static_cast<TriObject*>(Node->GetObjectRef())->GetMesh();
    M.setMapSupport(MAP_ALPHA);
    M.setNumMapVerts(MAP_ALPHA, 3);
    // Alpha is kept in the x component of the alpha map's vertices. Only vertex 2 is set, and that
    // is the corner read below.
    M.mapVerts(MAP_ALPHA)[2] = Point3(0.75f, 0.0f, 0.0f);
    build();
    tool_mesh_data* Data = tool_open_mesh_data(Context, mesh_of(Node));
    tool_mesh_data* NoAlpha = tool_open_mesh_data(Context, mesh_of(Opaque));
    ASSERT_TRUE(Data && NoAlpha);
    ASSERT_EQ(tool_get_texture_channel_count(Context, Data), 1);
    float T[4];
    tool_get_corner_texture_coordinate(Context, Data, 0, 1, 0, T);
    EXPECT_EQ(T[0], 0.25f);
    // The second coordinate is flipped: 1 - 0.125 = 0.875. The first and third pass through
    // unchanged.
    EXPECT_EQ(T[1], 0.875f);
    EXPECT_EQ(T[2], 0.5f);
    EXPECT_EQ(T[3], 0.0f);
    // Index 1 lies past the single channel, and the query answers with zeros instead of failing.
    // Colours behave the same way below.
    tool_get_corner_texture_coordinate(Context, Data, 0, 1, 1, T);
    EXPECT_EQ(T[0], 0.0f);
    ASSERT_EQ(tool_get_colour_channel_count(Context, Data), 1);
    float C[4];
    tool_get_corner_colour(Context, Data, 0, 2, 0, C);
    // Corner 2 was given 0.25 * 2 = 0.5 as its second component.
    EXPECT_EQ(C[1], 0.5f);
    EXPECT_EQ(C[3], 0.75f);
    tool_get_corner_colour(Context, NoAlpha, 0, 2, 0, C);
    EXPECT_EQ(C[1], 0.5f);
    // A mesh without an alpha map reads 0 here, not 1.
    EXPECT_EQ(C[3], 0.0f);
    tool_get_corner_colour(Context, Data, 0, 2, 1, C);
    EXPECT_EQ(C[0], 0.0f);
    tool_close_mesh_data(Context, Data);
    tool_close_mesh_data(Context, NoAlpha);
}

// The sphere is not built as a triangle mesh, so the handle works on a converted object. Closing
// the handle has to release that object too, which is why the test ends with the close even though
// all values are checked by then.
TEST_F(host_mesh_test, ConvertedObjectsAreReleasedWithTheHandle) {
    INode* Ball = S.CreateNode("Ball");
    Ball->SetObjectRef(S.Create<SphereObject>(10.0f, 8));
    tool_mesh_data* Data = open(Ball);
    ASSERT_NE(Data, nullptr);
    EXPECT_GT(tool_get_face_count(Context, Data), 0);
    float N[3];
    tool_get_corner_normal(Context, Data, 0, 0, N);
    // Checks the squared length only, as the direction depends on how the sphere is divided into
    // faces.
    EXPECT_NEAR(N[0] * N[0] + N[1] * N[1] + N[2] * N[2], 1.0f, 1e-5);
    tool_close_mesh_data(Context, Data);
}

// A multi-material picks a slot by index modulo its slot count. When that slot is another
// multi-material, the original index is used again, not the remainder. Index 3 in Top gives 3 mod
// 2 = 1, which is Inner, and then 3 mod 3 = 0, which is B; passing on the remainder 1 would give
// C.
TEST_F(host_mesh_test, NestedMultiMaterialsSelectWithTheSameIndexAtEveryLevel) {
    MultiMtl* Top = S.Create<MultiMtl>("Top");
    MultiMtl* Inner = S.Create<MultiMtl>("Inner");
    StdMat* A = S.Create<StdMat>("A");
    StdMat* B = S.Create<StdMat>("B");
    StdMat* C = S.Create<StdMat>("C");
    StdMat* D = S.Create<StdMat>("D");
    // B is the only two-sided material, so the two-sided check below can tell B from C.
    B->SetTwoSided(TRUE);
    Top->SetNumSubMtls(2);
    Top->SetSubMtl(0, A);
    Top->SetSubMtl(1, Inner);
    Inner->SetNumSubMtls(3);
    Inner->SetSubMtl(0, B);
    Inner->SetSubMtl(1, C);
    Inner->SetSubMtl(2, D);
    INode* Node = S.CreateNode("Quad");
    Node->SetObjectRef(
        make_triangles(S, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}));
    // The second face gets material ID 3, one beyond what Top's two slots can address directly.
    static_cast<TriObject*>(Node->GetObjectRef())->GetMesh().faces[1].setMatID(3);
    Node->SetMtl(Top);
    build();
    EXPECT_EQ(Graph->MaterialCount, 4); // multi-materials get no record
    EXPECT_EQ(material_of(Top), nullptr);
    // Counts Top's own slots, not the four materials reachable through Inner.
    EXPECT_EQ(tool_get_mesh_material_count(Context, mesh_of(Node)), 2);
    void* Host = tool_get_mesh_material(Context, mesh_of(Node));
    EXPECT_EQ(Host, Top);
    // Even indices stop at A in slot 0. Odd ones enter Inner: 1 gives 1 mod 3 = 1, C; 3 gives 0,
    // B; 5 gives 2, D; 7 gives 1, C again.
    struct index_case {
        int Index;
        StdMat* Expected;
    } Cases[] = {{0, A}, {1, C}, {2, A}, {3, B}, {5, D}, {7, C}};
    for (const index_case& Case : Cases) {
        EXPECT_EQ(tool_get_material_for_index(Context, Host, Case.Index),
                  material_of(Case.Expected))
            << Case.Index;
    }
    tool_mesh_data* Data = tool_open_mesh_data(Context, mesh_of(Node));
    ASSERT_NE(Data, nullptr);
    EXPECT_EQ(tool_get_sub_material_count(Context, Data), 2);
    EXPECT_EQ(tool_get_face_material_index(Context, Data, 1), 1); // 3 mod 2
    EXPECT_FALSE(tool_is_face_two_sided(Context, Data, 1));       // index 1: C
    // Shows that the check above can fail: looking up the full ID 3 would have reached B, which is
    // two-sided.
    EXPECT_TRUE(material_of(B)->TwoSided);
    tool_close_mesh_data(Context, Data);

    // Emptied after the graph was built. The lookup walks the host materials each time, so it
    // meets the empty slot at once.
    Inner->SetSubMtl(1, nullptr);
    // Created after the change and before the lookup, so the one message it holds comes from that
    // lookup. The text names Top, the material the search began with, although the empty slot is
    // Inner's.
    log_capture Capture;
    EXPECT_EQ(tool_get_material_for_index(Context, Host, 1), nullptr);
    // Stops the test here if nothing was logged, because the next lines index the first message.
    ASSERT_EQ(Capture.Messages.size(), 1u);
    EXPECT_NE(Capture.Messages[0].Text.find(
                  "Material Top has null sub-material used by one or more meshes"),
              std::string::npos);
    EXPECT_EQ(Capture.Messages[0].Level, LogLevelWarning);
}

// Texture records are keyed by file name without regard to case, so two map objects can lead to
// one record. Each map still has a material record of its own, and the texture is reached through
// that.
TEST_F(host_mesh_test, BitmapsNamingOneFileShareARecordAcrossLetterCase) {
    StdMat* First = S.Create<StdMat>("First");
    StdMat* Second = S.Create<StdMat>("Second");
    BitmapTex* Upper = S.Create<BitmapTex>("Upper");
    Upper->SetMapName("Maps/Brick.TGA");
    BitmapTex* Lower = S.Create<BitmapTex>("Lower");
    Lower->SetMapName("maps/brick.tga");
    BitmapTex* Bumps = S.Create<BitmapTex>("Bumps");
    Bumps->SetMapName("maps/bumps.tga");
    First->SetSubTexmap(ID_DI, Upper);
    Second->SetSubTexmap(ID_DI, Lower);
    Second->SetSubTexmap(ID_BU, Bumps);
    mesh_node(S, "One")->SetMtl(First);
    mesh_node(S, "Two")->SetMtl(Second);
    build();
    EXPECT_EQ(Graph->TextureCount, 2);
    tool_texture* Brick = find_tool_texture_by_name(Graph, "MAPS/BRICK.TGA");
    ASSERT_NE(Brick, nullptr);
    EXPECT_EQ(Brick->HostObject, Upper); // the first map met
    // Only the map in the bump slot sets the flag; the shared diffuse file stays without it.
    EXPECT_FALSE(Brick->Bump);
    tool_texture* Bump = find_tool_texture_by_name(Graph, "maps/bumps.tga");
    ASSERT_NE(Bump, nullptr);
    EXPECT_TRUE(Bump->Bump);
    // Lower has its own material record, but the texture it leads to is the one made for Upper.
    EXPECT_EQ(tool_get_material_texture(Context, material_of(Lower)), Brick);
    // A standard material is not a bitmap itself, so it has no texture even though its diffuse
    // slot holds one.
    EXPECT_EQ(tool_get_material_texture(Context, material_of(First)), nullptr);
    // The record keeps the spelling of the first map met, whatever case was used to look it up.
    EXPECT_STREQ(tool_get_texture_file_name(Context, Brick, Strings), "Maps/Brick.TGA");
    EXPECT_STREQ(tool_get_texture_name(Context, Brick, Strings), "Upper");

    tool_material_map_list* Maps = tool_get_material_maps(Context, material_of(Second), Strings);
    ASSERT_NE(Maps, nullptr);
    // Only the filled slots are listed: diffuse first, then bump.
    ASSERT_EQ(tool_get_material_map_count(Maps), 2);
    EXPECT_STREQ(tool_get_material_map_slot_name(Maps, 0), "Diffuse Color");
    EXPECT_EQ(tool_get_material_map_record(Maps, 0), material_of(Lower));
    EXPECT_STREQ(tool_get_material_map_slot_name(Maps, 1), "Bump");
    tool_free_material_maps(Maps);

    // While settings load, each map keeps its own record.
    free_tool_node_graph(Graph);
    // build() overwrites both pointers, so the first graph and context have to be released before
    // it runs again.
    destroy_max_tool_context(Context);
    Graph = nullptr;
    // Must be set before the graph is built, since that is when maps are merged. Upper, Lower and
    // Bumps then give three records. The fixture's TearDown switches the mode off again.
    set_settings_load_mode(true);
    build();
    EXPECT_EQ(Graph->TextureCount, 3);
}

// Follows one material through its exported data: parameters of its custom attributes first, then
// the standard properties, with the diffuse map's placement read separately.
TEST_F(host_mesh_test, MaterialArtToolDataAndCustomStrings) {
    StdMat* Paint = S.Create<StdMat>("Paint");
    Paint->SetDiffuse(Color(0.5f, 0.25f, 1.0f));
    Paint->SetShininess(0.75f);
    BitmapTex* Checker = S.Create<BitmapTex>("Checks");
    Checker->SetMapName("checks.png");
    Checker->Placement().uTiling = 2;
    Checker->Placement().mapChannel = 3;
    Paint->SetSubTexmap(ID_DI, Checker);
    CheckerTex* Procedural = S.Create<CheckerTex>("Procedural");
    Paint->SetSubTexmap(ID_SP, Procedural);
    CustAttrib* Attribute = new CustAttrib("Game");
    IParamBlock2* Block = Attribute->AddParamBlock("Game");
    Block->AddParam(1, "Count", TYPE_INT);
    // One integer and one string parameter, so the string search below has both a match and a
    // parameter of the wrong type.
    Block->AddParam(2, "Shader", TYPE_STRING);
    Block->SetValue(2, 0, "skin.fx");
    Paint->AllocCustAttribContainer()->AppendCustAttrib(Attribute);
    mesh_node(S, "Painted")->SetMtl(Paint);
    build();

    kovalt_variant Data{};
    ASSERT_TRUE(
        tool_get_material_extended_data(Context, material_of(Paint), Arena, Strings, &Data));
    EXPECT_EQ(member_names(Data),
              (std::vector<std::string>{"Count", "Shader", "Ambient Color", "Diffuse Color",
                                        "Specular Color", "Shininess", "Shininess Strength",
                                        "Transparency", "Self Illumination", "SelfIlluminationIsOn",
                                        "Self Illumination Color"}));
    // Element 1 of the colour, its green part, which was set to 0.25.
    EXPECT_EQ(member_value<float>(find_member(Data, "Diffuse Color"), 1), 0.25f);
    EXPECT_EQ(member_value<float>(find_member(Data, "Shininess")), 0.75f);

    kovalt_variant MapData{};
    ASSERT_TRUE(
        tool_get_material_extended_data(Context, material_of(Checker), Arena, Strings, &MapData));
    EXPECT_EQ(member_names(MapData),
              (std::vector<std::string>{"UVWTransform", "UVWOffset", "UVWTiling", "UVWSource",
                                        "UVWChannel"}));
    // The horizontal tiling of 2 turns up as the first element of the transform.
    EXPECT_EQ(member_value<float>(find_member(MapData, "UVWTransform"), 0), 2.0f);
    // The channel number is passed on as it was set on the map.
    EXPECT_EQ(member_value<int32_t>(find_member(MapData, "UVWChannel")), 3);

    // The search ignores case: "SHADER" finds "Shader".
    EXPECT_STREQ(tool_find_custom_string(Context, material_of(Paint), "SHADER", Strings),
                 "skin.fx");
    // Count exists but holds an integer, and only string parameters are answered.
    EXPECT_EQ(tool_find_custom_string(Context, material_of(Paint), "Count", Strings), nullptr);
    // Only bitmaps get texture records with their material; a procedural map gets one on
    // request, without a file name.
    EXPECT_EQ(Graph->TextureCount, 1);
    tool_texture* Made = get_host_texture(Context, Graph, Procedural);
    ASSERT_NE(Made, nullptr);
    // A second request returns the same record instead of making another.
    EXPECT_EQ(get_host_texture(Context, Graph, Procedural), Made);
    EXPECT_STREQ(tool_get_texture_file_name(Context, Made, Strings), "<unknown>");
}

// A procedural map has no file to read, so its image is rendered at a fixed size.
TEST_F(host_mesh_test, ProceduralMapsRenderAt256WithoutAlpha) {
    StdMat* Paint = S.Create<StdMat>("Paint");
    CheckerTex* Checker = S.Create<CheckerTex>("Checks");
    Checker->SetColor(0, AColor(1, 0, 0, 1));
    Checker->SetColor(1, AColor(0, 0, 1, 1));
    Paint->SetSubTexmap(ID_DI, Checker);
    mesh_node(S, "Painted")->SetMtl(Paint);
    build();
    tool_texture* Texture = get_host_texture(Context, Graph, Checker);
    ASSERT_NE(Texture, nullptr);
    EXPECT_EQ(Texture->FileName, nullptr);
    tool_texture_image* Image = tool_read_texture_image(Context, Texture);
    ASSERT_NE(Image, nullptr);
    EXPECT_EQ(tool_texture_image_width(Image), 256);
    EXPECT_EQ(tool_texture_image_height(Image), 256);
    // 256 pixels of 4 bytes each, without padding between rows.
    EXPECT_EQ(tool_texture_image_stride(Image), 1024);
    EXPECT_FALSE(tool_texture_image_has_alpha(Image));
    const uint8_t* Pixels = tool_texture_image_pixels(Image);
    // Pixels are in RGBA order, so byte 0 is red and byte 2 is blue.
    int Red = 0, Blue = 0;
    for (int I = 0; I < 256 * 256; ++I) {
        Red += Pixels[I * 4] == 255 && Pixels[I * 4 + 2] == 0;
        Blue += Pixels[I * 4] == 0 && Pixels[I * 4 + 2] == 255;
        // The fourth byte exists and is opaque even though the image reports no alpha.
        EXPECT_EQ(Pixels[I * 4 + 3], 255);
    }
    // Each pixel is purely one of the two checker colours; a blended pixel would make the sum fall
    // short of 65536.
    EXPECT_EQ(Red + Blue, 256 * 256);
    EXPECT_GT(Red, 0);
    EXPECT_GT(Blue, 0);
    tool_free_texture_image(Image);
}

// A 2 x 1 uncompressed 32-bit TGA, bottom-up rows, BGRA.
std::string write_tga(const std::filesystem::path& Path) {
    const uint8_t Header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8};
    const uint8_t Pixels[8] = {10, 20, 30, 40, 200, 150, 100, 255};
    // Binary mode matters: the first pixel byte is 10, which is a newline, and text mode could
    // expand it on Windows. The stream closes when the function returns, so the file is complete
    // before the caller uses it.
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Header), sizeof Header);
    Out.write(reinterpret_cast<const char*>(Pixels), sizeof Pixels);
    return Path.string();
}

// The first pixel is stored as 10, 20, 30, 40 and must come back as 30, 20, 10, 40: blue and red
// change places while green and alpha stay.
TEST_F(host_mesh_test, BitmapImagesReadBackAtEightBitsPerChannel) {
    std::filesystem::path Folder = std::filesystem::temp_directory_path() / "graph_test_images";
    std::filesystem::create_directories(Folder);
    std::string File = write_tga(Folder / "two.tga");
    StdMat* Paint = S.Create<StdMat>("Paint");
    BitmapTex* Map = S.Create<BitmapTex>("Two");
    Map->SetMapName(File.c_str());
    Paint->SetSubTexmap(ID_DI, Map);
    mesh_node(S, "Painted")->SetMtl(Paint);
    build();
    // The scene has a single bitmap, so the first texture is the one written above.
    tool_texture_image* Image = tool_read_texture_image(Context, first_tool_texture(Graph));
    ASSERT_NE(Image, nullptr);
    ASSERT_EQ(tool_texture_image_width(Image), 2);
    ASSERT_EQ(tool_texture_image_height(Image), 1);
    EXPECT_TRUE(tool_texture_image_has_alpha(Image));
    const uint8_t* P = tool_texture_image_pixels(Image);
    EXPECT_EQ(std::vector<int>(P, P + 8), (std::vector<int>{30, 20, 10, 40, 100, 150, 200, 255}));
    tool_free_texture_image(Image);
    std::filesystem::remove_all(Folder);
}

// Works from an explicit list of nodes instead of walking the scene, so it fills Context and Graph
// itself rather than through build(). TearDown frees them as usual.
TEST_F(host_mesh_test, GraphsFromNodeTablesIgnoreSelectionAndTakeTheMaterialLibrary) {
    INode* A = mesh_node(S, "A");
    INode* B = mesh_node(S, "B", A);
    mesh_node(S, "Unlisted");
    StdMat* Library = S.Create<StdMat>("Library");
    S.materials.Add(Library);
    // Asks for selected nodes only while nothing is selected. B is still taken, because the list
    // decides.
    Context = create_max_tool_context(true);
    INode* Nodes[] = {B};
    Graph = tool_build_graph_from_nodes(Context, Nodes, 1);
    ASSERT_NE(Graph, nullptr);
    // B and its ancestor A, which as geometry outside any skin is a mesh too.
    EXPECT_EQ(Graph->MeshCount, 2);
    // A and B; the unlisted node is left out.
    EXPECT_EQ(Graph->NodeCount, 2);
    // No mesh uses this material. It has a record because it is in the scene's material library.
    EXPECT_NE(material_of(Library), nullptr);
    EXPECT_EQ(Graph->AnimationCount, 0);
    EXPECT_EQ(Graph->GroupCount, 4); // no grouping
}

} // namespace
