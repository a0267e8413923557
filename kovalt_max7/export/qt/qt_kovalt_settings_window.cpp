/*
 * Shows the settings state as a modal Qt window and writes the user's edits back into it. Handlers
 * change the state through the toolkit-free functions, then FillList, UpdateRows or RebuildPanel
 * redraw the widgets from it. RunWindow pumps events until Export, Cancel or the close box sets
 * Result, and the destructor then undoes what the constructor registered. Geometry is not cached:
 * CurrentLayout works it out again from the window size and the divider proportion. Help is found
 * from the pointer position or from the control that has the focus.
 */
#include "kovalt_max7/export/qt/qt_kovalt_settings_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>

#include "kovalt_max7/shared/qt/qt_kovalt_popup_help.h"
#include "kovalt_max7/shared/qt/qt_kovalt_window_utils.h"

namespace kovalt {

namespace {

// Set by the constructor and cleared by the destructor; not an owner, since the window itself is a
// local of RunWindow.
QtSettingsWindow* OpenWindow = nullptr;

QString Text(const char* Utf8) {
    return QString::fromUtf8(Utf8 ? Utf8 : "");
}

// Reads back the node pointer that UpdateRows stored as an integer in column 0. The item must not
// be null, and the pointer is good only while the state keeps that node.
kovalt_settings_node* NodeOf(const QTreeWidgetItem* Item) {
    return reinterpret_cast<kovalt_settings_node*>(Item->data(0, Qt::UserRole).value<quintptr>());
}

// Result must be SettingsWindowOpen on entry, or the loop is skipped and the window goes at once.
// WaitForMoreEvents sleeps between events, so waiting costs no processor time.
void RunWindow(kovalt_settings_window* State) {
    QWidget* Host = OwnerWidget(State->Parent);
    QtSettingsWindow Window(State, Host);
    while (State->Result == SettingsWindowOpen) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The size is kept without the menu bar, and the constructor adds the bar again. With a 22
    // pixel bar, a window 600 high is stored as 578 and reopens at 578 + 22 = 600.
    QRect Client = Window.clientArea();
    State->Width = Client.width();
    State->Height = Client.height();
}

const kovalt_settings_window_view View = {RunWindow};

} // namespace

// The widget gets no Qt parent; the host is only remembered, for centring and for disabling it
// during the run. The parameter State hides the member of that name, which is why the lambdas
// below write this->State.
QtSettingsWindow::QtSettingsWindow(kovalt_settings_window* State, QWidget* Parent)
    : QWidget(nullptr, Qt::Window | Qt::WindowContextHelpButtonHint), State(State),
      HostWindow(Parent) {
    setObjectName(QStringLiteral("KovaltSettingsWindow"));
    setWindowTitle(QString::fromUtf8(SettingsWindowTitle));
    setFont(StandardFont());
    setMouseTracking(true);
    State->ViewWindow = this;
    RegisterOwnerWindow(this);
    OpenWindow = this;

    Menu = new QMenuBar(this);
    BuildMenu();

    List = new QTreeWidget(this);
    List->setObjectName(QStringLiteral("ContentsList"));
    List->setColumnCount(ListColumnCount);
    List->setRootIsDecorated(false);
    List->setUniformRowHeights(true);
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List->setAllColumnsShowFocus(true);
    List->header()->setSectionsMovable(true);
    List->header()->setSectionsClickable(true);
    List->header()->setStretchLastSection(false);
    List->setColumnWidth(ColumnItem, 125);
    for (int Column = ColumnIncluded; Column < ListColumnCount; ++Column) {
        // Wide enough for the title plus 16 pixels, but at least 50: a 20 pixel title gives 50, a
        // 60 pixel one gives 76.
        List->setColumnWidth(Column, std::max(50, List->header()->fontMetrics().horizontalAdvance(
                                                      Text(ListColumnTitles[Column])) +
                                                      16));
    }
    // Sorting reorders the state's rows, so the items are built anew; the selection survives
    // because each row carries its own Selected flag.
    connect(List->header(), &QHeaderView::sectionClicked, [this](int Column) {
        SortSettingsList(this->State, kovalt_list_column(Column));
        UpdateRows();
    });
    connect(List, &QTreeWidget::itemSelectionChanged, [this] { SelectionChanged(); });
    connect(List, &QTreeWidget::itemDoubleClicked, [this](QTreeWidgetItem* Item, int) {
        if (OpenRowOnDoubleClick(this->State, RowOf(NodeOf(Item)))) {
            FillList();
        }
    });

    EmptyText = new QLabel(Text(EmptyPanelText), this);
    EmptyText->setObjectName(QStringLiteral("EmptyPanel"));
    EmptyText->setWordWrap(true);
    EmptyText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    EmptyText->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    EmptyText->setMargin(6);

    Back = new QPushButton(QStringLiteral("Back"), this);
    Location = new QLabel(this);
    Location->setObjectName(QStringLiteral("Location"));
    Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Export = new QPushButton(QStringLiteral("Export"), this);
    Export->setDefault(false);
    Export->setAutoDefault(false);
    Cancel->setAutoDefault(false);
    CloseWhenComplete = new QCheckBox(QStringLiteral("Close when complete"), this);
    CloseWhenComplete->setChecked(State->CloseWhenComplete);
    SetControlHelp(Back, BackHelp.Title, BackHelp.Text);
    SetControlHelp(Location, LocationHelp.Title, LocationHelp.Text);
    SetControlHelp(Cancel, CancelHelp.Title, CancelHelp.Text);
    SetControlHelp(Export, ExportHelp.Title, ExportHelp.Text);
    SetControlHelp(CloseWhenComplete, CloseWhenCompleteHelp.Title, CloseWhenCompleteHelp.Text);
    connect(Back, &QPushButton::clicked, [this] {
        if (GoBack(this->State)) {
            FillList();
        }
    });
    // Only Result changes here. The window stays up until control returns to the loop in
    // RunWindow, so no widget is destroyed inside its own signal.
    connect(Export, &QPushButton::clicked, [this] { this->State->Result = SettingsWindowExport; });
    connect(Cancel, &QPushButton::clicked, [this] { this->State->Result = SettingsWindowCancel; });
    connect(CloseWhenComplete, &QCheckBox::toggled,
            [this](bool Checked) { this->State->CloseWhenComplete = Checked; });
    // The filter covers the whole application because F1 and Enter go to the child with the focus
    // or to the open menu, not to this window. List and Files must exist by now, as eventFilter
    // compares against them.
    qApp->installEventFilter(this);

    FillList();
    int MenuHeight = Menu->sizeHint().height();
    setMinimumSize(SettingsWindowMinimumWidth, SettingsWindowMinimumHeight + MenuHeight);
    resize(State->Width, State->Height + MenuHeight);
    QRect Around = HostWindow ? HostWindow->frameGeometry()
                              : QGuiApplication::primaryScreen()->availableGeometry();
    move(Around.center() - rect().center());
    // Disabling the host is what makes the run modal; the destructor has to enable it again.
    if (HostWindow) {
        HostWindow->setEnabled(false);
    }
    show();
}

QtSettingsWindow::~QtSettingsWindow() {
    qApp->removeEventFilter(this);
    if (HostWindow) {
        HostWindow->setEnabled(true);
    }
    UnregisterOwnerWindow(this);
    State->ViewWindow = nullptr;
    // Leaves the pointer alone if another window has taken it over since.
    if (OpenWindow == this) {
        OpenWindow = nullptr;
    }
}

void QtSettingsWindow::BuildMenu() {
    Files = Menu->addMenu(Text(FilesMenuTitle));
    Files->setObjectName(QStringLiteral("FilesMenu"));
    for (const kovalt_menu_item& Item : FilesMenu) {
        QAction* Action = Files->addAction(Text(Item.Label));
        Action->setWhatsThis(Text(Item.Help));
        Action->setStatusTip(Text(Item.Help));
        // A loaded file refills the state's list; show it.
        connect(Action, &QAction::triggered, [this, &Item] {
            Item.Action(State);
            FillList();
        });
    }
}

QRect QtSettingsWindow::clientArea() const {
    int MenuHeight = Menu->height();
    return QRect(0, MenuHeight, width(), height() - MenuHeight);
}

// Depends on the menu bar's present height through clientArea, so a caller that resizes the bar
// must do that first, as LayOut does.
kovalt_settings_layout QtSettingsWindow::CurrentLayout() const {
    QRect Client = clientArea();
    auto Width = [](const QWidget* Control, const QString& Label) {
        return Control->fontMetrics().horizontalAdvance(Label);
    };
    kovalt_settings_label_widths Labels = {
        Width(Back, Back->text()), Width(CloseWhenComplete, CloseWhenComplete->text()),
        Width(Export, Export->text()), Width(Cancel, Cancel->text())};
    // QRect::right() and bottom() name the last pixel inside, while the layout is given the edge
    // just past it: a client 400 wide starting at 0 has right() 399 and passes 400.
    return LayoutSettingsWindow(
        {Client.left(), Client.top(), Client.right() + 1, Client.bottom() + 1},
        fontMetrics().height(), State->Proportion, Labels);
}

// The menu comes first because clientArea subtracts its height. The panel and the empty text take
// turns in one rectangle, so only the one in use is placed. The location text comes last, as its
// shortening depends on the new label width.
void QtSettingsWindow::LayOut() {
    Menu->setGeometry(0, 0, width(), Menu->sizeHint().height());
    kovalt_settings_layout L = CurrentLayout();
    List->setGeometry(ToQRect(L.List));
    QWidget* Shown = Panel ? static_cast<QWidget*>(Panel) : EmptyText;
    Shown->setGeometry(ToQRect(L.Panel));
    Back->setGeometry(ToQRect(L.Back));
    Location->setGeometry(ToQRect(L.Location));
    Cancel->setGeometry(ToQRect(L.Cancel));
    Export->setGeometry(ToQRect(L.Export));
    CloseWhenComplete->setGeometry(ToQRect(L.CloseWhenComplete));
    UpdateLocation();
}

// Shortens the middle of the path so that both ends stay readable; the tooltip keeps the full
// text.
void QtSettingsWindow::UpdateLocation() {
    QString Full = QString::fromStdString(LocationText(State));
    Location->setText(
        Location->fontMetrics().elidedText(Full, Qt::ElideMiddle, std::max(0, Location->width())));
    Location->setToolTip(Full);
}

void QtSettingsWindow::resizeEvent(QResizeEvent*) {
    LayOut();
    QRect Client = clientArea();
    State->Width = Client.width();
    State->Height = Client.height();
}

void QtSettingsWindow::closeEvent(QCloseEvent* Event) {
    // Closing counts as Cancel, but the widget must survive until RunWindow has read its final
    // size.
    State->Result = SettingsWindowCancel;
    Event->ignore(); // the window goes when the run ends
}

void QtSettingsWindow::FillList() {
    // The state refilled the rows for the new level (or a loaded file); show them.
    List->headerItem()->setText(ColumnItem, Text(ItemColumnTitle(State)));
    for (int Column = ColumnIncluded; Column < ListColumnCount; ++Column) {
        List->headerItem()->setText(Column, Text(ListColumnTitles[Column]));
        List->headerItem()->setTextAlignment(Column, Qt::AlignCenter);
    }
    Back->setEnabled(CanGoBack(State));
    UpdateRows();
    UpdateLocation();
}

// Filling mutes SelectionChanged while items are cleared and reselected. Without it, restoring
// selected rows 0 and 2 would report row 0 alone first, and the state would be told of a
// half-restored selection in the middle of this loop.
void QtSettingsWindow::UpdateRows() {
    Filling = true;
    List->clear();
    for (const kovalt_list_row& Row : State->Rows) {
        auto* Item = new QTreeWidgetItem(List);
        Item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(Row.Node)));
        for (int Column = 0; Column < ListColumnCount; ++Column) {
            Item->setText(Column, QString::fromStdString(
                                      RowColumnText(Row.Node, kovalt_list_column(Column))));
            Item->setTextAlignment(Column, Column == ColumnItem ? Qt::AlignLeft | Qt::AlignVCenter
                                                                : Qt::AlignCenter);
        }
        Item->setSelected(Row.Selected);
    }
    Filling = false;
    RebuildPanel();
}

