// KovaltCast and KovaltProxMap: their keys, mirror sign rules and errors, called directly and
// through the scene host's script and command lines.

#include "host/scene/scene_document.h"
#include "host/sdk/maxscript.h"
#include "kovalt_max7/export/kovalt_vertex_proximity.h"
#include "kovalt_max7/export/max/kovalt_max_scripting.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"
#include "tests/kovalt_max7/casting/casting_scene.h"
#include "tests/kovalt_max7/casting/casting_test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

using namespace kovalt;
using namespace casting_test;

namespace {

// Every line the progress windows of the commands log.
std::string ProgressLines;
// Adds a line end after each line, so a test can search for several consecutive lines as one
// string, as the channel check does.
void KeepLine(kovalt_progress_window*, const char* Line) {
    ProgressLines += Line;
    ProgressLines += "\n";
}
const kovalt_progress_view CaptureView = {nullptr, &KeepLine, nullptr, nullptr};

// Registers itself as the listener's output for as long as it lives. The destructor resets the
// output to null and does not restore an earlier one, so two of these must not overlap.
class listener_capture : public CharStream {
public:
    listener_capture() { SetListenerOutput(this); }
    ~listener_capture() override { SetListenerOutput(nullptr); }
    void puts(const char* Text) override { Text_ += Text; }
    std::string Text_;
};

// Returns the message of a script exception, or an empty string if none was thrown, so a missing
// error shows up as a failed comparison. Other exception types pass through.
template <typename Call> std::string Raised(Call&& Body) {
    try {
        Body();
    } catch (const MAXScriptException& Error) {
        return Error.Message();
    }
    return "";
}

// Each test gets a low quad at height 0.25 above a flat grid at height 0, with log lines captured
// through the progress view. The commands are called as the script engine would call them, with an
// array of values.
class cast_commands_test : public kovalt_test::leak_checked_test {
protected:
    void SetUp() override {
        leak_checked_test::SetUp();
        S.MakeCurrent();
        ProgressLines.clear();
        SetProgressView(&CaptureView);
        auto Flat = [](float, float) { return 0.0f; };
        auto Up = [](float, float) { return Point3(0, 0, 1); };
        // The bump map's path decides where casts are written: low.tga leads to low_KovaltCast.tga
        // in the same folder, which the last test looks for.
        Low = AddMeshNode(S, "Low", MakeQuad(0.25f, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}),
                          MakeMaterial(S, "LowSkin", {{ID_BU, Folder / "low.tga"}}));
        High = AddMeshNode(S, "High", MakeHeightField(6, Flat, Up), nullptr);
    }
    void TearDown() override {
        // Collects the script values the test created before the base class finishes its own
        // tear-down. The view is removed here too, so later progress output no longer reaches
        // KeepLine.
        CollectValues();
        SetProgressView(nullptr);
        leak_checked_test::TearDown();
    }
    // The vector is taken by value because the commands expect a writable array; it lives until
    // the command returns.
    Value* Call(Value* (*Command)(Value**, int), std::vector<Value*> Arguments) {
        return Command(Arguments.data(), int(Arguments.size()));
    }
    Value* K(const char* Name) { return Name_intern(Name); }
    Value* Node(INode* N) { return MAXNode_intern(N); }

    Scene S;
    scratch_folder Folder;
    INode* Low = nullptr;
    INode* High = nullptr;
};

// Separates positional arguments from the pairs of key and value that follow. Both commands refuse
// a call without it, as the first error checks show.
Value* const Keyed = &keyarg_marker_value;

TEST_F(cast_commands_test, CastErrors) {
    listener_capture Listener;
    EXPECT_EQ(Raised([&] { Call(KovaltCast_cf, {Node(Low)}); }),
              "Runtime error: KovaltCast accepts only keyed arguments (arguments of the form "
              "<type>:<object>).");
    EXPECT_EQ(Raised([&] {
                  Call(KovaltCast_cf, {Keyed, K("fromMesh"), Node(High)});
              }),
              "Runtime error: KovaltCast requires at least one lowres mesh");
    EXPECT_NE(Raised([&] {
                  Call(KovaltCast_cf, {Keyed, K("t"), Node(Low), K("zz"), Float_intern(1)});
              }).find("Unrecognized option"),
              std::string::npos);
    // The exception says only that an option is unknown; the option's name goes to the listener,
    // so both places are checked.
    EXPECT_NE(Listener.Text_.find("Unrecognized option \"zz\"\n"), std::string::npos);
    // The expected position is 15, the length of "Runtime error: ", so the text must follow the
    // prefix directly. A missing text gives npos and fails too.
    EXPECT_EQ(Raised([&] {
                  Call(KovaltCast_cf, {Keyed, K("t"), Node(Low), K("of"), String_intern("wavy")});
              }).find("Unrecognized bump output format"),
              std::string("Runtime error: ").size());
}

