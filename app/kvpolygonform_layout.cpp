// Builds the window's controls, menus and picture lists as they were designed.

#include "app/kvpolygonform.h"

#include "app/align_layout.h"
#include "app/hover_tips.h"
#include "app/paint_box.h"
#include "app/splitter_bar.h"
#include "app/track_commands.h"

#include <QAction>
#include <QActionGroup>
#include <QDate>
#include <QDateEdit>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

// Design sizes in pixels. The two bar heights are the extents FormLayout gives the tool bar and
// status bar, and with the client height they give PaneDesignHeight: 636 - 29 - 19 = 588.
constexpr int ToolBarHeight = 29;
constexpr int ButtonHeight = 26;
// Buttons and arrows share ButtonHeight, 26, which is 3 less than the tool bar's 29. A button is
// 23 wide and an arrow only 17.
constexpr int ButtonWidth = 23;
constexpr int ArrowWidth = 17;
constexpr int StatusBarHeight = 19;
// The splitter's width also comes out of the map pane: 790 - 206 - 3 = 581 is the map pane's
// design width.
constexpr int SplitterWidth = 3;

// Client height of the panes between tool bar and status bar at design size.
constexpr int PaneDesignHeight = TKVPolygonForm::DesignClientHeight - ToolBarHeight - StatusBarHeight;

// One row of a menu design. For an item, number becomes the action's data. For a separator row,
// only separatorName is used, as the separator's object name.
struct MenuItemDesign {
    const char *name; // nullptr: a separator named separatorName
    const char *caption;
    int number;
    const char *separatorName = nullptr;
};

// Numbers 1 to 15 are what tileSourceItem looks up. Separator rows get no data, so their 0 is
// never matched.
const MenuItemDesign TileSourceItems[] = {
    {"N11", "Google Sat", 1},
    {"GoogleMaps1", "Google Maps", 2},
    {"GoogleLnd1", "Google Lnd", 3},
    {nullptr, nullptr, 0, "N1"},
    {"OpenStreet1", "OpenStreet", 4},
    {nullptr, nullptr, 0, "N2"},
    {"WikiMapia1", "WikiMapia", 5},
    {nullptr, nullptr, 0, "N3"},
    {"CosmoSnimkisat1", "CosmoSnimki(sat)", 6},
    {"CosmoSnimkimap1", "CosmoSnimki(map)", 7},
    {nullptr, nullptr, 0, "N4"},
    {"YandexSat1", "Yandex Sat", 8},
    {"YandexMap1", "Yandex Map", 9},
    {nullptr, nullptr, 0, "N5"},
    {"YahooSat1", "Yahoo Sat", 10},
    {"YahooMap1", "Yahoo Map", 11},
    {nullptr, nullptr, 0, "N6"},
    {"MailSat1", "Mail Sat", 12},
    {"MailMap1", "Mail Map", 13},
    {nullptr, nullptr, 0, "N7"},
    {"Navitel1", "Navitel", 14},
    {nullptr, nullptr, 0, "N8"},
    {"Visicom1", "Visicom", 15},
};

// Each item's number equals its level, and the items are listed level 0 first, which is the order
// levelItems promises.
const MenuItemDesign LevelItems[] = {
    {"N01", "Уровень 0", 0}, {"N12", "Уровень 1", 1}, {"N21", "Уровень 2", 2}, {"N31", "Уровень 3", 3},
    {"N41", "Уровень 4", 4}, {"N51", "Уровень 5", 5}, {"N61", "Уровень 6", 6}, {"N71", "Уровень 7", 7},
    {"N81", "Уровень 8", 8}, {"N91", "Уровень 9", 9},
};

// Marker items with the index of their grey (switched-off) picture.
const MenuItemDesign MarkerItems[] = {
    {"N15", "Остановки", 17},     {"N16", "Сигнал", 18},        {"N17", "Питание", 19},   {"N18", "Скорость", 28},
    {nullptr, nullptr, 0, "N19"}, {"N110", "Бак 1", 29},        {"N22", "Бак 2", 29},     {"N32", "Бак 3", 29},
    {"N42", "Бак 4", 29},         {nullptr, nullptr, 0, "N20"}, {"N111", "Датчик 1", 20}, {"N23", "Датчик 2", 21},
    {"N33", "Датчик 3", 22},      {"N43", "Датчик 4", 23},      {"N52", "Датчик 5", 24},  {"N62", "Датчик 6", 25},
    {"N72", "Датчик 7", 26},      {"N82", "Датчик 8", 27},
};

