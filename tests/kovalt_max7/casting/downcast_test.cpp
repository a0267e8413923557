// The caster on purpose-built scenes whose maps are known: spheres, height fields, bump and
// colour textures, misses, fill and mirroring, and the files and messages of a cast.

#include "kovalt_max7/export/kovalt_downcast.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"
#include "tests/kovalt_max7/casting/casting_scene.h"
#include "tests/kovalt_max7/casting/casting_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kovalt;
using namespace casting_test;

namespace {

// All callbacks are null, so casts run without a user interface. It lives at namespace scope
// because SetProgressView is given its address.
const kovalt_progress_view SilentView = {nullptr, nullptr, nullptr, nullptr};

// Shared setup for the cast tests. GoogleTest builds a new fixture for each test, so every test
// starts with its own scene and an empty folder, and files found there come from that test's own
// casts.
class downcast_test : public kovalt_test::leak_checked_test {
protected:
    void SetUp() override {
        leak_checked_test::SetUp();
        S.MakeCurrent();
        SetProgressView(&SilentView);
        // A fixed state makes the random draws of a test independent of which tests ran before it.
        SetCastGeneratorState(2390209);
    }
    void TearDown() override {
        // Also removes the cancelling view that one test installs, so no later cast can reach it.
        SetProgressView(nullptr);
        leak_checked_test::TearDown();
    }

    // Casts and returns the progress window's log.
    std::string Cast(const std::vector<INode*>& Low, const std::vector<INode*>& High,
                     const cast_request& Request) {
        // The path from scene to files: nodes become two graphs, the caster reads both and writes
        // its maps next to the low material's textures, and the window collects the messages.
        max_tool_context* Context = create_max_tool_context(false);
        EXPECT_NE(Context, nullptr);
        tool_node_graph* LowGraph =
            tool_build_graph_from_nodes(Context, Low.data(), int32_t(Low.size()));
        tool_node_graph* HighGraph =
            tool_build_graph_from_nodes(Context, High.data(), int32_t(High.size()));
        kovalt_progress_window* Window = CreateProgressWindow(nullptr, true);
        // Success does not mean that a map was written: cancelled casts, filtered materials and
        // refused overwrites pass through here as well and are expected to return true.
        EXPECT_TRUE(CastNormalMaps(Context, LowGraph, HighGraph, Request, Window));
        // The log has to be copied into a string before the window that holds it is destroyed.
        std::string Log = Window->LogBox;
        DestroyProgressWindow(Window);
        // The graphs were built with the context, so they are released before it.
        free_tool_node_graph(LowGraph);
        free_tool_node_graph(HighGraph);
        destroy_max_tool_context(Context);
        return Log;
    }

    // A low-resolution material whose bump slot names the file the normal map replaces.
    StdMat* LowMaterial(const char* Name, const std::string& Base) {
        // The tests never create this file. Its name alone matters: "flat" leads to the output
        // flat_KovaltCast.tga in the same folder.
        return MakeMaterial(S, Name, {{ID_BU, Folder / (Base + ".tga")}});
    }

    cast_request Request(int32_t Format, int32_t Size) {
        cast_request R;
        R.OutputFormat = Format;
        R.Width = R.Height = Size;
        // Many tests cast several times onto one file. Without this the headless overwrite query
        // answers no, and the test would read the map of an earlier cast.
        R.Overwrite = true;
        return R;
    }

