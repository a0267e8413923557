/*
 * Shows the utility panel's state as widgets and hands the user's input back to the panel.
 * DrovQt_InstallUtilityView registers a callback: Opened builds one view inside the host's command
 * panel, Changed runs Sync to copy the panel's state into the widgets, and Closed deletes the
 * view. In the other direction button clicks, typed skeleton text, focus changes and chunk choices
 * become calls on the panel. Sync sets widgets from code, so the syncing flag marks that time and
 * keeps those updates from going back as user input.
 */
#include "drovik/qt/qt_drovik_utility_panel.h"

#include "host/sdk/interface.h"

#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
struct ButtonText {
    int id;
    const char* text;
};
} // namespace

DrovQt_UtilityPanel::DrovQt_UtilityPanel(DrovikUtility& utility, QWidget* parent)
    : QWidget(parent), panel(utility) {
    setObjectName(QStringLiteral("drovik_utility_panel"));
    // This layout has to exist before the first AddPage call, which fetches it through layout();
    // the pages then stand in the order of the calls.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QGroupBox* info = AddPage(DrovikUtility::kInfo, "Drovik Information");
    auto* infoLayout = static_cast<QVBoxLayout*>(info->layout());
    infoLayout->addWidget(new QLabel(QStringLiteral("Plugin Info:")));
    version = new QLabel;
    version->setObjectName(QStringLiteral("drovik_1060"));
    infoLayout->addWidget(version);
    infoLayout->addWidget(new QLabel(QStringLiteral("Selection:")));
    selection = new QLabel;
    selection->setObjectName(QStringLiteral("drovik_1059"));
    infoLayout->addWidget(selection);
    BuildTypes();
    BuildFlags();
    BuildSkeleton();
    BuildChunks();
    BuildHair();
    BuildHelm();
    layout->addStretch(1);
    // Sync uses the labels, the skeleton field and the chunk list without null checks, so it can
    // run only after those pages are built.
    Sync();
}

QGroupBox* DrovQt_UtilityPanel::AddPage(DrovikUtility::Page page, const char* title) {
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    box->setObjectName(QStringLiteral("drovik_page_%1").arg(int(page)));
    new QVBoxLayout(box);
    static_cast<QVBoxLayout*>(layout())->addWidget(box);
    pages[page] = box;
    return box;
}

QAbstractButton* DrovQt_UtilityPanel::AddButton(QWidget* page, int id, const char* text,
                                                bool checkBox) {
    QAbstractButton* button = checkBox ? static_cast<QAbstractButton*>(new QCheckBox)
                                       : static_cast<QAbstractButton*>(new QRadioButton);
    button->setText(QString::fromUtf8(text));
    button->setObjectName(QStringLiteral("drovik_%1").arg(id));
    // The panel owns the state; the button only reports the click.
    button->setAutoExclusive(false);
    connect(button, &QAbstractButton::clicked, this, [this, id] {
        if (!syncing)
            panel.Click(id);
    });
    page->layout()->addWidget(button);
    // Sync looks up each button's check state by this id, so an id must be unique across the
    // pages; a second button with the same id would replace the first here, and the first would no
    // longer be updated.
    buttons[id] = button;
    return button;
}

void DrovQt_UtilityPanel::BuildTypes() {
    QGroupBox* page = AddPage(DrovikUtility::kTypes, "RHUN Types");
    const ButtonText types[] = {
        {1033, "No Type"},          {1030, "Character (skin)"},   {1031, "Placeable (rigid)"},
        {1028, "Walkmesh"},         {1032, "Attachments (hook)"}, {1015, "Collision Type 2"},
        {1016, "Collision Type 3"}, {1034, "Hair Info (dummy)"},  {1035, "Helm Info (dummy)"},
    };
    for (const ButtonText& type : types)
        AddButton(page, type.id, type.text, false);
}

