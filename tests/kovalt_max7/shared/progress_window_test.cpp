// The progress window's state, arithmetic and log capture, and the headless message boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/shared/kovalt_progress_window.h"
#include "kovalt_max7/shared/kovalt_window_utils.h"

using namespace kovalt;

namespace {

// A view that records what it was asked to show; its wait plays a user pressing "Close".
struct recording_view {
    // The view's entries are plain functions with no object behind them, so the records are static
    // and carry over from one test to the next until SetUp clears them.
    static inline std::vector<std::string> Lines;
    static inline int Refreshes = 0;
    static inline int Waits = 0;
    static void Refresh(kovalt_progress_window*) { ++Refreshes; }
    static void Append(kovalt_progress_window*, const char* Line) { Lines.push_back(Line); }
    static void Wait(kovalt_progress_window* Window) {
        ++Waits;
        // Cancelling here instead of blocking lets WaitForProgressClose return, and leaves
        // Cancelled set for the test to check.
        CancelProgress(Window);
    }
    static constexpr kovalt_progress_view View = {Refresh, Append, Wait, nullptr};
};

class ProgressWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        recording_view::Lines.clear();
        recording_view::Refreshes = 0;
        recording_view::Waits = 0;
        SetProgressView(&recording_view::View);
    }
    // The view is set for the whole process, so it is taken back before tests outside this fixture
    // run.
    void TearDown() override { SetProgressView(nullptr); }
};

TEST_F(ProgressWindowTest, PositionIsLimitedToTheStepCountWhenDrawn) {
    kovalt_progress_window* Window = CreateProgressWindow(nullptr, true);
    ASSERT_NE(Window, nullptr);
    SetProgressPosition(Window, 3);
    EXPECT_EQ(ProgressPercent(ProgressFraction(Window)), 0); // StepCount 0: empty bar
    EXPECT_EQ(Window->Position, 0);

    SetProgressStepCount(Window, 5);
    // Seven steps against a count of 5 are held at 5, and 5 / 5 is exactly 1.0, so the doubles can
    // be compared with EXPECT_EQ.
    AdvanceProgress(Window, 7);
    double Fraction = ProgressFraction(Window);
    EXPECT_EQ(Fraction, 1.0);
    EXPECT_EQ(ProgressPercent(Fraction), 100);
    EXPECT_EQ(GetProgressPosition(Window), 5);
    // Half of 101 is 50.5, which goes up to 51.
    EXPECT_EQ(ProgressFilledWidth(0.5, 101), 51);

    // A new step count also restarts the position: one step then gives 1 / 3, or 33 percent. Had
    // the old 5 been kept, it would be limited to 3 and show 100.
    SetProgressStepCount(Window, 3);
    AdvanceProgressStep(Window, "quiet");
    EXPECT_EQ(ProgressPercent(ProgressFraction(Window)), 33);
    EXPECT_STREQ(Window->Step, "quiet");
    DestroyProgressWindow(Window);
}

TEST_F(ProgressWindowTest, StagesStepsAndLogMessagesReachTheLogBox) {
    // Saved before the window exists, because the window puts its own log callback in place while
    // it lives.
    kovalt_log_callback Before = GetLogCallback();
    kovalt_progress_window* Window = CreateProgressWindow(nullptr, true);
    BeginProgressStage(Window, "Meshes");
    BeginProgressStep(Window, nullptr);
    // Log is not given the window, so this line can reach the log box only through the callback.
    Log(LogLevelWarning, LogCategoryMesh, "%s has %d loose vertices", "Box01", 3);
    ProgressPrint(Window, "%d of %d", 1, 2);
    EXPECT_EQ(Window->LogBox,
              "Meshes\r\n    (unnamed)\r\nBox01 has 3 loose vertices\r\n1 of 2\r\n");
    EXPECT_EQ(recording_view::Lines.size(), 4u);
    // One stage, one step and two messages leave the position at 1, so messages do not move the
    // bar.
    EXPECT_EQ(Window->Position, 1);
    DestroyProgressWindow(Window);
    // Function and user data must both be restored, or a later Log call could reach a destroyed
    // window.
    EXPECT_EQ(GetLogCallback().Function, Before.Function);
    EXPECT_EQ(GetLogCallback().UserData, Before.UserData);
}

