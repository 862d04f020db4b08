#pragma once

#include "DesignSystem/KeyedListModel.h"
#include "Features/Arcade/ArcadePodiumModel.h"
#include "Features/Arcade/ArcadeStore.h"
#include "Features/Arcade/HeadsUpPanelModel.h"
#include "Features/Arcade/QuipPanelModel.h"
#include "Features/Arcade/TriviaPanelModel.h"
#include "Features/Arcade/WavelengthPanelModel.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <qqmlintegration.h>

#include <memory>

namespace hv {

//! The sheet's header: the kind's title pill in its colour, and End for players.
struct ArcadeSheetHeader
{
    Q_GADGET
    QML_VALUE_TYPE(arcadeSheetHeader)

    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString symbol MEMBER symbol)
    //! A colour of the theme, by its property name.
    Q_PROPERTY(QString tint MEMBER tint)
    Q_PROPERTY(bool showsEnd MEMBER showsEnd)
    Q_PROPERTY(bool endEnabled MEMBER endEnabled)

public:
    QString title;
    QString symbol;
    QString tint;
    bool showsEnd = false;
    bool endEnabled = false;

    bool operator==(const ArcadeSheetHeader &) const = default;
};

//! The scene under the header: whether there is one, the key that slides the sheet to a new one, the podium, the
//! sheet's share of the screen, and the deadline the countdown reads.
struct ArcadeSheetScene
{
    Q_GADGET
    QML_VALUE_TYPE(arcadeSheetScene)

    Q_PROPERTY(bool hasGame MEMBER hasGame)
    Q_PROPERTY(QString sceneKey MEMBER sceneKey)
    Q_PROPERTY(bool showsPodium MEMBER showsPodium)
    Q_PROPERTY(double heightShare MEMBER heightShare)
    Q_PROPERTY(bool hasDeadline MEMBER hasDeadline)
    //! The deadline on the server's clock, in milliseconds since the epoch; 0 without one.
    Q_PROPERTY(double deadlineMs MEMBER deadlineMs)

public:
    bool hasGame = false;
    QString sceneKey;
    bool showsPodium = false;
    double heightShare = 0.66;
    bool hasDeadline = false;
    double deadlineMs = 0;

    bool operator==(const ArcadeSheetScene &) const = default;
};

//! The running arcade game's sheet over one party's store: the header, the scene (which decides when the sheet
//! slides to a new one), the score strip, the countdown of the current deadline, and the presenter of each kind's
//! panel and of the podium. The views pick the panel by `kind` and show the podium when the scene says so. Made by
//! the view that shows the sheet; it follows its store.
class ArcadePanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(hv::ArcadeStore *store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(Kind kind READ kind NOTIFY kindChanged FINAL)
    Q_PROPERTY(hv::ArcadeSheetHeader header READ header NOTIFY headerChanged FINAL)
    //! The header as a game last showed it: a sheet that leaves after its game has gone keeps that game's face.
    Q_PROPERTY(hv::ArcadeSheetHeader keptHeader READ keptHeader NOTIFY keptHeaderChanged FINAL)
    Q_PROPERTY(hv::ArcadeSheetScene scene READ scene NOTIFY sceneChanged FINAL)
    //! The players by score, highest first: key (the user), name, score, own, highlighted.
    Q_PROPERTY(hv::KeyedListModel *scores READ scores CONSTANT FINAL)
    Q_PROPERTY(hv::HeadsUpPanelModel *headsUp READ headsUp NOTIFY panelsChanged FINAL)
    Q_PROPERTY(hv::TriviaPanelModel *trivia READ trivia NOTIFY panelsChanged FINAL)
    Q_PROPERTY(hv::QuipPanelModel *quip READ quip NOTIFY panelsChanged FINAL)
    Q_PROPERTY(hv::WavelengthPanelModel *wavelength READ wavelength NOTIFY panelsChanged FINAL)
    Q_PROPERTY(hv::ArcadePodiumModel *podium READ podium NOTIFY panelsChanged FINAL)

public:
    //! The running game's kind; None without a game.
    enum class Kind { None, HeadsUp, Trivia, Quip, Wavelength };
    Q_ENUM(Kind)

    explicit ArcadePanelModel(QObject *parent = nullptr);
    ~ArcadePanelModel() override;

    ArcadeStore *store() const { return m_store; }
    void setStore(ArcadeStore *store);

    bool hasGame() const { return m_store && m_store->hasGame(); }
    Kind kind() const { return m_kind; }
    const ArcadeSheetHeader &header() const { return m_header; }
    const ArcadeSheetHeader &keptHeader() const { return m_keptHeader; }
    const ArcadeSheetScene &scene() const { return m_scene; }
    KeyedListModel *scores() const { return m_scores; }
    HeadsUpPanelModel *headsUp() const { return m_panels ? m_panels->headsUp.get() : nullptr; }
    TriviaPanelModel *trivia() const { return m_panels ? m_panels->trivia.get() : nullptr; }
    QuipPanelModel *quip() const { return m_panels ? m_panels->quip.get() : nullptr; }
    WavelengthPanelModel *wavelength() const { return m_panels ? m_panels->wavelength.get() : nullptr; }
    ArcadePodiumModel *podium() const { return m_panels ? m_panels->podium.get() : nullptr; }

    //! Seconds to the current deadline on the server's clock; 0 without one. Read on each tick of a countdown.
    Q_INVOKABLE double secondsLeft() const;
    //! "1:06" for 65.2 seconds.
    Q_INVOKABLE static QString clockText(double seconds);
    Q_INVOKABLE static bool pillUrgent(double seconds);
    Q_INVOKABLE static bool barUrgent(double seconds);
    Q_INVOKABLE static double barFillWidth(double seconds, double window, double width);
    //! Ends the game for everyone; the sheet goes when the server's state says so.
    Q_INVOKABLE void end();

Q_SIGNALS:
    void storeChanged();
    //! The presenters of the panels: made afresh for each store.
    void panelsChanged();
    void kindChanged();
    void headerChanged();
    void keptHeaderChanged();
    void sceneChanged();

private:
    struct Panels
    {
        std::unique_ptr<HeadsUpPanelModel> headsUp;
        std::unique_ptr<TriviaPanelModel> trivia;
        std::unique_ptr<QuipPanelModel> quip;
        std::unique_ptr<WavelengthPanelModel> wavelength;
        std::unique_ptr<ArcadePodiumModel> podium;
    };

    //! Works out the header, the scene and the scores again from the store; each notifies on its own.
    void rebuild();

    QPointer<ArcadeStore> m_store;
    std::unique_ptr<Panels> m_panels;
    QList<QMetaObject::Connection> m_connections;
    Kind m_kind = Kind::None;
    ArcadeSheetHeader m_header;
    ArcadeSheetHeader m_keptHeader;
    ArcadeSheetScene m_scene;
    KeyedListModel *m_scores;
};