    Scene S;
    scratch_folder Folder;
};

// The analytic answer on the sphere: the low surface point of a texel and its direction.
Point3 SpherePoint(const scene_mesh& Low, int Segments, int Rings, float U, float V) {
    // Finds the grid cell and the position inside it. For texel (6, 6) of a 48 texel map with 12
    // segments and 6 rings, FU = 1.625 and FV = 0.8125, so J = 1, I = 0, A = 0.625 and B = 0.8125.
    float FU = U * float(Segments), FV = V * float(Rings);
    // The upper limit keeps U = 1 or V = 1 in the last cell, with a fraction of 1, instead of
    // reading past the grid.
    int J = std::min(int(FU), Segments - 1), I = std::min(int(FV), Rings - 1);
    float A = FU - float(J), B = FV - float(I);
    auto P = [&](int Di, int Dj) {
        // Must match the vertex order of MakeSphere: Segments + 1 vertices per row, the seam
        // column included.
        return Low.Positions[size_t((I + Di) * (Segments + 1) + J + Dj)];
    };
    // The quad (i, j) is split along (i, j) - (i + 1, j + 1).
    if (B >= A) { // triangle (i,j), (i+1,j), (i+1,j+1)
        // The weights add up to 1. In the example above they are 0.1875, 0.1875 and 0.625. Where A
        // equals B, both formulas give the same point on the diagonal.
        return P(0, 0) * (1 - B) + P(1, 0) * (B - A) + P(1, 1) * A;
    }
    return P(0, 0) * (1 - A) + P(0, 1) * (A - B) + P(1, 1) * B;
}

TEST_F(downcast_test, FineSphereOntoCoarseSphereGivesTheSphereNormals) {
    const int Segments = 12, Rings = 6, Size = 48;
    // On a unit sphere about the origin each vertex normal equals its position, so the
    // interpolated normal points along the interpolated position. A ray in that direction meets
    // the fine sphere where its normal is the same direction, which is why SpherePoint can serve
    // as the expected normal.
    scene_mesh Coarse = MakeSphere(1, Segments, Rings);
    INode* Low = AddMeshNode(S, "Coarse", Coarse, LowMaterial("Skin", "coarse"));
    INode* High = AddMeshNode(S, "Fine", MakeSphere(1, 160, 80), nullptr);
    // Both formats write the same file, so each map is read and checked before the next cast
    // replaces it.
    for (int32_t Format : {ObjectSpaceNormalMap, TangentSpaceNormalMap}) {
        SCOPED_TRACE(Format);
        std::string Log = Cast({Low}, {High}, Request(Format, Size));
        EXPECT_NE(Log.find("Writing normal map \"" + Folder / "coarse_KovaltCast.tga" + "\""),
                  std::string::npos)
            << Log;
        read_image Map = ReadImage(Folder / "coarse_KovaltCast.tga");
        ASSERT_EQ(Map.Width, Size);
        float Worst = 0;
        // Away from the seam and the poles.
        for (int Y = 6; Y < Size - 6; ++Y) {
            for (int X = 2; X < Size - 2; ++X) {
                Point3 Want =
                    Format == ObjectSpaceNormalMap
                        ? SpherePoint(Coarse, Segments, Rings, (X + 0.5f) / Size, (Y + 0.5f) / Size)
                        : Point3(0, 0, 1);
                // The expected point lies inside the unit sphere and is not of unit length;
                // AngleDegrees normalizes both arguments, so only the direction counts.
                Worst = std::max(Worst, AngleDegrees(Map.Normal(X, Y), Want));
            }
        }
        // The limits leave room for 8-bit storage, where one step of a component is 1 / 127.5, or
        // about 0.45 degrees near the axis.
        EXPECT_LT(Worst, Format == ObjectSpaceNormalMap ? 1.0f : 3.0f);
    }
}

// Two full waves along x and three along y, with a height of at most 0.05, so the surface stays
// below the low quad at z = 0.25.
float Bumps(float X, float Y) {
    return 0.05f * std::sin(6.2831853f * 2 * X) * std::cos(6.2831853f * 3 * Y);
}
Point3 BumpNormal(float X, float Y) {
    // The partial derivatives of Bumps, which must change together with it. At (0, 0) DX is about
    // 0.628 and DY is 0, so the normal is about (-0.53, 0, 0.85).
    float DX = 0.05f * 6.2831853f * 2 * std::cos(6.2831853f * 2 * X) * std::cos(6.2831853f * 3 * Y);
    float DY =
        -0.05f * 6.2831853f * 3 * std::sin(6.2831853f * 2 * X) * std::sin(6.2831853f * 3 * Y);
    return Point3(-DX, -DY, 1).Normalize();
}

TEST_F(downcast_test, BumpyPlaneOntoFlatQuadGivesTheHeightFieldNormals) {
    const int Size = 40;
    INode* Low = AddMeshNode(S, "Quad", MakeQuad(0.25f, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}),
                             LowMaterial("Flat", "flat"));
    INode* High = AddMeshNode(S, "Bumpy", MakeHeightField(150, Bumps, BumpNormal), nullptr);
    Cast({Low}, {High}, Request(ObjectSpaceNormalMap, Size));
    // Has to be read before the tangent-space cast, which overwrites the same file.
    read_image Object = ReadImage(Folder / "flat_KovaltCast.tga");
    Cast({Low}, {High}, Request(TangentSpaceNormalMap, Size));
    read_image Tangent = ReadImage(Folder / "flat_KovaltCast.tga");
    ASSERT_EQ(Object.Width, Size);
    ASSERT_EQ(Tangent.Width, Size);
    float Worst = 0, WorstTangent = 0;
    for (int Y = 1; Y < Size - 1; ++Y) {
        for (int X = 1; X < Size - 1; ++X) {
            if (X + Y == Size - 1) {
                continue; // split by the quad's diagonal: two samples at two points
            }
            // Texel (x, y) lies at world (x, 1 - y): the quad's v runs down from y = 1.
            float WX = (X + 0.5f) / Size, WY = 1 - (Y + 0.5f) / Size;
            // Texel (10, 10) of 40, for instance, is compared with the surface normal at x =
            // 0.2625, y = 0.7375.
            Point3 Want = BumpNormal(WX, WY);
            Worst = std::max(Worst, AngleDegrees(Object.Normal(X, Y), Want));
            // The mesh builder's frame of the quad: tangent -x (down u), binormal +y (down v,
            // which runs down the image), normal +z.
            Point3 Local(-Want.x, Want.y, Want.z);
            WorstTangent = std::max(WorstTangent, AngleDegrees(Tangent.Normal(X, Y), Local));
        }
    }
    EXPECT_LT(Worst, 1.5f);
    EXPECT_LT(WorstTangent, 1.5f);
}

