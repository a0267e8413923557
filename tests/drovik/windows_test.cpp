// The export's windows open only while its prompts are shown and a windowed host installed
// them; otherwise the dialog, the progress and the boxes keep their terminal forms.
#include "drovik/Drov_MessageBox.h"
#include "drovik/Drov_OptionsDialog.h"
#include "drovik/Drov_Progress.h"
#include "drovik/Drov_Prompts.h"

#include "host/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct InstalledWindows {
    InstalledWindows() {
        Drov_SetOptionsWindow([this](Drov_OptionsDialog& dialog) {
            ++dialogs;
            dialog.SetChecked(1010, false); // the user unticks "Placeables (rigid)"
            return 1;
        });
        Drov_SetBoxWindow([this](const std::string& caption, const std::string& text) {
            boxes.push_back(caption + "|" + text);
        });
        Drov_ProgressDialog::SetWindowOpener([this] {
            auto window = std::make_shared<int>(0);
            openWindows.push_back(window);
            return [window](int, const std::string&) { ++*window; };
        });
    }
    ~InstalledWindows() {
        Drov_SetOptionsWindow({});
        Drov_SetBoxWindow({});
        Drov_ProgressDialog::SetWindowOpener({});
    }
    int dialogs = 0;
    std::vector<std::string> boxes;
    std::vector<std::weak_ptr<int>> openWindows;
};

TEST(DrovikWindows, OpenOnlyWhilePromptsAreShown) {
    Scene scene;
    Interface& ip = scene.GetInterface();
    ip.SetExportOption("log", FALSE);
    ip.SetExportOption("cancel", TRUE);
    InstalledWindows windows;
    {
        Drov_PromptScope suppressed(false);
        Drov_OptionsDialog dialog(false);
        // The run options stand for the user, Cancel included.
        EXPECT_EQ(Drov_RunOptionsDialog(dialog, &ip), 0);
        EXPECT_FALSE(dialog.ReadBack().log);
        EXPECT_TRUE(dialog.ReadBack().rigid);
        testing::internal::CaptureStderr();
        Drov_ErrorBox("to the terminal");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Drovik Error: to the terminal\n");
        testing::internal::CaptureStderr();
        Drov_ProgressDialog progress(&ip);
        progress.SetStage("Enumerating scene");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Enumerating scene\n");
    }
    EXPECT_EQ(windows.dialogs, 0);
    EXPECT_TRUE(windows.openWindows.empty());

    Drov_PromptScope shown(true);
    Drov_OptionsDialog dialog(true);
    // The window decides; the run options only set the boxes it opens with.
    EXPECT_EQ(Drov_RunOptionsDialog(dialog, &ip), 1);
    Drov_ExportOptions options = dialog.ReadBack();
    EXPECT_TRUE(options.selected);
    EXPECT_FALSE(options.rigid);
    EXPECT_FALSE(options.log);
    EXPECT_TRUE(options.skins);
    Drov_WarningBox("in a window");
    EXPECT_EQ(windows.boxes, std::vector<std::string>{"Drovik Warning|in a window"});
    {
        Drov_ProgressDialog progress(&ip);
        progress.SetStage("Writing MDB");
        ASSERT_EQ(windows.openWindows.size(), 1u);
        EXPECT_EQ(*windows.openWindows[0].lock(), 1);
    }
    EXPECT_TRUE(windows.openWindows[0].expired()); // the window closes with the progress
}

// Each box reads back into its own option: a box cleared alone clears only that option.
TEST(DrovikOptionsDialog, EachBoxSetsItsOwnOption) {
    struct Case {
        int box;
        const char* text;
        bool Drov_ExportOptions::*option;
    };
    const Case cases[] = {
        {1008, "Characters (skins)", &Drov_ExportOptions::skins},
        {1010, "Placeables (rigid)", &Drov_ExportOptions::rigid},
        {1013, "Attachments (hook)", &Drov_ExportOptions::hooks},
        {1003, "Collisions (both types)", &Drov_ExportOptions::collisions},
        {1050, "Helms (dummy obj)", &Drov_ExportOptions::helms},
        {1051, "Hair (dummy obj)", &Drov_ExportOptions::hair},
        {1004, "Output LOG file", &Drov_ExportOptions::log},
    };
    for (const Case& c : cases) {
        auto control = std::find_if(Drov_OptionsDialog::Controls().begin(),
                                    Drov_OptionsDialog::Controls().end(),
                                    [&](const Drov_Control& k) { return k.id == c.box; });
        ASSERT_NE(control, Drov_OptionsDialog::Controls().end()) << c.text;
        EXPECT_STREQ(control->text, c.text);
        Drov_OptionsDialog dialog(false);
        dialog.SetChecked(c.box, false);
        Drov_ExportOptions options = dialog.ReadBack();
        for (const Case& other : cases)
            EXPECT_EQ(options.*other.option, other.box != c.box) << c.text << " / " << other.text;
        EXPECT_FALSE(options.selected);
    }
    EXPECT_TRUE(Drov_OptionsDialog(true).ReadBack().selected);
}

// The names, labels and defaults the host lists (scenehost settings --reference) are the
// dialog's own: each box's text, and the state it opens with when the export is not asked for
// the selection.
TEST(DrovikOptionsDialog, ListedOptionsAreTheBoxesAsTheDialogOpens) {
    std::vector<std::string> names = Drov_OptionsDialog::OptionNames();
    std::vector<std::string> labels = Drov_OptionsDialog::OptionLabels();
    std::vector<std::string> defaults = Drov_OptionsDialog::OptionDefaults();
    ASSERT_EQ(labels.size(), names.size());
    ASSERT_EQ(defaults.size(), names.size());
    EXPECT_EQ(names.back(), "cancel");
    Drov_OptionsDialog dialog(false);
    std::size_t listed = 0;
    for (const Drov_Control& control : Drov_OptionsDialog::Controls()) {
        if (!control.option)
            continue;
        ASSERT_LT(listed, names.size());
        EXPECT_EQ(names[listed], control.option);
        EXPECT_EQ(labels[listed], control.text);
        EXPECT_EQ(defaults[listed].rfind(dialog.IsChecked(control.id) ? "on" : "off", 0), 0u)
            << control.option << ": " << defaults[listed];
        ++listed;
    }
    EXPECT_EQ(listed + 1, names.size());
}

} // namespace