// Matches by node instead of index, so the lookup does not rely on items and state rows having the
// same order.
QTreeWidgetItem* QtSettingsWindow::ItemOf(const kovalt_settings_node* Node) const {
    for (int Index = 0; Index < List->topLevelItemCount(); ++Index) {
        if (NodeOf(List->topLevelItem(Index)) == Node) {
            return List->topLevelItem(Index);
        }
    }
    return nullptr;
}

int QtSettingsWindow::RowOf(const kovalt_settings_node* Node) const {
    for (int Row = 0; Row < int(State->Rows.size()); ++Row) {
        if (State->Rows[Row].Node == Node) {
            return Row;
        }
    }
    return -1;
}

void QtSettingsWindow::SelectionChanged() {
    if (Filling) {
        return;
    }
    // Rows of the state in their order (the first one gives the values), by node.
    std::vector<int> Selected;
    // Walking the state's rows gives ascending indices whatever the click order: choosing row 4
    // and then row 1 yields 1, 4.
    for (int Row = 0; Row < int(State->Rows.size()); ++Row) {
        QTreeWidgetItem* Item = ItemOf(State->Rows[Row].Node);
        if (Item && Item->isSelected()) {
            Selected.push_back(Row);
        }
    }
    SelectRows(State, Selected);
    RebuildPanel();
}