TEST_F(downcast_test, BumpTextureOnTheHighSurfaceTiltsTheNormals) {
    // A ramp rising to the right: every gradient is (1 / 31, 0).
    const int W = 32;
    std::vector<uint8_t> Ramp(size_t(W) * W * 4, 255);
    for (int Y = 0; Y < W; ++Y) {
        for (int X = 0; X < W; ++X) {
            uint8_t* P = &Ramp[(size_t(Y) * W + X) * 4];
            // Grey runs from 0 in the first column to 255 in the last, so neighbouring columns
            // differ by about 8.2 of 255, which is 1 / 31 of the full range.
            P[0] = P[1] = P[2] = uint8_t(std::lround(X * 255.0 / (W - 1)));
        }
    }
    WriteTexture(Folder / "ramp.tga", W, W, Ramp);
    StdMat* Bumped = MakeMaterial(S, "Bumped", {{ID_BU, Folder / "ramp.tga"}});
    auto Flat = [](float, float) { return 0.0f; };
    auto Up = [](float, float) { return Point3(0, 0, 1); };
    INode* Low = AddMeshNode(S, "Quad", MakeQuad(0.25f, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}),
                             LowMaterial("Flat", "flat"));
    INode* High = AddMeshNode(S, "Plane", MakeHeightField(8, Flat, Up), Bumped);
    cast_request R = Request(ObjectSpaceNormalMap, 16);
    // Scales the full grey range to 10 texels of height. The slope becomes 10 / 31 per texel, a
    // tilt of about 17.9 degrees, whatever size the plane has in the scene.
    R.BumpHeight = 10;
    Cast({Low}, {High}, R);
    read_image Map = ReadImage(Folder / "flat_KovaltCast.tga");
    ASSERT_EQ(Map.Width, 16);
    // Height grows with x: the surface leans back towards -x.
    Point3 Want = Point3(-10.0f / (W - 1), 0, 1).Normalize();
    for (int Y = 2; Y < 14; ++Y) {
        for (int X = 2; X < 14; ++X) {
            EXPECT_LT(AngleDegrees(Map.Normal(X, Y), Want), 1.0f) << X << " " << Y;
        }
    }
    // A ramp rising down the image rises towards -y: the surface leans towards +y.
    for (int Y = 0; Y < W; ++Y) {
        for (int X = 0; X < W; ++X) {
            uint8_t* P = &Ramp[(size_t(Y) * W + X) * 4];
            P[0] = P[1] = P[2] = uint8_t(std::lround(Y * 255.0 / (W - 1)));
        }
    }
    // Goes to a second file because the last cast of this test still uses the first plane, whose
    // material refers to ramp.tga.
    WriteTexture(Folder / "ramp_down.tga", W, W, Ramp);
    INode* Down = AddMeshNode(S, "Plane down", MakeHeightField(8, Flat, Up),
                              MakeMaterial(S, "Bumped down", {{ID_BU, Folder / "ramp_down.tga"}}));
    // Only the new plane is passed as the high side. The first one is still in the scene but takes
    // no part, since the graphs are built from the listed nodes.
    Cast({Low}, {Down}, R);
    Map = ReadImage(Folder / "flat_KovaltCast.tga");
    EXPECT_LT(AngleDegrees(Map.Normal(8, 8), Point3(0, 10.0f / (W - 1), 1)), 1.0f);
    // Without bump height the plane's own normal comes back.
    R.BumpHeight = 0;
    // The material still has its ramp, so a flat result shows that the bump height alone switches
    // the effect off.
    Cast({Low}, {High}, R);
    Map = ReadImage(Folder / "flat_KovaltCast.tga");
    EXPECT_LT(AngleDegrees(Map.Normal(8, 8), Point3(0, 0, 1)), 0.5f);
}

