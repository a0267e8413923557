/*
 * Runs short scripts in process against a small scene and checks what native functions received,
 * what was printed and how errors are worded. Scripts go through Fixture::Run to RunScript, which
 * calls the functions wrapped in the Primitive objects; printed text collects in the fixture's
 * CapturedOutput. Describe_cf leaves its arguments in the shared lastCall string, which outlives a
 * fixture and is cleared at the start of each Describe call.
 */
#include "host/scene/script_runner.h"
#include "host/sdk/max.h"
#include "host/sdk/maxscript.h"

#include <gtest/gtest.h>

#include <string>

namespace {
struct CapturedOutput : CharStream {
    std::string text;
    void puts(const char* t) override { text += t; }
};

// Records how it was called: positional values, then key=value pairs.
std::string lastCall;

// For describe 1 key:3 the arguments are 1, the marker, key, 3: count is 4 and marker is 1, so
// pairs start at index 2. The bound i + 1 < count keeps a pair from reading past the end.
Value* Describe_cf(Value** args, int count) {
    lastCall.clear();
    int marker = KeyargMarkerIndex(args, count);
    for (int i = 0; i < marker; ++i)
        lastCall += args[i]->Print() + " ";
    for (int i = marker + 1; i + 1 < count; i += 2)
        lastCall += std::string(args[i]->to_string()) + "=" + args[i + 1]->Print() + " ";
    Array* a = new_Array();
    a->append(Integer_intern(count));
    return a;
}

Value* NeedsOne_cf(Value** args, int count) {
    // The count is checked first, since there is no args[0] to read when the function is called
    // without arguments.
    if (count != 1)
        throw ArgCountError("NeedsOne", 1, count);
    if (!args[0]->is_string())
        throw RuntimeError("Argument must be a string (the name of the file to export)");
    return &true_value;
}

Value* Rename_cf(Value** args, int count) {
    if (count != 2)
        throw ArgCountError("HostRename", 2, count);
    INode* node = args[0]->to_node(); // raises a conversion error for other values
    node->SetName(args[1]->to_string());
    return &true_value;
}

// Script names match without regard to case, so describe in a script reaches Describe.
Primitive describe("Describe", Describe_cf);
Primitive needsOne("NeedsOne", NeedsOne_cf);
Primitive rename("HostRename", Rename_cf);

struct Fixture {
    Scene scene;
    CapturedOutput out;
    Fixture() {
        scene.MakeCurrent();
        INode* n = scene.CreateNode("Bip01 Head");
        scene.CreateNode("box01");
        auto* m = scene.Create<StdMat>("Skin");
        n->SetMtl(m);
        scene.materials.Add(m);
        SetListenerOutput(&out);
    }
    // This body runs before the members are destroyed, so the listener is detached while out still
    // exists.
    ~Fixture() { SetListenerOutput(nullptr); }
    bool Run(const std::string& text, std::string* error = nullptr) {
        std::string e;
        bool ok = RunScript(scene, text, "test.ms", &e);
        if (error)
            *error = e;
        return ok;
    }
};
} // namespace

TEST(Script, CallsPassPositionalThenKeyedArguments) {
    Fixture f;
    // on and off print as true and false, "skin" finds Skin, and the key Other keeps its case. The
    // doubled backslash reaches the script as its own newline escape.
    ASSERT_TRUE(f.Run("describe 1 2.5 \"two\\nlines\" #sym on $box01 $'Bip01 Head' "
                      "sceneMaterials[\"skin\"] #(1, off) key:3 Other:undefined -- comment"));
    EXPECT_EQ(lastCall, "1 2.5 \"two\\nlines\" #sym true $box01 $Bip01 Head Skin:Material "
                        "#(1, false) key=3 Other=undefined ");
    // Describe() passes no arguments, so its count array prints as #(0). An unknown $name yields
    // undefined instead of an error, and sceneMaterials counts from 1.
    ASSERT_TRUE(f.Run("print (Describe())\nprint $nobody\nprint sceneMaterials[1]"));
    EXPECT_EQ(lastCall, "");
    EXPECT_EQ(f.out.text, "#(0)\nundefined\nSkin:Material\n");
}

TEST(Script, ErrorsStopTheScriptWithTheLineNamed) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"NeedsOne \"a\"\n\nNeedsOne 1 2",
         "test.ms:3: Argument count error: NeedsOne wanted 1, got 2"},
        {"NeedsOne 5",
         "test.ms:1: Runtime error: Argument must be a string (the name of the file to export)"},
        {"HostRename 5 \"x\"", "test.ms:1: Unable to convert: Integer to type: MAXNode"},
        {"NoSuchThing 1", "test.ms:1: Runtime error: No such variable or function: #NoSuchThing"},
        {"describe \"open", "test.ms:1: Syntax error: unterminated string"},
        {"describe key:1 2", "test.ms:1: Syntax error: positional argument after keyed arguments"},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::string error;
        EXPECT_FALSE(f.Run(c.script, &error)) << c.script;
        EXPECT_EQ(error, c.error);
        EXPECT_NE(f.out.text.find("-- "), std::string::npos);
    }
    // Lines before the failing one have run.
    Fixture f;
    // NeedsOne() fails with a count of 0, yet the rename stays: a failed script is not rolled
    // back.
    EXPECT_FALSE(f.Run("HostRename $box01 \"crate\"\nNeedsOne()"));
    EXPECT_NE(f.scene.FindNode("crate"), nullptr);
}
