#pragma once

#include "app/image_list.h"
#include "app/open_dialog.h"
#include "map/render_control.h"
#include "server/track_builder.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class AlignLayout;
class QAction;
class QActionGroup;
class QDateEdit;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QStatusBar;
class MapOpening;
class QTimeEdit;
class QTimer;
class QToolBar;
class QToolButton;
class TPaintBox;
class TSplitter;
class TTrackCommands;
class THoverTips;
class QWheelEvent;
struct SettingsTarget;

// The program's one window: the period pickers and map commands on the tool
// bar, the vehicle list on the left, the map area on the right.
class TKVPolygonForm : public QWidget, public TMapWindow {
    Q_OBJECT
public:
    explicit TKVPolygonForm(QWidget *parent = nullptr);
    ~TKVPolygonForm() override;

    // One step of the show sequence; an exception that leaves a step ends
    // the sequence there.
    struct ShowStep {
        QString name;
        std::function<void()> run;
    };
    QList<ShowStep> ShowSteps;
    bool ShowSequenceDone = false; // the sequence has run (completely or not)

    void FormShow();
    // The show sequence's settings step: reads the settings file; one that
    // cannot be read is moved aside and reported, and the start goes on.
    void ReadSettings();
    void FormCloseQuery(bool &canClose);
    void SpeedButton1Click(QToolButton *sender);
    void N15Click(QAction *sender);
    void N13Click(QAction *sender);
    void Button1Click();

    // Map area and map commands
    void FormMouseWheel(QWheelEvent *event);
    void PaintBox1MouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox1MouseMove(int x, int y);
    void PaintBox1MouseUp(Qt::MouseButton button, int x, int y);
    void ToolButton1Click();
    void ToolButton3Click();
    void ToolButton4Click();
    void ToolButton7Click();
    void N11Click(QAction *sender);
    void N01Click(QAction *sender);
    void UpdateLevelMenu(int lowest, int highest);

    // Markers and three-dimensional views
    void ToolButton2Click();
    void ToolButton6Click();
    void N9Click(QAction *sender);

    // What a render needs of the window
    QWidget *MapArea() override;
    void ShowStatus(int panel, const QString &text) override;
    QString StatusText(int panel) const override;
    QTimer *StartWindowTimer() override { return Timer1; }
    QTimer *TrackBudgetTimer() override { return Timer2; }
    bool MarkersShown() const override;
    TMarkerFlags MarkerChoice() const override;
    QList<QImage> MarkerGlyphs() const override;
    std::vector<uint32_t> TrackLineColours() const override;
    void CloseAgain() override;

    // The program's folder as the show sequence sets it; a test may point it
    // at a folder of its own before the window is shown.
    static QString ProgramDirOverride;

    void CheckTileSourceItem();
    void OpenInitialMap();
    void UpdateTileModeButtons();

    // Menu lookups by the number an item carries.
    QAction *tileSourceItem(int number) const;
    QList<QAction *> markerItems() const; // the sixteen marker items, in menu order
    QList<QAction *> levelItems() const; // the ten level items, level 0 first
    // The marker items in the order their event lists are drawn.
    QList<QAction *> markerItemsInListOrder() const;

    QString ProgramDir;

    // States that required component names stand for.
    bool tileModeOn() const; // ToolButton1 down: tile mode, else vector mode
    bool threeDViewOn() const; // ToolButton6 down: a three-dimensional view of the vector map

    // Tool bar (the numbered names are required; the comment says what each is)
    QToolBar *ToolBar1 = nullptr; // the tool bar along the top
    QWidget *Panel1 = nullptr; // the period pickers' panel, first on the tool bar
    QLabel *StaticText1 = nullptr; // caption "С:" before the period's start
    QDateEdit *DateBegin = nullptr;
    QTimeEdit *TimeBegin = nullptr;
    QLabel *StaticText2 = nullptr; // caption "По:" before the period's end
    QDateEdit *DateEnd = nullptr;
    QTimeEdit *TimeEnd = nullptr;
    QAction *ToolButton8 = nullptr; // separator after the period panel
    QToolButton *ToolButton7 = nullptr; // open a vector map; in tile mode, fetch the tiles again
    QToolButton *ToolButton1 = nullptr; // tile mode toggle (down: tiles, up: vector map)
    QToolButton *SpeedButton1 = nullptr; // arrow: PopupMenu1, tile sources
    QToolButton *ToolButton6 = nullptr; // three-dimensional view toggle
    QToolButton *SpeedButton5 = nullptr; // arrow: PopupMenu3, three-dimensional view type
    QToolButton *ToolButton2 = nullptr; // event markers toggle
    QToolButton *SpeedButton2 = nullptr; // arrow: PopupMenu5, which event markers
    QToolButton *ToolButton5 = nullptr; // checkpoints toggle; nothing reads its state yet
    QToolButton *SpeedButton4 = nullptr; // arrow: PopupMenu4, checkpoints and geozones
    QToolButton *ToolButton3 = nullptr; // zoom out one step about the map area's centre
    QToolButton *ToolButton4 = nullptr; // zoom in one step about the map area's centre
    QToolButton *SpeedButton3 = nullptr; // arrow: PopupMenu2, vector map detail level

