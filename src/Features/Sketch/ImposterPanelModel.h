#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/ImposterRecords.h"
#include "DesignSystem/KeyedListModel.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>
#include <stop_token>

namespace hv {

class GameStore;

//! The frame around every scene: whether there is a game, the stage's tint, End for players, a request in flight.
struct ImposterFrame
{
    Q_GADGET
    QML_VALUE_TYPE(imposterFrame)

    Q_PROPERTY(bool visible MEMBER visible)
    Q_PROPERTY(QString stageTint MEMBER stageTint)
    Q_PROPERTY(bool endVisible MEMBER endVisible)
    Q_PROPERTY(bool busy MEMBER busy)

public:
    bool visible = false;
    QString stageTint;
    bool endVisible = false;
    bool busy = false;

    bool operator==(const ImposterFrame &) const = default;
};

//! The viewer's own round: the countdown, the role card, and the clue round's secret and order.
struct ImposterRound
{
    Q_GADGET
    QML_VALUE_TYPE(imposterRound)

    //! The countdown's number; 0 when none runs.
    Q_PROPERTY(int countdown MEMBER countdown)
    Q_PROPERTY(bool youAreImposter MEMBER youAreImposter)
    Q_PROPERTY(bool youArePlayer MEMBER youArePlayer)
    Q_PROPERTY(QString yourWord MEMBER yourWord)
    Q_PROPERTY(QString category MEMBER category)
    Q_PROPERTY(QString secretText MEMBER secretText)
    Q_PROPERTY(QString orderLine MEMBER orderLine)

public:
    int countdown = 0;
    bool youAreImposter = false;
    bool youArePlayer = false;
    QString yourWord;
    QString category;
    QString secretText;
    QString orderLine;

    bool operator==(const ImposterRound &) const = default;
};

//! The vote's status line and the reveal.
struct ImposterOutcome
{
    Q_GADGET
    QML_VALUE_TYPE(imposterOutcome)

    Q_PROPERTY(QString votingStatus MEMBER votingStatus)
    Q_PROPERTY(bool hasReveal MEMBER hasReveal)
    Q_PROPERTY(bool crewWon MEMBER crewWon)
    Q_PROPERTY(QString revealHeadline MEMBER revealHeadline)
    Q_PROPERTY(QString revealSentence MEMBER revealSentence)

public:
    QString votingStatus;
    bool hasReveal = false;
    bool crewWon = false;
    QString revealHeadline;
    QString revealSentence;

    bool operator==(const ImposterOutcome &) const = default;
};

//! The rules of the Imposter panel over the party's game store: the intro each player walks through at the start
//! of a round (a 3, 2, 1 countdown 0.65 s apart, the role card, the clue order), the clue round, the vote and the
//! reveal, and the stage's tint. The intro is this viewer's own: nothing of it is sent.
class ImposterPanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen over the party's Imposter store")
    Q_PROPERTY(Scene scene READ scene NOTIFY sceneChanged FINAL)
    Q_PROPERTY(hv::ImposterFrame frame READ frame NOTIFY frameChanged FINAL)
    Q_PROPERTY(hv::ImposterRound round READ round NOTIFY roundChanged FINAL)
    Q_PROPERTY(hv::ImposterOutcome outcome READ outcome NOTIFY outcomeChanged FINAL)
    //! Per player in clue order: key (the user), number, first, name, avatarName.
    Q_PROPERTY(hv::KeyedListModel *orderRows READ orderRows CONSTANT FINAL)
    //! Per player in list order: key (the user), userId, name, avatarName, mine, self, enabled.
    Q_PROPERTY(hv::KeyedListModel *voteRows READ voteRows CONSTANT FINAL)
    //! Per player: key (the user), voted.
    Q_PROPERTY(hv::KeyedListModel *voteDots READ voteDots CONSTANT FINAL)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged FINAL)

public:
    enum class Stage { Word, Order, Live };
    //! What shows: in the clue phase the intro's stage, else the vote or the reveal; NoScene without a game.
    enum class Scene { NoScene, Word, Order, Live, Voting, Reveal };
    Q_ENUM(Scene)
    static constexpr std::chrono::milliseconds kCountdownStep{650};

    ImposterPanelModel(GameStore &store, Clock &clock, QObject *parent = nullptr);

    Scene scene() const { return m_scene; }
    const ImposterFrame &frame() const { return m_frame; }
    const ImposterRound &round() const { return m_round; }
    const ImposterOutcome &outcome() const { return m_outcome; }
    KeyedListModel *orderRows() const { return m_orderRows; }
    KeyedListModel *voteRows() const { return m_voteRows; }
    KeyedListModel *voteDots() const { return m_voteDots; }
    Stage stage() const { return m_stage; }
    //! The countdown's number; 0 when none runs.
    int countdown() const { return m_countdown.value_or(0); }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    //! The panel came on screen: the intro starts for the round shown.
    Q_INVOKABLE void appear();
    //! The panel left the screen: the intro stops.
    Q_INVOKABLE void disappear();
    //! Next on the role card, "Let's play" on the clue order.
    Q_INVOKABLE void advance();
    Q_INVOKABLE void end();
    Q_INVOKABLE void callVote();
    Q_INVOKABLE void vote(const QString &userId);
    Q_INVOKABLE void playAgain();

Q_SIGNALS:
    void sceneChanged();
    void frameChanged();
    void roundChanged();
    void outcomeChanged();
    void reduceMotionChanged();

private:
    const ImposterGameDTO *game() const;
    void gameChanged();
    //! Works out every part and list again from the store and the intro; each notifies on its own.
    void rebuild();
    Scene makeScene() const;
    ImposterFrame makeFrame() const;
    ImposterRound makeRound() const;
    ImposterOutcome makeOutcome() const;
    QList<QVariantMap> orderRowMaps() const;
    QList<QVariantMap> voteRowMaps() const;
    QList<QVariantMap> voteDotMaps() const;
    void startIntro();
    static QCoro::Task<void> runIntro(QPointer<ImposterPanelModel> self, QUuid round, std::stop_token token);

    QPointer<GameStore> m_store;
    Clock &m_clock;
    Stage m_stage = Stage::Live;
    std::optional<int> m_countdown;
    bool m_reduceMotion = false;
    bool m_onScreen = false;
    std::optional<QUuid> m_introRound;
    std::optional<ImposterGameDTO::Phase> m_lastPhase;
    TaskHandle m_intro;
    Scene m_scene = Scene::NoScene;
    ImposterFrame m_frame;
    ImposterRound m_round;
    ImposterOutcome m_outcome;
    KeyedListModel *m_orderRows;
    KeyedListModel *m_voteRows;
    KeyedListModel *m_voteDots;
};

} // namespace hv