void DrovQt_UtilityPanel::BuildFlags() {
    QGroupBox* page = AddPage(DrovikUtility::kFlags, "RHUN Flags");
    page->layout()->addWidget(new QLabel(QStringLiteral("Transparancy Flags:")));
    const ButtonText transparency[] = {{1049, "No Transparancy"},
                                       {1001, "Transparency Mask"},
                                       {1002, "Alpha Blend (normal)"},
                                       {1048, "Additive Blend (ghost)"}};
    // The two blend buttons cannot be clicked, yet Sync can still check them when the panel
    // reports them as set.
    for (const ButtonText& b : transparency)
        AddButton(page, b.id, b.text, false)->setEnabled(b.id != 1002 && b.id != 1048);
    const ButtonText flags[] = {{1011, "Head (cutscene)"},
                                {1050, "Glow (nolight)"},
                                {1061, "Environment Map"},
                                {1062, "Don't Cast Shadows"},
                                {1065, "Force Interface Projected Textures (For Tiles)"}};
    for (const ButtonText& b : flags)
        AddButton(page, b.id, b.text, true);
}

void DrovQt_UtilityPanel::BuildSkeleton() {
    QGroupBox* page = AddPage(DrovikUtility::kSkeleton, "Skeleton Data");
    page->layout()->addWidget(new QLabel(QStringLiteral("Skeleton Name:")));
    skeleton = new QLineEdit;
    skeleton->setObjectName(QStringLiteral("drovik_1045"));
    skeleton->installEventFilter(this);
    // textEdited fires for the user's edits and not for setText, so the text that Sync writes does
    // not come back to SkeletonEdited.
    connect(skeleton, &QLineEdit::textEdited, this, &DrovQt_UtilityPanel::SkeletonEdited);
    page->layout()->addWidget(skeleton);
}

