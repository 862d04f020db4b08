#pragma once

#include "Features/Arcade/ArcadePodiumModel.h"
#include "Features/Arcade/ArcadeStore.h"
#include "Features/Arcade/HeadsUpPanelModel.h"
#include "Features/Arcade/QuipPanelModel.h"
#include "Features/Arcade/TriviaPanelModel.h"
#include "Features/Arcade/WavelengthPanelModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qqmlintegration.h>

#include <memory>

namespace hv {

//! The running arcade game's sheet over one party's store: the header (the kind's title pill, End for players),
//! the kind's look, the scene key that decides when the sheet slides to a new scene, the countdown of the
//! current deadline, and the presenter of each kind's panel and of the podium. The views pick the panel by `kind`
//! and show the podium when `showsPodium`. Made by the view that shows the sheet; it follows its store.
class ArcadePanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(hv::ArcadeStore *store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(bool hasGame READ hasGame NOTIFY changed FINAL)
    //! "headsUp", "trivia", "quip" or "wavelength"; empty without a game.
    Q_PROPERTY(QString kind READ kind NOTIFY changed FINAL)
    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed FINAL)
    //! A colour of the theme, by its property name.
    Q_PROPERTY(QString tint READ tint NOTIFY changed FINAL)
    Q_PROPERTY(double heightShare READ heightShare NOTIFY changed FINAL)
    Q_PROPERTY(QString sceneKey READ sceneKey NOTIFY changed FINAL)
    Q_PROPERTY(bool showsPodium READ showsPodium NOTIFY changed FINAL)
    Q_PROPERTY(bool showsEnd READ showsEnd NOTIFY changed FINAL)
    Q_PROPERTY(bool endEnabled READ endEnabled NOTIFY changed FINAL)
    Q_PROPERTY(bool hasDeadline READ hasDeadline NOTIFY changed FINAL)
    //! The players by score, highest first: {userId, name, score, own, highlighted}.
    Q_PROPERTY(QVariantList scoreStrip READ scoreStrip NOTIFY changed FINAL)
    Q_PROPERTY(hv::HeadsUpPanelModel *headsUp READ headsUp NOTIFY storeChanged FINAL)
    Q_PROPERTY(hv::TriviaPanelModel *trivia READ trivia NOTIFY storeChanged FINAL)
    Q_PROPERTY(hv::QuipPanelModel *quip READ quip NOTIFY storeChanged FINAL)
    Q_PROPERTY(hv::WavelengthPanelModel *wavelength READ wavelength NOTIFY storeChanged FINAL)
    Q_PROPERTY(hv::ArcadePodiumModel *podium READ podium NOTIFY storeChanged FINAL)

public:
    explicit ArcadePanelModel(QObject *parent = nullptr);
    ~ArcadePanelModel() override;

    ArcadeStore *store() const { return m_store; }
    void setStore(ArcadeStore *store);

    bool hasGame() const { return m_store && m_store->hasGame(); }
    QString kind() const;
    QString title() const;
    QString symbol() const;
    QString tint() const;
    double heightShare() const;
    QString sceneKey() const;
    bool showsPodium() const;
    bool showsEnd() const { return hasGame() && m_store->game()->youArePlayer; }
    bool endEnabled() const { return hasGame() && !m_store->busy(); }
    bool hasDeadline() const { return hasGame() && m_store->game()->deadlineMs.has_value(); }
    QVariantList scoreStrip() const;
    HeadsUpPanelModel *headsUp() const { return m_panels ? m_panels->headsUp.get() : nullptr; }
    TriviaPanelModel *trivia() const { return m_panels ? m_panels->trivia.get() : nullptr; }
    QuipPanelModel *quip() const { return m_panels ? m_panels->quip.get() : nullptr; }
    WavelengthPanelModel *wavelength() const { return m_panels ? m_panels->wavelength.get() : nullptr; }
    ArcadePodiumModel *podium() const { return m_panels ? m_panels->podium.get() : nullptr; }

    //! Seconds to the current deadline on the server's clock; 0 without one. Read on each tick of a countdown.
    Q_INVOKABLE double secondsLeft() const;
    //! The whole window of the current deadline, from the state's making to the deadline, in seconds.
    Q_INVOKABLE double windowSeconds() const;
    //! "1:06" for 65.2 seconds.
    Q_INVOKABLE static QString clockText(double seconds);
    Q_INVOKABLE static bool pillUrgent(double seconds);
    Q_INVOKABLE static bool barUrgent(double seconds);
    Q_INVOKABLE static double barFillWidth(double seconds, double window, double width);
    //! Ends the game for everyone; the sheet goes when the server's state says so.
    Q_INVOKABLE void end();

Q_SIGNALS:
    void storeChanged();
    void changed();

private:
    struct Panels
    {
        std::unique_ptr<HeadsUpPanelModel> headsUp;
        std::unique_ptr<TriviaPanelModel> trivia;
        std::unique_ptr<QuipPanelModel> quip;
        std::unique_ptr<WavelengthPanelModel> wavelength;
        std::unique_ptr<ArcadePodiumModel> podium;
    };

    QPointer<ArcadeStore> m_store;
    std::unique_ptr<Panels> m_panels;
    QList<QMetaObject::Connection> m_connections;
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

//! The drag-to-hide rule of the game sheets, for the views.
class GameStageRules : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(StageRules)
    QML_SINGLETON

public:
    using QObject::QObject;

    //! Whether a drag released at `translation` points, moving at `velocity` points a second, hides a sheet that
    //! goes at `distance` points.
    Q_INVOKABLE static bool dismisses(double translation, double velocity, double distance);
    //! A game sheet's height in a container `containerHeight` high: its `share` of it, but in a small window (the
    //! mini call window) as much as leaves the top row of controls clear, up to 240, so a game stays playable.
    Q_INVOKABLE static double sheetHeight(double containerHeight, double share);
};

} // namespace hv