    // Vehicle list
    QGroupBox *GroupBox1 = nullptr; // the left pane, "Список ТС"
    QListWidget *cblCarsList = nullptr; // vehicles by group, with check boxes
    QPushButton *Button1 = nullptr; // "Построить": build the checked vehicles' tracks
    TSplitter *Splitter1 = nullptr; // drags the width of GroupBox1

    // Map area
    QGroupBox *GroupBox2 = nullptr; // the right pane, "Карта"
    TPaintBox *PaintBox1 = nullptr; // the map area the renders draw into
    QStatusBar *StatusBar1 = nullptr; // the status bar along the bottom
    QLabel *StatusPanel0 = nullptr; // status panel 0: tile downloads and track building
    QLabel *StatusPanel1 = nullptr; // status panel 1: the render's state

    // Menus
    QMenu *PopupMenu1 = nullptr; // tile sources
    QMenu *PopupMenu2 = nullptr; // vector map detail levels
    QMenu *PopupMenu3 = nullptr; // three-dimensional view type
    QMenu *PopupMenu4 = nullptr; // checkpoints and geozones
    QMenu *PopupMenu5 = nullptr; // event markers
    QAction *N9 = nullptr; // PopupMenu3: isometric view (1)
    QAction *N10 = nullptr; // PopupMenu3: perspective view (2)
    QAction *N13 = nullptr; // PopupMenu4: checkpoints and calls
    QAction *N14 = nullptr; // PopupMenu4: geozones

    TOpenDialog OpenDialogMaps;
    MapOpening *MapOpener = nullptr; // reads a map file in the background
    TTrackBuild TrackBuild;
    TImageList ImageList1{{16, 16}}; // tool bar pictures
    TImageList ImageList2{{16, 16}}; // marker menu icons: colour 0..15, grey 16..31
    TImageList ImageList3{{24, 24}}; // marker glyphs drawn on the map
    QTimer *Timer1 = nullptr; // end of a render's start-up window
    QTimer *Timer2 = nullptr; // end of the track drawing budget

    AlignLayout *FormLayout = nullptr;
    TTrackCommands *TrackCommands = nullptr; // fit, colours, events, export
    THoverTips *HoverTips = nullptr; // answers about what lies under the pointer

    static constexpr int DesignClientWidth = 790;
    static constexpr int DesignClientHeight = 636;
    static constexpr int GroupBox1DesignWidth = 206;
    static constexpr int MarkerImageOffset = 16;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void CreateComponents();
    void CreateToolBar();
    void CreateCarsPane();
    void CreateMapPane();
    void CreateMenus();
    void CreateImageLists();
    void ConnectHandlers();
    void ConnectMapHandlers();
    void BuildShowSequence();

    QToolButton *addToolButton(const QString &name, int image, bool checkable, const QString &hint);
    QToolButton *addDropDownArrow(const QString &name, const QString &hint);
    QMenu *menuOf(const QToolButton *arrow) const;
    QPoint belowArrow(const QToolButton *arrow) const;
    void reopenMenuBelow(QMenu *menu, QToolButton *arrow);
    void showMarkerPicture(QAction *item);
    void showBuildProgress(int done, int total);
    void finishBuild();
    void finishMapOpening();

    SettingsTarget settingsTarget();

    bool m_showStarted = false;
    // The close writes the settings: they were read, there were none, or a
    // file that could not be read was moved aside.
    bool m_settingsRead = false;
    bool m_closeAfterBuild = false;
    bool m_closeAfterMapOpening = false;
    QString m_shownMapFile; // the vector map on screen
    bool m_closeAfterShow = false;
    mutable QList<QImage> m_markerGlyphs; // ImageList3 as the renders draw it
};

// The one main window.
extern TKVPolygonForm *KVPolygonForm;

void ResetVectorMapState();