TEST_F(ProgressWindowTest, CancelAndCloseWhenComplete) {
    kovalt_progress_window* Window = CreateProgressWindow(nullptr, true);
    EXPECT_TRUE(ProgressShouldContinue(Window));
    CancelProgress(Window);
    EXPECT_FALSE(ProgressShouldContinue(Window));
    // This window was created with true and is already cancelled, so the view is never asked to
    // wait.
    WaitForProgressClose(Window);
    EXPECT_EQ(recording_view::Waits, 0);
    DestroyProgressWindow(Window);

    Window = CreateProgressWindow(nullptr, false);
    WaitForProgressClose(Window); // waits until the user presses "Close"
    EXPECT_EQ(recording_view::Waits, 1);
    EXPECT_TRUE(Window->Cancelled);
    DestroyProgressWindow(Window);

    // A null window does nothing and lets the caller go on.
    EXPECT_TRUE(ProgressShouldContinue(nullptr));
    // Zero is a real position, so -1 stands for no window.
    EXPECT_EQ(GetProgressPosition(nullptr), -1);
    // Nothing to expect here: the test passes if the call returns.
    BeginProgressStep(nullptr, "ignored");
}

TEST_F(ProgressWindowTest, AnimationDrawsDottedThenSolidThenClears) {
    kovalt_progress_window Window{};
    for (int Tick = 0; Tick < 100; ++Tick) {
        TickProgressAnimation(&Window);
    }
    EXPECT_EQ(Window.DottedCount, 100);
    EXPECT_EQ(Window.SolidCount, 0);
    for (int Tick = 0; Tick < 100; ++Tick) {
        TickProgressAnimation(&Window);
    }
    EXPECT_EQ(Window.SolidCount, 100);
    // A full cycle takes 201 ticks: 100 dotted, 100 solid, and this one, which sets both counts
    // back to 0.
    TickProgressAnimation(&Window);
    EXPECT_EQ(Window.DottedCount, 0);
    EXPECT_EQ(Window.SolidCount, 0);
}

TEST_F(ProgressWindowTest, LayoutFollowsTheTextHeight) {
    kovalt_progress_layout Layout = LayoutProgressWindow({0, 0, 600, 400}, 12, 100, 140, 40);
    EXPECT_EQ(Layout.Animation.Left, 4);
    EXPECT_EQ(Layout.Animation.Bottom - Layout.Animation.Top, 54);
    EXPECT_EQ(Layout.Animation.Right - Layout.Animation.Left, 45); // round(0.82699 x 54)
    // With a left edge of 4 and a width of 45, the animation ends at 49 and the text starts at 55.
    EXPECT_EQ(Layout.Text.Left, Layout.Animation.Right + 6);
    // The 36 is three times the text height of 12, which puts the bar at 46.
    EXPECT_EQ(Layout.Bar.Top, 4 + 6 + 36);
    EXPECT_EQ(Layout.Cancel.Right, 596);
    EXPECT_EQ(Layout.Cancel.Right - Layout.Cancel.Left, 80);
    EXPECT_EQ(Layout.Minimize.Right, Layout.Cancel.Left - 6);
    EXPECT_EQ(Layout.CloseWhenComplete.Right - Layout.CloseWhenComplete.Left, 130);
    // The bottom row is placed from the lower edge up: the button starts at 379 and the log box
    // ends at 373.
    EXPECT_EQ(Layout.Cancel.Top, 400 - 15 - 6);
    EXPECT_EQ(Layout.Log.Bottom, Layout.Cancel.Top - 6);
}

TEST(MessageBoxTest, HeadlessQuestionsTakeTheDefaultNo) {
    // Capture has to start before the first message box call, since the headless versions print to
    // stderr and return at once.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AskYesNo(nullptr, "Overwrite %s?", "normals.tga"));
    ShowFatalError(nullptr, "Export of %s failed", "a.kv2");
    std::string Printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(Printed.find("Kovalt Query: Overwrite normals.tga?"), std::string::npos);
    EXPECT_NE(Printed.find("Kovalt Fatal Error: Export of a.kv2 failed"), std::string::npos);
}

} // namespace