// Deletes the old panel at once, so a pointer taken from panel() is stale after any selection
// change or refill. Panel is nulled because LayOut and the help code test it.
void QtSettingsWindow::RebuildPanel() {
    delete Panel;
    Panel = nullptr;
    if (State->ShownRequester) {
        Panel = new QtRequesterPanel(
            State->ShownRequester,
            [this](const kovalt_requester_change& Change) { ApplyChange(Change); }, this);
        // A child added to a window that is already visible stays hidden until it is shown
        // explicitly.
        Panel->show();
    }
    EmptyText->setVisible(!Panel);
    LayOut();
}

// Runs inside the panel's own callback, so it must not call RebuildPanel, which would delete the
// panel that is still executing. It rewrites the value columns of all rows in place, which also
// keeps the list's selection.
void QtSettingsWindow::ApplyChange(const kovalt_requester_change& Change) {
    ApplySettingsChange(State, Change);
    for (int Index = 0; Index < List->topLevelItemCount(); ++Index) {
        QTreeWidgetItem* Item = List->topLevelItem(Index);
        for (int Column = ColumnIncluded; Column < ListColumnCount; ++Column) {
            Item->setText(Column, QString::fromStdString(
                                      RowColumnText(NodeOf(Item), kovalt_list_column(Column))));
        }
    }
}