void DrovQt_UtilityPanel::BuildChunks() {
    QGroupBox* page = AddPage(DrovikUtility::kChunks, "Chunk Data");
    page->layout()->addWidget(new QLabel(QStringLiteral("Chunks to turn off:")));
    chunks = new QListWidget;
    chunks->setObjectName(QStringLiteral("drovik_1046"));
    chunks->setSelectionMode(QAbstractItemView::MultiSelection);
    // Row i stands for chunk i, from "00" to "63"; Sync and ChunksChosen use the row as the index
    // into chunkSelected.
    for (int i = 0; i < 64; ++i)
        chunks->addItem(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    chunks->setMaximumHeight(120);
    connect(chunks, &QListWidget::itemSelectionChanged, this, &DrovQt_UtilityPanel::ChunksChosen);
    page->layout()->addWidget(chunks);
    chunkText = new QLabel;
    chunkText->setObjectName(QStringLiteral("drovik_1047"));
    page->layout()->addWidget(chunkText);
}

void DrovQt_UtilityPanel::BuildHair() {
    QGroupBox* page = AddPage(DrovikUtility::kHair, "Hair Data");
    page->layout()->addWidget(new QLabel(QStringLiteral("Hair Shortening")));
    const ButtonText hair[] = {
        {1056, "Low"}, {1057, "Short"}, {1058, "Ponytail"}, {1064, "No Hair"}};
    for (const ButtonText& b : hair)
        AddButton(page, b.id, b.text, false);
}

void DrovQt_UtilityPanel::BuildHelm() {
    QGroupBox* page = AddPage(DrovikUtility::kHelm, "Helm Data");
    page->layout()->addWidget(new QLabel(QStringLiteral("Helm Dummy")));
    const ButtonText helm[] = {{1052, "No Modification"},
                               {1053, "Whole (Open Face)"},
                               {1054, "Partial (Skullcap)"},
                               {1055, "Facial (Full)"},
                               {1067, "Facial (Full with Beard)"}};
    for (const ButtonText& b : helm)
        AddButton(page, b.id, b.text, false);
}

void DrovQt_UtilityPanel::Sync() {
    syncing = true;
    for (auto& [page, box] : pages)
        box->setVisible(panel.IsShown(page));
    for (auto& [id, button] : buttons) {
        int state = panel.GetCheck(id);
        button->setChecked(state == kDrovChecked);
        // Several selected nodes disagree: the button shows it in italics.
        QFont font = button->font();
        font.setItalic(state == kDrovIndeterminate);
        button->setFont(font);
        button->setToolTip(
            state == kDrovIndeterminate ? QStringLiteral("Some of the selected nodes") : QString());
    }
    version->setText(QString::fromStdString(panel.versionText));
    selection->setText(QString::fromStdString(panel.selectionText));
    // setText would move the text cursor to the end, so the field is left alone while it already
    // matches; otherwise typing in the middle of a name would be disturbed.
    if (skeleton->text().toStdString() != panel.skeletonText)
        skeleton->setText(QString::fromStdString(panel.skeletonText));
    // A setSelected that changes a row emits itemSelectionChanged at once. If the panel has chunks
    // 3 and 7 selected and the list none, ChunksChosen without its syncing check would run after
    // row 3 and write chunk 7 back as unselected.
    for (int i = 0; i < 64; ++i)
        chunks->item(i)->setSelected(panel.chunkSelected[i]);
    chunkText->setText(QString::fromStdString(panel.chunkText));
    syncing = false;
}

void DrovQt_UtilityPanel::SkeletonEdited(const QString& text) {
    // The panel takes the edit as the characters typed (a backspace removes the last one).
    std::string wanted = text.toStdString();
    // Drops characters until the panel's text is a prefix of the wanted text; an empty text is a
    // prefix of anything, which ends the loop at the latest. From "abcd" to "abXd" two backspaces
    // leave "ab", then the loop below sends "X" and "d".
    while (wanted.compare(0, panel.skeletonText.size(), panel.skeletonText) != 0)
        panel.SkeletonCharacter('\b');
    // The start is taken once, before SkeletonCharacter can lengthen the panel's text. The text
    // goes out as UTF-8 bytes, so a letter outside ASCII takes several calls.
    for (std::size_t i = panel.skeletonText.size(); i < wanted.size(); ++i)
        panel.SkeletonCharacter(wanted[i]);
}

void DrovQt_UtilityPanel::ChunksChosen() {
    if (syncing)
        return;
    for (int i = 0; i < 64; ++i)
        panel.chunkSelected[i] = chunks->item(i)->isSelected();
    panel.ChunkSelectionChanged();
}

bool DrovQt_UtilityPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == skeleton &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        panel.SkeletonFocus(event->type() == QEvent::FocusIn);
    // Passing the event on lets the line edit still handle its own focus change.
    return QWidget::eventFilter(watched, event);
}

void DrovQt_InstallUtilityView() {
    // QPointer turns null when the view is destroyed, also when the host's container deletes it as
    // its child; Changed and Closed then do nothing, and a later Opened can build a new view.
    static QPointer<DrovQt_UtilityPanel> view;
    DrovikUtility::SetView([](DrovikUtility& panel, DrovUtilEvent event) {
        switch (event) {
        case DrovUtilEvent::Opened: {
            Interface* ip = panel.HostInterface();
            // In a windowed host the command panel handle is the widget the pages go into.
            auto* container = ip ? reinterpret_cast<QWidget*>(ip->GetCommandPanelHWnd()) : nullptr;
            // Without an interface or container the panel runs with no view, and a second Opened
            // keeps the existing one.
            if (!container || view)
                return;
            view = new DrovQt_UtilityPanel(panel, container);
            if (container->layout())
                container->layout()->addWidget(view);
            view->show();
            break;
        }
        case DrovUtilEvent::Changed:
            if (view)
                view->Sync();
            break;
        case DrovUtilEvent::Closed:
            // Deleted now, not later: the host may unload the plug-in before its next event.
            delete view.data();
            break;
        }
    });
}