TEST_F(downcast_test, ColourTextureTransfersOntoTheLowLayout) {
    // A pattern of 4 x 4 texel blocks on the high plane.
    const int PW = 32;
    std::vector<uint8_t> Pattern(size_t(PW) * PW * 4, 255);
    for (int Y = 0; Y < PW; ++Y) {
        for (int X = 0; X < PW; ++X) {
            uint8_t* P = &Pattern[(size_t(Y) * PW + X) * 4];
            // The division comes first, so a whole block shares one colour. Texel (13, 6) is in
            // block (3, 1) and gets 90, 30, 0. Red and green together are different for every
            // block, so a flipped, shifted or untransposed lookup shows up as a mismatch.
            P[0] = uint8_t(X / 4 * 30);
            P[1] = uint8_t(Y / 4 * 30);
            P[2] = uint8_t((X / 4 + Y / 4) % 2 * 200);
        }
    }
    WriteTexture(Folder / "pattern.tga", PW, PW, Pattern);
    // A single black texel is enough: the output takes its size from the request, and black left
    // in the result would count as a mismatch in nearly every block.
    WriteTexture(Folder / "low_diffuse.tga", 1, 1, {0, 0, 0, 255});
    StdMat* HighPaint = MakeMaterial(S, "HighPaint", {{ID_DI, Folder / "pattern.tga"}});
    StdMat* LowPaint = MakeMaterial(S, "LowPaint", {{ID_DI, Folder / "low_diffuse.tga"}});
    auto Flat = [](float, float) { return 0.0f; };
    auto Up = [](float, float) { return Point3(0, 0, 1); };
    // The low layout is transposed: u runs along y and v along x.
    INode* Low =
        AddMeshNode(S, "Quad", MakeQuad(0.1f, {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}), LowPaint);
    INode* High = AddMeshNode(S, "Plane", MakeHeightField(6, Flat, Up), HighPaint);
    const int Size = 24;
    std::string Log = Cast({Low}, {High}, Request(TangentSpaceNormalMap, Size));
    EXPECT_NE(Log.find("Writing texture map \"" + Folder / "low_diffuse_KovaltCast.tga" + "\""),
              std::string::npos)
        << Log;
    EXPECT_EQ(Log.find("Writing normal map"), std::string::npos) << "no bump slot, no normal map";
    read_image Map = ReadImage(Folder / "low_diffuse_KovaltCast.tga");
    ASSERT_EQ(Map.Width, Size);
    int Mismatches = 0;
    for (int Y = 0; Y < Size; ++Y) {
        for (int X = 0; X < Size; ++X) {
            float WY = (X + 0.5f) / Size, WX = (Y + 0.5f) / Size; // transposed layout
            // Texel (5, 0) lies at x = 0.021, y = 0.229 and so maps to pattern texel (0, 24). A
            // block of 4 pattern texels spans 3 output texels, whose centres fall about 0.67, 2
            // and 3.33 texels into it. None is close to a block edge, which allows an exact
            // comparison.
            int PX = std::min(PW - 1, int(WX * PW)), PY = std::min(PW - 1, int((1 - WY) * PW));
            const uint8_t* Want = &Pattern[(size_t(PY) * PW + PX) * 4];
            // Compares red, green and blue only; alpha is left out.
            Mismatches += std::memcmp(Map.At(X, Y), Want, 3) != 0;
        }
    }
    EXPECT_EQ(Mismatches, 0);
}