// Keys take effect in the order given, and short and long names are mixed on purpose. The settings
// are checked through the log lines, not through the image.
TEST_F(cast_commands_test, MirrorSignRulesAndKeysReachTheCaster) {
    // mirrorReverse before mirrorX 2.0: normal (-1, 0, 0), distance -2.
    EXPECT_EQ(Call(KovaltCast_cf, {Keyed,
                                   K("t"),
                                   Node(Low),
                                   K("f"),
                                   Node(High),
                                   K("mr"),
                                   &true_value,
                                   K("mirrorX"),
                                   Float_intern(2),
                                   K("u"),
                                   Integer_intern(4),
                                   K("v"),
                                   Integer_intern(4),
                                   K("of"),
                                   Name_intern("object"),
                                   K("ch"),
                                   String_intern("one"),
                                   K("CH"),
                                   String_intern("two"),
                                   K("fd"),
                                   Float_intern(-0.5f)}),
              &true_value);
    EXPECT_NE(ProgressLines.find("Mirroring: planar, {-1.000000, 0.000000, 0.000000, -2.000000}"),
              std::string::npos)
        << ProgressLines;
    EXPECT_NE(ProgressLines.find("Bump format: Object-space Normal Map"), std::string::npos);
    // Repeating the channel key adds an entry instead of replacing the first, and the upper-case
    // spelling counts as the same key.
    EXPECT_NE(ProgressLines.find("Channel restrictions:\n    0: \"one\"\n    1: \"two\"\n"),
              std::string::npos);
    EXPECT_NE(ProgressLines.find("Floor: -0.500000"), std::string::npos);
    EXPECT_NE(ProgressLines.find("Default output width: 4"), std::string::npos);
    // mirrorReverse after it: the normal turns, the distance stays.
    ProgressLines.clear();
    // The log was cleared just before, as a line left from the first cast would otherwise satisfy
    // the mirror check below.
    Call(KovaltCast_cf, {Keyed, K("t"), Node(Low), K("mx"), Float_intern(2), K("mirrorReverse"),
                         &true_value, K("u"), Integer_intern(4), K("v"), Integer_intern(4)});
    // Both orders end in the same four numbers. A reversal given first is applied when mirrorX
    // sets the plane, and one given later flips the normal only, leaving -2 as it was.
    EXPECT_NE(ProgressLines.find("Mirroring: planar, {-1.000000, 0.000000, 0.000000, -2.000000}"),
              std::string::npos)
        << ProgressLines;
    EXPECT_NE(ProgressLines.find("Casting complete"), std::string::npos);
}

TEST_F(cast_commands_test, ProxMapReturnsIndexWeightPairsAndItsErrors) {
    Value* Result = Call(KovaltProxMap_cf, {Keyed, K("f"), Node(High), K("t"), Node(Low), K("c"),
                                            Integer_intern(2), K("max"), Float_intern(2)});
    ASSERT_TRUE(Result->is_array());
    const Array& Pairs = *static_cast<Array*>(Result);
    // The result is one flat array: 4 vertices of the quad, 2 closest grid vertices for each, and
    // an index and a weight for each of those, 16 values in all.
    ASSERT_EQ(Pairs.size(), 4 * 2 * 2);
    // The quad's corner (0, 0, 0.25) is nearest to the grid's corner vertex 0.
    EXPECT_EQ(Pairs[0]->to_float(), 0);
    // The nearer of two neighbours must get more than half of the weight. The index before it is
    // zero-based, unlike script arrays.
    EXPECT_GT(Pairs[1]->to_float(), 0.5f);
    // Asking for 17 neighbours is refused with this message, whatever the size of the meshes; the
    // command-line run at the end expects the same.
    EXPECT_EQ(Raised([&] {
                  Call(KovaltProxMap_cf, {Keyed, K("f"), Node(High), K("t"), Node(Low),
                                          K("closestCount"), Integer_intern(17)});
              }),
              "Runtime error: Out of memory for results.");
    EXPECT_EQ(Raised([&] {
                  Call(KovaltProxMap_cf, {Keyed, K("f"), Node(High)});
              }),
              "Runtime error: You must specify exactly one 'from' mesh and one 'to' mesh.");
    EXPECT_EQ(Raised([&] { Call(KovaltProxMap_cf, {Node(High)}); }),
              "Runtime error: KovaltProxMap accepts only keyed arguments (arguments of the form "
              "<type>:<object>).");
    // Created only now, so that it holds nothing but the line of the next call and can be compared
    // exactly.
    listener_capture Listener;
    EXPECT_NE(Raised([&] {
                  Call(KovaltProxMap_cf, {Keyed, K("near"), Node(High)});
              }).find("Unrecognized option"),
              std::string::npos);
    EXPECT_EQ(Listener.Text_, "Unrecognized option \"near\"\n");
}

// ---- Through the scene host --------------------------------------------------------------

