/*
 * Keeps the state of a long operation's progress display and forwards each change to a view, a
 * table of callbacks chosen when the window is created. Texts, counters and log lines go into the
 * window first; then the view is told to redraw or to show the new line. While a window exists it
 * also receives the program's log messages, having put its own callback in place of the earlier
 * one. The arithmetic for bar, percentage, animation and layout sits at the end and draws nothing
 * itself.
 */
#include "kovalt_max7/shared/kovalt_progress_window.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <unistd.h>

#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_string.h"

namespace kovalt {

namespace {

// Null stands for TerminalView. A window stores its view at creation, so a change here affects
// only windows created later.
const kovalt_progress_view* CurrentView = nullptr;

// ---- Terminal view ------------------------------------------------------------------------
// On a terminal one status line is redrawn in place and log lines scroll above it; otherwise
// (a pipe, a log file, CI) every log box line is printed as it comes.

bool OnTerminal(const kovalt_progress_window* Window) {
    return Window->ViewData != nullptr;
}

void DrawStatusLine(kovalt_progress_window* Window) {
    constexpr int BarWidth = 30;
    // Must come before anything that reads Position, as it also limits the stored value. At 3 of 8
    // steps the fraction is 0.375: 11 of the 30 cells are filled (11.25 rounded) and the text
    // shows 38% (37.5 rounded up).
    double Fraction = ProgressFraction(Window);
    int32_t Filled = ProgressFilledWidth(Fraction, BarWidth);
    char Bar[BarWidth + 1];
    for (int Index = 0; Index < BarWidth; ++Index) {
        Bar[Index] = Index < Filled ? '#' : '.';
    }
    Bar[BarWidth] = 0;
    // Carriage return plus the erase-to-end-of-line sequence clears the old status before the new
    // one is drawn. No newline follows, so the cursor stays on this line and the next redraw
    // replaces it.
    std::fprintf(stderr, "\r\033[K[%s] %3d%% %s%s%s", Bar, ProgressPercent(Fraction), Window->Stage,
                 *Window->Step ? ": " : "", Window->Step);
    std::fflush(stderr);
}

void TerminalRefresh(kovalt_progress_window* Window) {
    if (OnTerminal(Window)) {
        DrawStatusLine(Window);
    }
}

void TerminalAppendLog(kovalt_progress_window* Window, const char* Line) {
    if (OnTerminal(Window)) {
        // The log line takes over the row of the status line and its newline scrolls it up; the
        // status must then be drawn again on the fresh row below.
        std::fprintf(stderr, "\r\033[K%s\n", Line);
        DrawStatusLine(Window);
    } else {
        std::fprintf(stderr, "%s\n", Line);
    }
}

void TerminalDestroy(kovalt_progress_window* Window) {
    if (OnTerminal(Window)) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

// The third entry, WaitForClose, is null, so WaitForProgressClose returns at once with this view.
const kovalt_progress_view TerminalView = {TerminalRefresh, TerminalAppendLog, nullptr,
                                           TerminalDestroy};

// Relies on AppendedLevel being set around log messages only; stages, steps and ProgressPrint
// lines arrive with level 0.
void QuietAppendLog(kovalt_progress_window* Window, const char* Line) {
    if (Window->AppendedLevel >= LogLevelWarning) {
        std::fprintf(stderr, "%s\n", Line);
    }
}

const kovalt_progress_view QuietView = {nullptr, QuietAppendLog, nullptr, nullptr};

// ---- Window state -------------------------------------------------------------------------

void Refresh(kovalt_progress_window* Window) {
    if (Window->View->Refresh) {
        Window->View->Refresh(Window);
    }
}

// The log box keeps every line; the view shows it. Lines end in "\r\n" as in an edit control.
void AppendLogLine(kovalt_progress_window* Window, const char* Prefix, const char* Text) {
    // The view gets the line without the "\r\n" that the log box adds. The pointer belongs to this
    // local string, so a view that wants to keep the text has to copy it.
    std::string Line = std::string(Prefix) + Text;
    Window->LogBox += Line;
    Window->LogBox += "\r\n";
    if (Window->View->AppendLog) {
        Window->View->AppendLog(Window, Line.c_str());
    }
}

// Installed while the window exists: every message of the system lands in the log box, as the
// user reads it (the log file keeps where in the code it was raised).
void ReceiveLogMessage(int Level, int, const char* Message, void* UserData) {
    kovalt_progress_window* Window = static_cast<kovalt_progress_window*>(UserData);
    // Set before the append because the view reads it during AppendLog, as the quiet view does to
    // filter. It goes back to 0 afterwards so that the next stage or step line does not inherit
    // the level of this message.
    Window->AppendedLevel = Level;
    AppendLogLine(Window, "", LogMessageText(Message));
    Window->AppendedLevel = 0;
    Refresh(Window);
}

} // namespace

void SetProgressView(const kovalt_progress_view* View) {
    CurrentView = View;
}

const kovalt_progress_view* GetProgressView() {
    return CurrentView ? CurrentView : &TerminalView;
}

const kovalt_progress_view* TerminalProgressView() {
    return &TerminalView;
}

const kovalt_progress_view* QuietProgressView() {
    return &QuietView;
}

kovalt_progress_window* CreateProgressWindow(void* Parent, bool CloseWhenComplete) {
    void* Memory = KOVALT_ALLOCATE(sizeof(kovalt_progress_window));
    if (!Memory) {
        return nullptr;
    }
    // Placement construction is needed for the std::string member, and the braces zero the
    // counters, flags and pointers. DestroyProgressWindow pairs it with an explicit destructor
    // call before freeing the memory.
    kovalt_progress_window* Window = new (Memory) kovalt_progress_window{};
    Window->Parent = Parent;
    Window->View = CurrentView ? CurrentView : &TerminalView;
    // The terminal view marks an interactive terminal through its view data.
    Window->ViewData = Window->View == &TerminalView && isatty(STDERR_FILENO) ? Window : nullptr;
    Window->Title = "";
    Window->Stage = "";
    Window->Step = "";
    Window->CloseWhenComplete = CloseWhenComplete;
    // The earlier callback must be fetched before ours replaces it. When several windows exist at
    // once, destroy them in reverse order of creation, since each one puts back the callback it
    // found.
    Window->SavedLogCallback = GetLogCallback();
    SetLogCallback({ReceiveLogMessage, Window});
    Refresh(Window);
    return Window;
}

void DestroyProgressWindow(kovalt_progress_window* Window) {
    if (!Window) {
        return;
    }
    // Done first, so that a message logged while the view tears down no longer reaches this
    // window.
    SetLogCallback(Window->SavedLogCallback);
    if (Window->View->Destroy) {
        Window->View->Destroy(Window);
    }
    Window->~kovalt_progress_window();
    KOVALT_DEALLOCATE(Window);
}

void SetProgressTitle(kovalt_progress_window* Window, const char* Text) {
    if (!Window) {
        return;
    }
    // Only the pointer is stored, here and for Stage and Step, so the caller's text must stay
    // valid until it is replaced or the window is destroyed. The log box, in contrast, holds
    // copies.
    Window->Title = Text ? Text : "";
    Refresh(Window);
}

void SetProgressStepCount(kovalt_progress_window* Window, int32_t Count) {
    if (!Window) {
        return;
    }
    // Set the count before the steps begin: this call restarts Position at 0, and while the count
    // is 0 ProgressFraction forces any higher Position back to 0.
    Window->StepCount = Count;
    Window->Position = 0;
    Refresh(Window);
}

void BeginProgressStage(kovalt_progress_window* Window, const char* Text) {
    if (!Window) {
        return;
    }
    Text = Text ? Text : "";
    AppendLogLine(Window, "", Text);
    Window->Stage = Text;
    Refresh(Window);
}

void BeginProgressStep(kovalt_progress_window* Window, const char* Text) {
    if (!Window) {
        return;
    }
    Text = Text ? Text : "(unnamed)";
    AppendLogLine(Window, "    ", Text);
    ++Window->Position;
    Window->Step = Text;
    Refresh(Window);
}

void AdvanceProgressStep(kovalt_progress_window* Window, const char* Text) {
    if (!Window) {
        return;
    }
    ++Window->Position;
    Window->Step = Text ? Text : "";
    Refresh(Window);
}

void AdvanceProgress(kovalt_progress_window* Window, int32_t Steps) {
    if (!Window) {
        return;
    }
    Window->Position += Steps;
    Refresh(Window);
}

void SetProgressPosition(kovalt_progress_window* Window, int32_t Position) {
    if (!Window) {
        return;
    }
    Window->Position = Position;
    Refresh(Window);
}

int32_t GetProgressPosition(const kovalt_progress_window* Window) {
    return Window ? Window->Position : -1;
}

bool ProgressShouldContinue(kovalt_progress_window* Window) {
    if (!Window) {
        return true;
    }
    // The refresh comes first because the view handles pending input in it; a cancel clicked just
    // now is then seen by the test below.
    Refresh(Window);
    return !Window->Cancelled;
}

void ProgressPrint(kovalt_progress_window* Window, const char* Format, ...) {
    if (!Window) {
        return;
    }
    // Static, which keeps 32768 bytes off the stack. Each call overwrites the text of the one
    // before, after AppendLogLine has copied it into the log box.
    static char Buffer[32768];
    va_list Arguments;
    va_start(Arguments, Format);
    FormatStringArgs(int(sizeof Buffer), Buffer, Format, Arguments);
    va_end(Arguments);
    AppendLogLine(Window, "", Buffer);
}

void WaitForProgressClose(kovalt_progress_window* Window) {
    if (!Window || Window->CloseWhenComplete) {
        return;
    }
    // A cancelled operation is not held open for the user, whatever the view offers.
    if (Window->View->WaitForClose && !Window->Cancelled) {
        Window->View->WaitForClose(Window);
    }
}

void CancelProgress(kovalt_progress_window* Window) {
    if (Window) {
        Window->Cancelled = true;
    }
}

// ---- Drawing arithmetic -------------------------------------------------------------------

double ProgressFraction(kovalt_progress_window* Window) {
    // The limit is written back, so surplus steps are forgotten: Position 12 with a StepCount of
    // 10 becomes 10, and raising the count later does not bring the 2 back.
    if (Window->Position > Window->StepCount) {
        Window->Position = Window->StepCount;
    }
    if (Window->StepCount == 0) {
        return 0.0;
    }
    return double(Window->Position) / double(Window->StepCount);
}

int32_t ProgressPercent(double Fraction) {
    return int32_t(std::lround(Fraction * 100.0));
}

int32_t ProgressFilledWidth(double Fraction, int32_t InnerWidth) {
    return int32_t(std::lround(Fraction * double(InnerWidth)));
}

// One full cycle takes 201 ticks: 100 raise DottedCount, 100 raise SolidCount, and the last one
// clears both.
void TickProgressAnimation(kovalt_progress_window* Window) {
    if (Window->DottedCount < 100) {
        ++Window->DottedCount;
    } else if (Window->SolidCount < 100) {
        ++Window->SolidCount;
    } else {
        Window->DottedCount = 0;
        Window->SolidCount = 0;
    }
}

kovalt_progress_layout LayoutProgressWindow(kovalt_rect Client, int32_t H, int32_t CloseLabelWidth,
                                            int32_t MinimizeLabelWidth, int32_t CancelLabelWidth) {
    kovalt_progress_layout Layout{};
    // Everything is measured in line heights with integer division. For a client area of 0, 0,
    // 600, 400 and H = 16 the animation is 72 high and 60 wide (59.54 rounded), spanning 5, 5 to
    // 65, 77; the text block then runs from 73 to 595 across and from 5 to 53 down.
    int32_t AnimationHeight = H / 2 + 4 * H;
    Layout.Animation.Left = Client.Left + H / 3;
    Layout.Animation.Top = Client.Top + H / 3;
    Layout.Animation.Right =
        Layout.Animation.Left + int32_t(std::lround(0.82699 * double(AnimationHeight)));
    Layout.Animation.Bottom = Layout.Animation.Top + AnimationHeight;

    Layout.Text.Left = Layout.Animation.Right + H / 2;
    Layout.Text.Right = Client.Right - H / 3;
    Layout.Text.Top = Layout.Animation.Top;
    Layout.Text.Bottom = Layout.Text.Top + 3 * H;

    Layout.Bar.Left = Layout.Text.Left;
    Layout.Bar.Right = Layout.Text.Right;
    // The text's 3 lines plus a half-line gap leave the bar exactly one line height above the
    // animation's lower edge, 61 to 77 in the example.
    Layout.Bar.Top = Layout.Animation.Top + H / 2 + 3 * H;
    Layout.Bar.Bottom = Layout.Animation.Bottom;

    // The button row is placed from the bottom edge, 372 to 392 in the example, and the log box
    // later fills what is left between it and the animation. Cancel is laid out from the right
    // edge, and Minimize depends on its left side.
    int32_t RowTop = Client.Bottom - 5 * H / 4 - H / 2;
    int32_t RowBottom = Client.Bottom - H / 2;
    int32_t CancelRight = Client.Right - H / 3;
    Layout.Cancel = {CancelRight - (CancelLabelWidth + 40), RowTop, CancelRight, RowBottom};
    int32_t MinimizeRight = Layout.Cancel.Left - H / 2;
    Layout.Minimize = {MinimizeRight - (MinimizeLabelWidth + 40), RowTop, MinimizeRight, RowBottom};
    int32_t CloseLeft = Client.Left + H / 3;
    Layout.CloseWhenComplete = {CloseLeft, RowTop, CloseLeft + CloseLabelWidth + 30, RowBottom};

    Layout.Log = {Client.Left + H / 3, Layout.Animation.Bottom + H / 2, Client.Right - H / 3,
                  RowTop - H / 2};
    return Layout;
}

} // namespace kovalt
