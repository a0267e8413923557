#pragma once
// The progress window of long operations (an export): title, stage and step lines, a bar with a
// percentage, a line-drawing animation and a log box that receives every log message while the
// window exists.
//
// The state and its arithmetic live here, free of any toolkit; a view draws them. Without a
// display the terminal view is used: on a terminal it redraws one progress line, otherwise it
// prints one line per log box line (stages, steps and log messages). Every operation accepts a
// null window and then does nothing.

#include <cstdint>
#include <string>

#include "kovalt_max7/rt/kovalt_log.h"

namespace kovalt {

struct kovalt_progress_window;

// How a window is shown. Every function may be null.
struct kovalt_progress_view {
    // The window's texts, bar or animation changed: draw them and handle pending user input.
    void (*Refresh)(kovalt_progress_window* Window);
    // A line was appended to the log box.
    void (*AppendLog)(kovalt_progress_window* Window, const char* Line);
    // The operation is over and "Close when complete" is off: wait for the user to close.
    void (*WaitForClose)(kovalt_progress_window* Window);
    // The window goes away.
    void (*Destroy)(kovalt_progress_window* Window);
};

struct kovalt_progress_window {
    void* Parent; // the host's window, or null
    const kovalt_progress_view* View;
    void* ViewData;
    int32_t DottedCount; // animation phase: segments drawn dotted (0 to 100)
    int32_t SolidCount;  // and solid (0 to 100)
    const char* Title;   // the caller's texts; empty at first
    const char* Stage;
    const char* Step;
    int32_t Position; // steps done
    int32_t StepCount;
    bool CloseWhenComplete;
    bool Cancelled; // set by the Cancel (later Close) button
    kovalt_log_callback SavedLogCallback;
    std::string LogBox;    // everything appended, lines ending in "\r\n"
    int32_t AppendedLevel; // the log level of the line being appended; 0 for stages and steps
};

// Picks the view of new windows; null restores the terminal view. The Qt shell installs its own.
void SetProgressView(const kovalt_progress_view* View);
// The view new windows get now.
const kovalt_progress_view* GetProgressView();
const kovalt_progress_view* TerminalProgressView();
// No progress at all: only log lines of warning level and above reach standard error.
const kovalt_progress_view* QuietProgressView();

// The window, or null when it cannot be created. Installs its own log callback.
kovalt_progress_window* CreateProgressWindow(void* Parent, bool CloseWhenComplete);
// Restores the earlier log callback and frees the window.
void DestroyProgressWindow(kovalt_progress_window* Window);

void SetProgressTitle(kovalt_progress_window* Window, const char* Text);
void SetProgressStepCount(kovalt_progress_window* Window, int32_t Count);
void BeginProgressStage(kovalt_progress_window* Window, const char* Text);
// A null text is "(unnamed)". Logs the step, indented, and counts it.
void BeginProgressStep(kovalt_progress_window* Window, const char* Text);
// Counts a step without logging it.
void AdvanceProgressStep(kovalt_progress_window* Window, const char* Text);
void AdvanceProgress(kovalt_progress_window* Window, int32_t Steps);
void SetProgressPosition(kovalt_progress_window* Window, int32_t Position);
// -1 for a null window.
int32_t GetProgressPosition(const kovalt_progress_window* Window);
// Refreshes, then true unless the user cancelled; true for a null window.
bool ProgressShouldContinue(kovalt_progress_window* Window);
// Appends a formatted line to the log box without refreshing.
void ProgressPrint(kovalt_progress_window* Window, const char* Format, ...);
// Returns at once when "Close when complete" is set; otherwise waits for the user to close.
void WaitForProgressClose(kovalt_progress_window* Window);
// The Cancel button: later ProgressShouldContinue calls give false.
void CancelProgress(kovalt_progress_window* Window);

// ---- Drawing arithmetic, shared by every view -------------------------------------------

// Limits Position to StepCount (storing it) and gives the fraction done, 0 when StepCount is 0.
double ProgressFraction(kovalt_progress_window* Window);
// round(Fraction x 100).
int32_t ProgressPercent(double Fraction);
// Pixels of the bar's inner width that are filled.
int32_t ProgressFilledWidth(double Fraction, int32_t InnerWidth);
// One timer tick of the animation: dotted segments first, then solid, then clear.
void TickProgressAnimation(kovalt_progress_window* Window);

struct kovalt_rect {
    int32_t Left, Top, Right, Bottom;
};

struct kovalt_progress_layout {
    kovalt_rect Animation, Text, Bar, Log;
    kovalt_rect CloseWhenComplete, Minimize, Cancel;
};

// The window's rectangles for a client area and a text line height H, given the text widths of
// the three buttons' labels.
kovalt_progress_layout LayoutProgressWindow(kovalt_rect Client, int32_t H, int32_t CloseLabelWidth,
                                            int32_t MinimizeLabelWidth, int32_t CancelLabelWidth);

} // namespace kovalt