TEST_F(downcast_test, MissesFillAndMirroring) {
    // A high plane under the right half of the quad only.
    auto Flat = [](float, float) { return 0.0f; };
    auto Up = [](float, float) { return Point3(0, 0, 1); };
    scene_mesh Half = MakeHeightField(4, Flat, Up);
    // Squeezes x from 0 .. 1 into 0.5 .. 1. The normals need no change because the plane is flat.
    for (Point3& P : Half.Positions) {
        P.x = 0.5f + 0.5f * P.x;
    }
    INode* Low = AddMeshNode(S, "Quad", MakeQuad(0.25f, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}),
                             LowMaterial("Flat", "flat"));
    INode* High = AddMeshNode(S, "Half", Half, nullptr);
    const std::string File = Folder / "flat_KovaltCast.tga";
    cast_request R = Request(ObjectSpaceNormalMap, 16);
    // Misses take the ray's normal (+z): the whole map is (0, 0, 1).
    Cast({Low}, {High}, R);
    read_image Map = ReadImage(File);
    ASSERT_EQ(Map.Width, 16);
    // Texel (2, 8) lies at x = 0.156, left of the high plane. A blue byte of 255 decodes to z = 1.
    EXPECT_EQ(Map.At(2, 8)[2], 255);
    // Misses not counted and no fill: the left half stays uncast (zero normal, mid grey).
    R.UseRayNormalForMisses = false;
    R.FillUncastPixels = false;
    Cast({Low}, {High}, R);
    Map = ReadImage(File);
    EXPECT_EQ(std::vector<uint8_t>(Map.At(2, 8), Map.At(2, 8) + 3),
              (std::vector<uint8_t>{128, 128, 128}));
    // Texel (12, 8) lies at x = 0.781, over the high plane, so it must still be cast.
    EXPECT_EQ(Map.At(12, 8)[2], 255);
    // With the fill, the cast half spreads over the uncast one.
    R.FillUncastPixels = true;
    Cast({Low}, {High}, R);
    Map = ReadImage(File);
    // Column 0 is the farthest from the cast half, which starts at column 8, so the fill has to
    // cross the whole gap.
    EXPECT_EQ(Map.At(0, 8)[2], 255);
    // Mirroring on the plane x = 0.5: the low triangles lie on both sides, the high plane on
    // the kept side; a plane keeping only x < 0.4 drops the high plane, so nothing is hit.
    R.FillUncastPixels = false;
    R.MirrorOn = true;
    R.MirrorNormal[0] = -1;
    // With the normal this gives -x + 0.4, which is positive only for x below 0.4. The high plane
    // starts at x = 0.5, where the value is already -0.1. Misses are still not counted from the
    // earlier step, so a missing hit shows as grey 128.
    R.MirrorDistance = 0.4f;
    std::string Log = Cast({Low}, {High}, R);
    EXPECT_NE(Log.find("Mirroring: planar, {-1.000000, 0.000000, 0.000000, 0.400000}"),
              std::string::npos)
        << Log;
    Map = ReadImage(File);
    EXPECT_EQ(Map.At(12, 8)[2], 128) << "the high plane lies wholly on the dropped side";
}