// Tool bar pictures by their index in ImageList1.
struct ToolPicture {
    // Slot in ImageList1. Slots not listed here are given no picture by CreateImageLists.
    int index;
    const char *resource;
};
const ToolPicture ToolPictures[] = {
    {9, ":/icons/toolbar/checkpoints.svg"}, {10, ":/icons/toolbar/markers.svg"},  {25, ":/icons/toolbar/open_map.svg"},
    {26, ":/icons/toolbar/tiles.svg"},      {29, ":/icons/toolbar/zoom_out.svg"}, {30, ":/icons/toolbar/zoom_in.svg"},
    {34, ":/icons/toolbar/view3d.svg"},
};
// Must exceed the highest index above, 34, which ToolButton6 uses.
constexpr int ToolPictureCount = 35;

// Base names under :/icons/markers/. Entry i becomes colour picture i in ImageList2, grey picture
// i + 16 there, and glyph i in ImageList3. For example, "Остановки" carries 17, the grey of
// "p_blue" (1). When it is checked, N15Click subtracts 16 and its icon becomes index 1.
const char *const MarkerPictures[16] = {
    "c_orange", "p_blue",  "antenna", "battery", "sensor1", "sensor2", "sensor3", "sensor4",
    "sensor5",  "sensor6", "sensor7", "sensor8", "speed",   "fuel",    "funnel",  "warning",
};

// Appends the rows in order and returns the first non-separator action, or nullptr if every row is
// a separator. The callers use that return value as a handle: N9, N13 and the first level.
QAction *addMenuItems(QMenu *menu, const MenuItemDesign *items, int count, QActionGroup *group, bool checkable)
{
    QAction *first = nullptr;
    for (int i = 0; i < count; ++i) {
        const MenuItemDesign &design = items[i];
        QAction *action = nullptr;
        // The continue skips data, checkability and the group, so separators carry no number and
        // are never returned as first.
        if (!design.name) {
            action = menu->addSeparator();
            action->setObjectName(QString::fromLatin1(design.separatorName));
            continue;
        }
        action = menu->addAction(QString::fromUtf8(design.caption));
        action->setObjectName(QString::fromLatin1(design.name));
        action->setData(design.number);
        action->setCheckable(checkable);
        // A QActionGroup is exclusive by default, so checking one tile source, level or view type
        // unchecks the others. The marker and overlay menus pass nullptr, so each of their items
        // toggles on its own.
        if (group)
            group->addAction(action);
        if (!first)
            first = action;
    }
    return first;
}

} // namespace

