#include "app/track_commands.h"

#include "app/kvpolygonform.h"
#include "dialogs/handler_guard.h"
#include "map/track_fit.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace {

constexpr int ButtonWidth = 23;
constexpr int ButtonHeight = 26;
constexpr int ArrowWidth = 17;

} // namespace

TTrackCommands::TTrackCommands(TKVPolygonForm *form)
    : QObject(form)
    , m_form(form)
{
    Menu = new QMenu(form);
    Menu->setObjectName(QStringLiteral("PopupMenuTracks"));

    FitItem =
        Menu->addAction(QIcon(QStringLiteral(":/icons/toolbar/fit_tracks.svg")), QStringLiteral("Показать все треки"));
    FitItem->setObjectName(QStringLiteral("FitTracksItem"));
    FitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    FitItem->setShortcutContext(Qt::WindowShortcut);
    form->addAction(FitItem);
    connect(FitItem, &QAction::triggered, this, guarded([this](bool) { fitToTracks(); }));

    FitButton = new QToolButton(form->ToolBar1);
    FitButton->setObjectName(QStringLiteral("FitTracksButton"));
    FitButton->setIcon(FitItem->icon());
    FitButton->setToolTip(QStringLiteral("Показать все треки (Ctrl+0)"));
    FitButton->setAutoRaise(true);
    FitButton->setFixedSize(ButtonWidth, ButtonHeight);
    form->ToolBar1->addWidget(FitButton);
    connect(FitButton, &QToolButton::clicked, FitItem, &QAction::trigger);

    MenuArrow = new QToolButton(form->ToolBar1);
    MenuArrow->setObjectName(QStringLiteral("TracksMenuButton"));
    MenuArrow->setArrowType(Qt::DownArrow);
    MenuArrow->setToolTip(QStringLiteral("Треки"));
    MenuArrow->setAutoRaise(true);
    MenuArrow->setFixedSize(ArrowWidth, ButtonHeight);
    form->ToolBar1->addWidget(MenuArrow);
    connect(MenuArrow, &QToolButton::clicked, this,
            [this] { Menu->popup(MenuArrow->mapToGlobal(QPoint(0, MenuArrow->height()))); });
}

void TTrackCommands::fitToTracks()
{
    FitToTracks();
}