TEST_F(downcast_test, OneThreadAndManyThreadsWriteTheSameBytes) {
    INode* Low = AddMeshNode(S, "Coarse", MakeSphere(1, 8, 4), LowMaterial("Skin", "coarse"));
    INode* High = AddMeshNode(S, "Fine", MakeSphere(1.02f, 60, 30), nullptr);
    cast_request R = Request(TangentSpaceNormalMap, 64);
    // Several samples per texel make the cast draw random numbers, which is where the order of
    // work between threads could change the result.
    R.Supersampling = 4;
    std::string Files[2];
    uint32_t After[2];
    for (int Run = 0; Run < 2; ++Run) {
        // Both runs must start from the same state, or their samples would differ for reasons
        // unrelated to threads.
        SetCastGeneratorState(12345);
        R.ThreadCount = Run == 0 ? 1 : 7;
        Cast({Low}, {High}, R);
        std::ifstream In(Folder / "coarse_KovaltCast.tga", std::ios::binary);
        std::stringstream Bytes;
        Bytes << In.rdbuf();
        // The second run overwrites the file, so its bytes are kept in memory for the comparison.
        Files[Run] = Bytes.str();
        After[Run] = GetCastGeneratorState();
    }
    // An 18 byte TGA header and 3 bytes for each of 64 * 64 texels, 12306 in all: the normal map
    // is uncompressed and has no alpha.
    EXPECT_EQ(Files[0].size(), size_t(18 + 64 * 64 * 3));
    // Comparing inside EXPECT_TRUE keeps the binary contents out of a failure message.
    EXPECT_TRUE(Files[0] == Files[1]);
    // The number of draws must not depend on the thread count either, or the next cast would start
    // from a different state.
    EXPECT_EQ(After[0], After[1]);
    EXPECT_NE(After[0], 12345u) << "supersampling draws from the shared generator";
}

TEST_F(downcast_test, MessagesFileNamesAndOverwriteQuery) {
    INode* Low = AddMeshNode(S, "Quad", MakeQuad(0.25f, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}),
                             LowMaterial("Flat", "flat"));
    INode* Bare =
        AddMeshNode(S, "Bare", MakeQuad(0.5f, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}), nullptr);
    INode* High = AddMeshNode(S, "Plane", MakeQuad(0, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}), nullptr);
    // Built by hand rather than with Request, because the checks below cover the default settings
    // and the overwrite query needs Overwrite left unset.
    cast_request R;
    R.Width = R.Height = 8;
    std::string Log = Cast({Low, Bare}, {High}, R);
    EXPECT_NE(Log.find("Parameters:\r\n  Debugging: (disabled)\r\n"), std::string::npos) << Log;
    EXPECT_NE(Log.find("  Bump format: Tangent-space Normal Map\r\n"), std::string::npos);
    EXPECT_NE(Log.find("  Floor: none\r\n  Ceiling: none\r\n"), std::string::npos);
    EXPECT_NE(Log.find("Warning: Low-res mesh \"Bare\" has no material assigned"),
              std::string::npos);
    // The texture name comes from MakeMaterial, which joins the material name and the slot number.
    EXPECT_NE(Log.find("Texture \"Flat map 8\" set to cast to \"" + Folder / "flat_KovaltCast.tga" +
                       "\""),
              std::string::npos);
    EXPECT_NE(Log.find("Writing normal map"), std::string::npos);
    EXPECT_NE(Log.find("Casting complete"), std::string::npos);
    EXPECT_NE(Log.find("Cast rays"), std::string::npos) << "the profiling list";
    // The file exists now: without overwrite the headless query answers no.
    Log = Cast({Low}, {High}, R);
    EXPECT_NE(Log.find("Skipping normal map \"" + Folder / "flat_KovaltCast.tga" + "\""),
              std::string::npos)
        << Log;
}

// A view whose user presses Cancel at the first refresh after the meshes are read.
int RefreshesBeforeCancel = 0;
void CancelSoon(kovalt_progress_window* Window) {
    // Fires once, on the call that brings the counter to zero. Starting from 8, the eighth refresh
    // cancels, and later calls go below zero and do nothing.
    if (--RefreshesBeforeCancel == 0) {
        CancelProgress(Window);
    }
}
const kovalt_progress_view CancellingView = {&CancelSoon, nullptr, nullptr, nullptr};