// ---- The divider ----------------------------------------------------------------------------

void QtSettingsWindow::mousePressEvent(QMouseEvent* Event) {
    // Presses on child controls go to those controls, so this sees the gaps between them. Grabbing
    // the mouse keeps the moves coming here when the pointer crosses the list or the panel.
    if (Event->button() == Qt::LeftButton &&
        ToQRect(CurrentLayout().Divider).contains(Event->position().toPoint())) {
        State->Dragging = true;
        grabMouse();
    }
}

void QtSettingsWindow::mouseMoveEvent(QMouseEvent* Event) {
    QPoint At = Event->position().toPoint();
    kovalt_settings_layout L = CurrentLayout();
    if (State->Dragging) {
        State->Proportion = DividerProportion(L, At.x());
        LayOut();
    }
    // During a drag the split cursor stays even if the pointer runs ahead of the divider. Hover
    // moves without a button arrive because the constructor turned on mouse tracking.
    bool OverDivider = State->Dragging || ToQRect(L.Divider).contains(At);
    setCursor(OverDivider ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void QtSettingsWindow::mouseReleaseEvent(QMouseEvent*) {
    if (State->Dragging) {
        State->Dragging = false;
        releaseMouse();
    }
}

// ---- Keys and pop-up help -------------------------------------------------------------------

bool QtSettingsWindow::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::KeyPress) {
        auto* Key = static_cast<QKeyEvent*>(Event);
        // Enter in the list is consumed even when no row opens, so the tree widget never handles
        // it itself.
        if (Watched == List && (Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter)) {
            if (OpenSelectedRow(State)) {
                FillList();
            }
            return true;
        }
        if (Key->key() == Qt::Key_F1) {
            // An open menu is a window of its own and would fail the window() test below, so it is
            // handled first. With no active entry the key falls through.
            if (Watched == Files) {
                if (QAction* Action = Files->activeAction()) {
                    ShowPopupHelp(QCursor::pos(), Action->text(), Action->whatsThis());
                    return true;
                }
            }
            auto* Widget = qobject_cast<QWidget*>(Watched);
            if (Widget && Widget->window() == this) {
                QWidget* Under = QApplication::widgetAt(QCursor::pos());
                // With the pointer outside this window, help falls back to the widget that
                // received the key.
                if (!Under || Under->window() != this) {
                    Under = Widget;
                }
                return ShowHelpAtPointer(Under, QCursor::pos());
            }
        }
    }
    if (Event->type() == QEvent::WhatsThis) {
        auto* Widget = qobject_cast<QWidget*>(Watched);
        if (Widget && Widget->window() == this) {
            return ShowHelpAtPointer(Widget, static_cast<QHelpEvent*>(Event)->globalPos());
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

bool QtSettingsWindow::ShowHelpAtPointer(QWidget* Under, QPoint Global) {
    kovalt_help_text Help;
    QPoint Local = mapFromGlobal(Global);
    if (Under && Under != this && !isAncestorOf(Under)) {
        return false;
    }
    // The panel is asked by control, not by position, so the keyboard fallback works here even
    // when the pointer is elsewhere.
    if (Panel && Under && Panel->isAncestorOf(Under) && Panel->helpFor(Under, &Help)) {
        // Panel pop-ups open at the control's bottom-left corner.
        ShowPopupHelp(Under->mapToGlobal(QPoint(0, Under->height())),
                      QString::fromStdString(Help.Title), QString::fromStdString(Help.Text));
        return true;
    }
    if (helpAt(Local, &Help, false)) {
        ShowPopupHelp(Global, QString::fromStdString(Help.Title),
                      QString::fromStdString(Help.Text));
        return true;
    }
    return false;
}

bool QtSettingsWindow::ListHelp(QPoint At, bool OnHeader, kovalt_help_text* Help) const {
    // Gives the logical column, so help stays right after the user drags columns into another
    // order; it is -1 beyond the last column, where the help of the whole list is used.
    int Column = List->header()->logicalIndexAt(At.x());
    if (OnHeader) {
        if (Column < 0) {
            *Help = {ContentsListHelp.Title, ContentsListHelp.Text};
        } else {
            *Help = {ColumnHelp[Column].Title, ColumnHelp[Column].Text};
        }
        return true;
    }
    QTreeWidgetItem* Item = List->itemAt(At);
    if (!Item || Column < 0) {
        *Help = {ContentsListHelp.Title, ContentsListHelp.Text};
    } else if (Column == ColumnItem) {
        *Help = RowHelp(NodeOf(Item));
    } else {
        *Help = {ColumnHelp[Column].Title, ColumnHelp[Column].Text};
    }
    return true;
}

// The header is a descendant of List, so its test must precede the list's, or header positions
// would be treated as rows. Each branch maps the point into the coordinates of the part it asks.
// Callers should read Help only when the result is true.
bool QtSettingsWindow::helpAt(QPoint At, kovalt_help_text* Help, bool Show) {
    bool Found = false;
    QWidget* Under = childAt(At);
    if (ToQRect(CurrentLayout().Divider).contains(At) && (!Under || Under == this)) {
        *Help = {DividerHelp.Title, DividerHelp.Text};
        Found = true;
    } else if (Under && (Under == List->header() || List->header()->isAncestorOf(Under))) {
        Found = ListHelp(List->header()->mapFrom(this, At), true, Help);
    } else if (Under && (Under == List->viewport() || List->isAncestorOf(Under))) {
        Found = ListHelp(List->viewport()->mapFrom(this, At), false, Help);
    } else if (Under && Panel && Panel->isAncestorOf(Under)) {
        Found = Panel->helpFor(Under, Help);
    } else if (Under) {
        QString Title, Body;
        Found = ControlHelpOf(Under, &Title, &Body);
        *Help = {Title.toStdString(), Body.toStdString()};
    }
    if (Found && Show) {
        ShowPopupHelp(mapToGlobal(At), QString::fromStdString(Help->Title),
                      QString::fromStdString(Help->Text));
    }
    return Found;
}

const kovalt_settings_window_view* QtSettingsWindowView() {
    return &View;
}

// Null outside a run. The window belongs to RunWindow, so callers must neither delete it nor keep
// the pointer.
QtSettingsWindow* OpenQtSettingsWindow() {
    return OpenWindow;
}

} // namespace kovalt