//! Where the confetti's pieces are during a burst, for the view that draws them.
class ConfettiLayout : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    //! {x, y, width, height, opacity, colourIndex} of each piece on screen `elapsed` seconds into a burst.
    Q_INVOKABLE static QVariantList placements(double elapsed, double width, double height);
};

//! The drag-to-hide rule of the game sheets and the two faces every game panel shares, for the views.
class GameStageRules : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(StageRules)
    QML_SINGLETON
    //! The game panels' titles: the title 2 style, bold.
    Q_PROPERTY(QFont gameTitleFont READ gameTitleFont CONSTANT FINAL)
    //! The game panels' large countdown digits: 56 pixels, bold.
    Q_PROPERTY(QFont gameCountdownFont READ gameCountdownFont CONSTANT FINAL)

public:
    using QObject::QObject;

    static QFont gameTitleFont();
    static QFont gameCountdownFont();

    //! Whether a drag released at `translation` points, moving at `velocity` points a second, hides a sheet that
    //! goes at `distance` points.
    Q_INVOKABLE static bool dismisses(double translation, double velocity, double distance);
    //! A game sheet's height in a container `containerHeight` high: its `share` of it, but in a small window (the
    //! mini call window) as much as leaves the top row of controls clear, up to 240, so a game stays playable.
    Q_INVOKABLE static double sheetHeight(double containerHeight, double share);
    //! A game colour as text on the dark game sheet or on a capsule of its own colour there: lifted a third of
    //! the way to white, so that it reads (4.5:1) where the colour itself does not.
    Q_INVOKABLE static QColor textTint(const QColor &tint);
    //! The name of a party game by its picker kind ("sketch", "imposter", …), as the picker shows it; empty for none.
    Q_INVOKABLE static QString gameTitle(const QString &kind);
    //! The first control under `item` that Tab stops at, in the order Tab goes (shown, enabled, taking the focus
    //! on Tab), or null: where a sheet puts the keyboard when it comes.
    Q_INVOKABLE static QQuickItem *firstControl(QQuickItem *item);
    //! Whether focus given for `reason` (a Qt::FocusReason) came from the keyboard: Tab, Backtab or a shortcut, the
    //! reasons a control shows its focus ring for.
    Q_INVOKABLE static bool keyboardFocus(int reason);
};

} // namespace hv
