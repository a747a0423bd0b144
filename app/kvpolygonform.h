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

    // Tool bar
    QToolBar *ToolBar1 = nullptr;
    QWidget *Panel1 = nullptr;
    QLabel *StaticText1 = nullptr;
    QDateEdit *DateBegin = nullptr;
    QTimeEdit *TimeBegin = nullptr;
    QLabel *StaticText2 = nullptr;
    QDateEdit *DateEnd = nullptr;
    QTimeEdit *TimeEnd = nullptr;
    QAction *ToolButton8 = nullptr; // separator
    QToolButton *ToolButton7 = nullptr;
    QToolButton *ToolButton1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QToolButton *ToolButton6 = nullptr;
    QToolButton *SpeedButton5 = nullptr;
    QToolButton *ToolButton2 = nullptr;
    QToolButton *SpeedButton2 = nullptr;
    QToolButton *ToolButton5 = nullptr;
    QToolButton *SpeedButton4 = nullptr;
    QToolButton *ToolButton3 = nullptr;
    QToolButton *ToolButton4 = nullptr;
    QToolButton *SpeedButton3 = nullptr;

    // Vehicle list
    QGroupBox *GroupBox1 = nullptr;
    QListWidget *cblCarsList = nullptr;
    QPushButton *Button1 = nullptr;
    TSplitter *Splitter1 = nullptr;

    // Map area
    QGroupBox *GroupBox2 = nullptr;
    TPaintBox *PaintBox1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusPanel0 = nullptr;
    QLabel *StatusPanel1 = nullptr;

    // Menus
    QMenu *PopupMenu1 = nullptr; // tile sources
    QMenu *PopupMenu2 = nullptr; // vector map detail levels
    QMenu *PopupMenu3 = nullptr; // three-dimensional view type
    QMenu *PopupMenu4 = nullptr; // checkpoints and geozones
    QMenu *PopupMenu5 = nullptr; // event markers
    QAction *N9 = nullptr;
    QAction *N10 = nullptr;
    QAction *N13 = nullptr;
    QAction *N14 = nullptr;

    TOpenDialog OpenDialogMaps;
    MapOpening *MapOpener = nullptr; // reads a map file in the background
    TTrackBuild TrackBuild;
    TImageList ImageList1{{16, 16}}; // tool bar pictures
    TImageList ImageList2{{16, 16}}; // marker menu icons: colour 0..15, grey 16..31
    TImageList ImageList3{{24, 24}}; // marker glyphs drawn on the map
    QTimer *Timer1 = nullptr;
    QTimer *Timer2 = nullptr;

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