TEST_F(downcast_test, CancelStopsTheCastAndWritesNothingMore) {
    INode* Low = AddMeshNode(S, "Quad", MakeQuad(0.25f, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}),
                             LowMaterial("Flat", "flat"));
    INode* High = AddMeshNode(S, "Plane", MakeQuad(0, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}), nullptr);
    SetProgressView(&CancellingView);
    // Tied to how often the caster refreshes before it reaches the materials. If that count
    // changes, this number has to follow; the first check below shows that the low material was
    // still reached.
    RefreshesBeforeCancel = 8; // after the meshes are read
    std::string Log = Cast({Low}, {High}, Request(TangentSpaceNormalMap, 8));
    EXPECT_NE(Log.find("Process low-res mesh \"Quad\" materials"), std::string::npos) << Log;
    EXPECT_FALSE(std::filesystem::exists(Folder / "flat_KovaltCast.tga"));
    EXPECT_EQ(Log.find("Writing normal map"), std::string::npos) << Log;
    // The closing message appears after a cancelled cast as well, so it does not tell whether the
    // cast ran to its end.
    EXPECT_NE(Log.find("Casting complete"), std::string::npos);
}

TEST_F(downcast_test, MaterialFilterLeavesOtherMaterialsUncast) {
    INode* Low = AddMeshNode(S, "Quad", MakeQuad(0.25f, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}),
                             LowMaterial("Flat", "flat"));
    INode* High = AddMeshNode(S, "Plane", MakeQuad(0, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}), nullptr);
    cast_request R = Request(TangentSpaceNormalMap, 8);
    // No material in the scene has this name, so the filter leaves nothing to cast.
    R.MaterialNames = {"Other"};
    std::string Log = Cast({Low}, {High}, R);
    EXPECT_NE(Log.find("(material \"Flat\" ignored by material filter)"), std::string::npos) << Log;
    EXPECT_NE(Log.find("Material \"Flat\" has no castable textures - skipping"), std::string::npos);
    // Has to be checked before the second cast, which creates this very file.
    EXPECT_FALSE(std::filesystem::exists(Folder / "flat_KovaltCast.tga"));
    R.MaterialNames = {"FLAT"}; // names compare in any letter case
    Log = Cast({Low}, {High}, R);
    EXPECT_TRUE(std::filesystem::exists(Folder / "flat_KovaltCast.tga")) << Log;
}

TEST_F(downcast_test, TextureCoordinatesWrapOrClampWithAWarning) {
    // Two corners have u = 1.25, outside the 0 .. 1 range, while v stays inside it.
    INode* Low = AddMeshNode(S, "Quad", MakeQuad(0.25f, {{{0, 1}, {1.25f, 1}, {1.25f, 0}, {0, 0}}}),
                             LowMaterial("Flat", "flat"));
    INode* High = AddMeshNode(S, "Plane", MakeQuad(0, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}), nullptr);
    cast_request R = Request(TangentSpaceNormalMap, 8);
    std::string Log = Cast({Low}, {High}, R);
    EXPECT_NE(Log.find("has invalid U coordinate (1.250000) - clamped to 1"), std::string::npos)
        << Log;
    R.WrapToTexture = true;
    Log = Cast({Low}, {High}, R);
    // With wrapping on, the same coordinates are accepted and no clamp is reported.
    EXPECT_EQ(Log.find("clamped"), std::string::npos) << Log;
}

TEST_F(downcast_test, SeventeenthChannelIsDroppedWithTheSlotWarning) {
    INode* Low = AddMeshNode(S, "Quad", MakeQuad(0.25f, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}),
                             LowMaterial("Flat", "flat"));
    INode* High = AddMeshNode(S, "Plane", MakeQuad(0, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}), nullptr);
    cast_request R = Request(TangentSpaceNormalMap, 4);
    R.ForceChannels = true;
    R.WriteToFile = Folder / "everything.tga";
    // The names run from channel0 to channel16. The first 16 take the available slots, so
    // channel16 is the one reported below, and the file is still written.
    for (int C = 0; C < 17; ++C) {
        R.ChannelNames.push_back("channel" + std::to_string(C));
    }
    std::string Log = Cast({Low}, {High}, R);
    EXPECT_NE(Log.find("Out of texture slots for castable texture channel \"channel16\""),
              std::string::npos)
        << Log;
    EXPECT_EQ(Log.find("\"channel15\"\r\nOut of"), std::string::npos);
    EXPECT_NE(Log.find("Writing texture map \"" + Folder / "everything.tga" + "\""),
              std::string::npos);
}

} // namespace
