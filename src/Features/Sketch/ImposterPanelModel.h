#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/ImposterRecords.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>
#include <stop_token>

namespace hv {

class GameStore;

//! The rules of the Imposter panel over the party's game store: the intro each player walks through at the start
//! of a round (a 3, 2, 1 countdown 0.65 s apart, the role card, the clue order), the clue round, the vote and the
//! reveal, and the stage's tint. The intro is this viewer's own: nothing of it is sent.
class ImposterPanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen over the party's Imposter store")
    Q_PROPERTY(bool visible READ visible NOTIFY changed FINAL)
    Q_PROPERTY(QString phaseKey READ phaseKey NOTIFY changed FINAL)
    Q_PROPERTY(QString stageTint READ stageTint NOTIFY changed FINAL)
    Q_PROPERTY(bool endVisible READ endVisible NOTIFY changed FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY changed FINAL)
    Q_PROPERTY(int countdown READ countdown NOTIFY changed FINAL)
    Q_PROPERTY(bool youAreImposter READ youAreImposter NOTIFY changed FINAL)
    Q_PROPERTY(bool youArePlayer READ youArePlayer NOTIFY changed FINAL)
    Q_PROPERTY(QString yourWord READ yourWord NOTIFY changed FINAL)
    Q_PROPERTY(QString category READ category NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList orderRows READ orderRows NOTIFY changed FINAL)
    Q_PROPERTY(QString secretText READ secretText NOTIFY changed FINAL)
    Q_PROPERTY(QString orderLine READ orderLine NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList voteRows READ voteRows NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList voteDots READ voteDots NOTIFY changed FINAL)
    Q_PROPERTY(QString votingStatus READ votingStatus NOTIFY changed FINAL)
    Q_PROPERTY(bool hasReveal READ hasReveal NOTIFY changed FINAL)
    Q_PROPERTY(bool crewWon READ crewWon NOTIFY changed FINAL)
    Q_PROPERTY(QString revealHeadline READ revealHeadline NOTIFY changed FINAL)
    Q_PROPERTY(QString revealSentence READ revealSentence NOTIFY changed FINAL)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed FINAL)

public:
    enum class Stage { Word, Order, Live };
    static constexpr std::chrono::milliseconds kCountdownStep{650};

    ImposterPanelModel(GameStore &store, Clock &clock, QObject *parent = nullptr);

    bool visible() const;
    //! In the clue phase the intro stage ("word", "order", "live"); else "voting" or "reveal".
    QString phaseKey() const;
    QString stageTint() const;
    bool endVisible() const;
    bool busy() const;
    Stage stage() const { return m_stage; }
    //! The countdown's number; 0 when none runs.
    int countdown() const { return m_countdown.value_or(0); }
    bool youAreImposter() const;
    bool youArePlayer() const;
    QString yourWord() const;
    QString category() const;
    //! {number, first, name, avatarName} per player in clue order.
    QVariantList orderRows() const;
    QString secretText() const;
    QString orderLine() const;
    //! {userId, name, avatarName, mine, self, enabled} per player in list order.
    QVariantList voteRows() const;
    //! One flag per player: has voted.
    QVariantList voteDots() const;
    QString votingStatus() const;
    bool hasReveal() const;
    bool crewWon() const;
    QString revealHeadline() const;
    QString revealSentence() const;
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
    void changed();

private:
    const ImposterGameDTO *game() const;
    void gameChanged();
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
};

} // namespace hv
