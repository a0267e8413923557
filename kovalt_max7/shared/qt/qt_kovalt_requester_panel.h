#pragma once
// The settings panel on Qt: one widget per control of the requester layout, placed where the
// layout says, scrolled vertically. Edits are stored in the shown requester and reported with
// settingChanged; the owner pushes them and calls refresh().

#include <QAbstractScrollArea>
#include <QString>
#include <functional>
#include <vector>

#include "kovalt_max7/shared/kovalt_requester_layout.h"

namespace kovalt {

class QtRequesterPanel : public QAbstractScrollArea {
public:
    using change_handler = std::function<void(const kovalt_requester_change&)>;

    QtRequesterPanel(kovalt_requester* Shown, change_handler OnChange, QWidget* Parent);

    // Sets every control from its setting and every control's enabled state.
    void refresh();
    // Places the controls again (after a choice change shows another option's frame).
    void relayout();

    const kovalt_scroll_state& scroll() const { return Scroll; }
    const kovalt_layout_scheme& scheme() const { return Scheme; }
    // The layout control a widget shows, or null.
    const kovalt_layout_control* controlOf(const QWidget* Widget) const;
    // The widget of the first control of this kind for the setting with that label.
    QWidget* findControl(const char* Label, kovalt_layout_control_kind Kind) const;
    // Help for a widget of the panel: (title, text), empty when it has none.
    bool helpFor(const QWidget* Widget, kovalt_help_text* Help) const;

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;

private:
    struct bound_widget {
        QWidget* Widget;
        kovalt_layout_control* Control;
    };
    void Build(std::vector<kovalt_layout_control>& Controls, QWidget* Parent);
    QWidget* MakeWidget(kovalt_layout_control& Control, QWidget* Parent);
    void Place();
    void Refresh(kovalt_layout_control& Control, QWidget* Widget);
    void Report(const kovalt_requester_change& Change);

    kovalt_requester* Shown;
    change_handler OnChange;
    kovalt_layout_scheme Scheme;
    std::vector<kovalt_layout_control> Controls;
    std::vector<bound_widget> Widgets;
    kovalt_scroll_state Scroll{};
    bool Refreshing = false;
};

} // namespace kovalt