// Builds every control at its design geometry. The order matters: FormLayout must exist before any
// pane is added to it, and the image lists must exist before the menus and buttons take icons from
// them.
void TKVPolygonForm::CreateComponents()
{
    setObjectName(QStringLiteral("KVPolygonForm"));
    setWindowTitle(QStringLiteral("Polytrace"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    FormLayout = new AlignLayout(this, {DesignClientWidth, DesignClientHeight});
    // CreateMenus calls showMarkerPicture, which reads ImageList2. CreateToolBar takes icons from
    // ImageList1.
    CreateImageLists();
    CreateMenus();
    CreateToolBar();
    TrackCommands = new TTrackCommands(this);
    CreateCarsPane();
    CreateMapPane();
    HoverTips = new THoverTips(this);

    // Both timers tick every 100 ms. They are not started here; the renders receive them through
    // StartWindowTimer and TrackBudgetTimer.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(100);

    // The window opens at its design size, 790 by 636, which is the size the AlignLayouts' design
    // extents assume.
    resize(DesignClientWidth, DesignClientHeight);
    move(0, 0);
}

// Buttons appear on the tool bar in call order. The picture index is also kept on the button as
// the "imageIndex" property. Each button is fixed at 23 by 26.
QToolButton *TKVPolygonForm::addToolButton(const QString &name, int image, bool checkable, const QString &hint)
{
    auto *button = new QToolButton(ToolBar1);
    button->setObjectName(name);
    button->setIcon(ImageList1.icon(image));
    button->setProperty("imageIndex", image);
    button->setCheckable(checkable);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setFixedSize(ButtonWidth, ButtonHeight);
    ToolBar1->addWidget(button);
    return button;
}

// An arrow has no picture and is not checkable. ConnectHandlers sends its clicks to
// SpeedButton1Click, and menuOf picks the menu by which arrow was clicked.
QToolButton *TKVPolygonForm::addDropDownArrow(const QString &name, const QString &hint)
{
    auto *arrow = new QToolButton(ToolBar1);
    arrow->setObjectName(name);
    arrow->setArrowType(Qt::DownArrow);
    arrow->setToolTip(hint);
    arrow->setAutoRaise(true);
    arrow->setFixedSize(ArrowWidth, ButtonHeight);
    ToolBar1->addWidget(arrow);
    return arrow;
}

void TKVPolygonForm::CreateToolBar()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize({16, 16});
    ToolBar1->setContentsMargins(0, 0, 0, 0);
    // The tool bar is the top strip with a height of 29.
    FormLayout->addAligned(ToolBar1, AlignLayout::Align::Top, ToolBarHeight);

    Panel1 = new QWidget(ToolBar1);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // 369 holds the last picker: TimeEnd ends at 310 + 57 = 367.
    Panel1->setFixedSize(369, ButtonHeight);
    ToolBar1->addWidget(Panel1);

    StaticText1 = new QLabel(QStringLiteral("С:"), Panel1);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->move(16, 6);
    StaticText1->adjustSize();

    // Both pickers start on the same date, so the initial period runs from 00:00 to 23:24 of one
    // day.
    const QDate resourceDate(2010, 8, 30);
    DateBegin = new QDateEdit(resourceDate, Panel1);
    DateBegin->setObjectName(QStringLiteral("DateBegin"));
    DateBegin->setCalendarPopup(true);
    DateBegin->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    DateBegin->setGeometry(37, 2, 89, 22);

    TimeBegin = new QTimeEdit(QTime(0, 0), Panel1);
    TimeBegin->setObjectName(QStringLiteral("TimeBegin"));
    TimeBegin->setDisplayFormat(QStringLiteral("HH:mm"));
    TimeBegin->setGeometry(132, 2, 57, 22);

    StaticText2 = new QLabel(QStringLiteral("По:"), Panel1);
    StaticText2->setObjectName(QStringLiteral("StaticText2"));
    StaticText2->move(195, 6);
    StaticText2->adjustSize();

    DateEnd = new QDateEdit(resourceDate, Panel1);
    DateEnd->setObjectName(QStringLiteral("DateEnd"));
    DateEnd->setCalendarPopup(true);
    DateEnd->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    DateEnd->setGeometry(215, 2, 89, 22);

    TimeEnd = new QTimeEdit(QTime(23, 24), Panel1);
    TimeEnd->setObjectName(QStringLiteral("TimeEnd"));
    TimeEnd->setDisplayFormat(QStringLiteral("HH:mm"));
    TimeEnd->setGeometry(310, 2, 57, 22);

    ToolButton8 = ToolBar1->addSeparator();
    ToolButton8->setObjectName(QStringLiteral("ToolButton8"));

    // The call order below is the tool bar's left-to-right order, and each arrow sits right after
    // the button whose feature its menu configures. The picture indices match the entries in
    // ToolPictures.
    ToolButton7 = addToolButton(QStringLiteral("ToolButton7"), 25, false,
                                QStringLiteral("Открыть векторную карту / обновить тайлы"));
    ToolButton1 = addToolButton(QStringLiteral("ToolButton1"), 26, true, QStringLiteral("Тайловая карта"));
    SpeedButton1 = addDropDownArrow(QStringLiteral("SpeedButton1"), QStringLiteral("Источник тайлов"));
    ToolButton6 = addToolButton(QStringLiteral("ToolButton6"), 34, true, QStringLiteral("Трёхмерный вид"));
    SpeedButton5 = addDropDownArrow(QStringLiteral("SpeedButton5"), QStringLiteral("Тип трёхмерного вида"));
    ToolButton2 = addToolButton(QStringLiteral("ToolButton2"), 10, true, QStringLiteral("Маркеры событий"));
    SpeedButton2 = addDropDownArrow(QStringLiteral("SpeedButton2"), QStringLiteral("Выбор маркеров событий"));
    ToolButton5 = addToolButton(QStringLiteral("ToolButton5"), 9, true, QStringLiteral("Контрольные точки"));
    SpeedButton4 = addDropDownArrow(QStringLiteral("SpeedButton4"), QStringLiteral("Контрольные точки и геозоны"));
    ToolButton3 = addToolButton(QStringLiteral("ToolButton3"), 29, false, QStringLiteral("Уменьшить"));
    ToolButton4 = addToolButton(QStringLiteral("ToolButton4"), 30, false, QStringLiteral("Увеличить"));
    SpeedButton3 = addDropDownArrow(QStringLiteral("SpeedButton3"), QStringLiteral("Уровень детализации карты"));
}

void TKVPolygonForm::CreateCarsPane()
{
    GroupBox1 = new QGroupBox(QStringLiteral("Список ТС"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    // The left pane sits after the tool bar, 206 wide. Splitter1 changes that width later.
    FormLayout->addAligned(GroupBox1, AlignLayout::Align::Left, GroupBox1DesignWidth);
    auto *layout = new AlignLayout(GroupBox1, {GroupBox1DesignWidth, PaneDesignHeight});

    cblCarsList = new QListWidget(GroupBox1);
    cblCarsList->setObjectName(QStringLiteral("cblCarsList"));
    cblCarsList->setUniformItemSizes(false);
    // Anchored on all sides, the list grows with the pane. Its right edge at design size is 3 +
    // 197 = 200 of 206, and its bottom is 16 + 526 = 542 of 588.
    layout->addAnchored(cblCarsList, {3, 16, 197, 526}, AlignLayout::AnchorAll);

    Button1 = new QPushButton(QStringLiteral("Построить"), GroupBox1);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Anchored to the bottom, the button keeps its design gap below: 588 - (548 + 25) = 15.
    layout->addAnchored(Button1, {3, 548, 197, 25},
                        AlignLayout::AnchorLeft | AlignLayout::AnchorRight | AlignLayout::AnchorBottom);

    // The splitter is given the layout and the group box so that a drag can change GroupBox1's
    // extent. It is added after GroupBox1 so it lies at the pane's right edge.
    Splitter1 = new TSplitter(this, FormLayout, GroupBox1);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    FormLayout->addAligned(Splitter1, AlignLayout::Align::Left, SplitterWidth);
}

void TKVPolygonForm::CreateMapPane()
{
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    // The designed widths are where the panels start: a longer text (a
    // build's outcome, "Обновление выполнено") widens its panel rather than
    // being cut, and the last panel takes the rest of the bar.
    StatusPanel0->setMinimumWidth(120);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setMinimumWidth(50);
    StatusBar1->addWidget(StatusPanel0);
    // Stretch 1 makes panel 1 the one that takes the rest of the bar.
    StatusBar1->addWidget(StatusPanel1, 1);
    FormLayout->addAligned(StatusBar1, AlignLayout::Align::Bottom, StatusBarHeight);

    GroupBox2 = new QGroupBox(QStringLiteral("Карта"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    // Client takes whatever the top, left and bottom parts leave, so its extent of 0 is unused.
    FormLayout->addAligned(GroupBox2, AlignLayout::Align::Client, 0);
    const int paneWidth = DesignClientWidth - GroupBox1DesignWidth - SplitterWidth;
    auto *layout = new AlignLayout(GroupBox2, {paneWidth, PaneDesignHeight});

    PaintBox1 = new TPaintBox(GroupBox2);
    PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    // At design size the paint box ends at 6 + 572 = 578 of 581 across and 16 + 569 = 585 of 588
    // down. Anchored on all sides, it resizes with the pane, and the show sequence reads its size
    // for the map bitmaps.
    layout->addAnchored(PaintBox1, {6, 16, 572, 569}, AlignLayout::AnchorAll);
}

void TKVPolygonForm::CreateMenus()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    auto *tileGroup = new QActionGroup(PopupMenu1);
    addMenuItems(PopupMenu1, TileSourceItems, int(std::size(TileSourceItems)), tileGroup, true);
    // Starts on source 2. The show sequence later checks the item numbered TempNumberMapGe, which
    // it also sets to 2.
    tileSourceItem(2)->setChecked(true);

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    auto *levelGroup = new QActionGroup(PopupMenu2);
    QAction *firstLevel = addMenuItems(PopupMenu2, LevelItems, int(std::size(LevelItems)), levelGroup, true);
    firstLevel->setChecked(true);
    // All ten levels start disabled, with level 0 checked.
    for (QAction *level : PopupMenu2->actions())
        level->setEnabled(false);

    PopupMenu3 = new QMenu(this);
    PopupMenu3->setObjectName(QStringLiteral("PopupMenu3"));
    auto *viewGroup = new QActionGroup(PopupMenu3);
    // The numbers 1 and 2 are the Type3D values the show sequence matches to N9 and N10.
    const MenuItemDesign viewItems[] = {{"N9", "Изометрия", 1}, {"N10", "Перспектива", 2}};
    N9 = addMenuItems(PopupMenu3, viewItems, 2, viewGroup, true);
    // These lists have no separators, so at(1) is the second item.
    N10 = PopupMenu3->actions().at(1);
    N9->setChecked(true);

    PopupMenu4 = new QMenu(this);
    PopupMenu4->setObjectName(QStringLiteral("PopupMenu4"));
    const MenuItemDesign overlayItems[] = {{"N13", "Контрольные точки и вызовы", 0}, {"N14", "Геозоны", 0}};
    // Without a group, the two overlay items are checked independently.
    N13 = addMenuItems(PopupMenu4, overlayItems, 2, nullptr, true);
    N14 = PopupMenu4->actions().at(1);

    PopupMenu5 = new QMenu(this);
    PopupMenu5->setObjectName(QStringLiteral("PopupMenu5"));
    // Every marker starts unchecked and carries its grey index, so the loop gives each one its
    // grey icon. The show sequence later turns checked ones to colour.
    addMenuItems(PopupMenu5, MarkerItems, int(std::size(MarkerItems)), nullptr, true);
    for (QAction *item : markerItems())
        showMarkerPicture(item);
}

void TKVPolygonForm::CreateImageLists()
{
    ImageList1.setCount(ToolPictureCount);
    for (const ToolPicture &picture : ToolPictures)
        ImageList1.setImage(picture.index, QString::fromLatin1(picture.resource));

    // 32 slots: colour pictures at 0..15 and their greyed copies at 16..31.
    ImageList2.setCount(2 * MarkerImageOffset);
    ImageList3.setCount(MarkerImageOffset);
    for (int i = 0; i < MarkerImageOffset; ++i) {
        const QString resource = QStringLiteral(":/icons/markers/%1.svg").arg(QLatin1String(MarkerPictures[i]));
        ImageList2.setImage(i, resource);
        // The grey copy is made from pixmap i, so the colour picture must be set first within the
        // same iteration.
        ImageList2.setImage(i + MarkerImageOffset, TImageList::greyed(ImageList2.pixmap(i)));
        // The same resource goes into the 24 by 24 list that the renders draw on the map.
        ImageList3.setImage(i, resource);
    }
}

void TKVPolygonForm::showMarkerPicture(QAction *item)
{
    // The item's data is the icon index: 0..15 (colour) while checked, 16..31 (grey) while
    // unchecked. N15Click and the show sequence shift it by 16 before calling here.
    item->setIcon(ImageList2.icon(item->data().toInt()));
}

QAction *TKVPolygonForm::tileSourceItem(int number) const
{
    for (QAction *item : PopupMenu1->actions()) {
        // Separators are skipped. A number that no item carries, such as 0 or 16, falls through to
        // nullptr.
        if (!item->isSeparator() && item->data().toInt() == number)
            return item;
    }
    return nullptr;
}

QList<QAction *> TKVPolygonForm::markerItems() const
{
    QList<QAction *> items;
    // Returns the 16 non-separator actions in menu order, the order ConnectHandlers and the show
    // sequence walk.
    for (QAction *item : PopupMenu5->actions()) {
        if (!item->isSeparator())
            items.append(item);
    }
    return items;
}