command_run Scenehost(const std::string& Arguments) {
    // Runs the scenehost program of this build. The arguments form a single string, so callers put
    // quotes around paths themselves.
    return RunCommand(std::string(KOVALT_BINARY_DIR) + "/bin/scenehost " + Arguments);
}

TEST_F(cast_commands_test, ScriptAndCommandLinesRunTheSameCommands) {
    const std::string Document = Folder / "cast.scene.json";
    std::string Error;
    // The scene host is a separate process and cannot see the scene in memory, so the scene has to
    // be on disk before the first run.
    ASSERT_TRUE(SaveSceneDocument(S, Document, &Error)) << Error;
    const std::string Map = Folder / "low_KovaltCast.tga";
    // A script.
    std::ofstream(Folder / "cast.ms") << "KovaltCast toMesh:$Low fromMesh:$High u:8 v:8 "
                                         "autoClose:true\n";
    // The script is complete at this point, because the temporary stream that wrote it closed at
    // the end of its statement.
    command_run Run = Scenehost("script '" + Document + "' '" + Folder / "cast.ms" + "'");
    EXPECT_EQ(Run.Code, 0) << Run.Out << Run.Err;
    EXPECT_EQ(ReadImage(Map).Width, 8);
    // The command line, short and long keys.
    Run = Scenehost("cast '" + Document +
                    "' --to Low --from High --u=16 --vPixels=16 --ovw=true "
                    "--of=object --ext=bmp");
    EXPECT_EQ(Run.Code, 0) << Run.Out << Run.Err;
    // The other extension gives a second output beside the .tga of the script run, so the image
    // read here cannot be a leftover.
    read_image Written = ReadImage(Folder / "low_KovaltCast.bmp");
    ASSERT_EQ(Written.Width, 16);
    // Pixel (8, 8) lies at the middle of the 16 x 16 map. The grid is flat, so its object-space
    // normal must point straight up, with one degree left for rounding to bytes.
    EXPECT_LT(AngleDegrees(Written.Normal(8, 8), Point3(0, 0, 1)), 1.0f);
    Run = Scenehost("cast '" + Document + "' --to Low --from High --bogus=1");
    // An error raised by the command exits with 1, while a node name that is not in the scene
    // exits with 2.
    EXPECT_EQ(Run.Code, 1);
    EXPECT_NE(Run.Err.find("Unrecognized option"), std::string::npos) << Run.Err;
    EXPECT_NE(Run.Err.find("docs/casting.html"), std::string::npos) << "the help page's path";
    Run = Scenehost("cast '" + Document + "' --to Nobody");
    EXPECT_EQ(Run.Code, 2);
    // The proximity map as JSON equals the search itself.
    Run = Scenehost("proxmap '" + Document + "' --from High --to Low --closest 3 --max 0.6 --json");
    ASSERT_EQ(Run.Code, 0) << Run.Err;
    nlohmann::json Json = nlohmann::json::parse(Run.Out);
    // Rebuilds the same grid as High, so the direct search below works on the positions that the
    // program read from the document.
    const scene_mesh Grid = MakeHeightField(
        6, [](float, float) { return 0.0f; }, [](float, float) { return Point3(0, 0, 1); });
    std::vector<float> From, To;
    for (const Point3& P : Grid.Positions) {
        From.insert(From.end(), {P.x, P.y, P.z});
    }
    // The quad is made without texture coordinates, since the search uses positions only.
    for (const Point3& P : MakeQuad(0.25f, {}).Positions) {
        To.insert(To.end(), {P.x, P.y, P.z});
    }
    std::vector<int32_t> Indices(12);
    std::vector<float> Weights(12);
    // The distance 0.6 and the count 3 repeat --max and --closest from the command line; change
    // them together. The result arrays need 4 * 3 = 12 places.
    ASSERT_TRUE(FindClosestVertexPositions(int32_t(From.size() / 3), From.data(), 4, To.data(),
                                           0.001f, 0.6f, 3, Indices.data(), Weights.data()));
    ASSERT_EQ(Json["vertices"].size(), 4u);
    for (int V = 0; V < 4; ++V) {
        for (int K = 0; K < 3; ++K) {
            // The search returns one flat list, three entries per vertex, so vertex 2 and
            // neighbour 1 are at 2 * 3 + 1 = 7. The loop's K hides the fixture's method of that
            // name.
            EXPECT_EQ(Json["vertices"][V][K]["index"], Indices[size_t(V * 3 + K)]);
            EXPECT_FLOAT_EQ(Json["vertices"][V][K]["weight"].get<float>(),
                            Weights[size_t(V * 3 + K)]);
        }
    }
    Run = Scenehost("proxmap '" + Document + "' --from High --to Low --closest 17");
    EXPECT_EQ(Run.Code, 1);
    // The message that a direct call raises as an exception arrives here on standard error, with
    // exit code 1.
    EXPECT_NE(Run.Err.find("Out of memory for results."), std::string::npos) << Run.Err;
}

} // namespace
