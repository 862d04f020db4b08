#pragma once

#include "Async/Clock.h"
#include "CoreModels/ArcadeRecords.h"
#include "CoreModels/Identifier.h"
#include "Features/Arcade/ArcadeClock.h"
#include "Features/Arcade/GameKit.h"
#include "Networking/Signaling/ArcadeSignaling.h"

#include <QCoroTask>

#include <QObject>
#include <QString>
#include <QUuid>
#include <qqmlintegration.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

//! The client side of the four arcade games of one party. The back end owns phases, turns, deadlines and
//! scores; the store mirrors the newest state of its party, estimates the server's clock (its part
//! `serverClock`), sends the players' requests and turns every failure into one sentence. Lives on the main
//! thread, like every task it starts.
//!
//! Game state comes only from the signal stream (which also carries the answers to the store's own requests);
//! the replies themselves are discarded.
class ArcadeStore final : public GameStoreBase
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(bool hasGame READ hasGame NOTIFY gameChanged FINAL)

public:
    using CalibratedOffset = GameServerClock::CalibratedOffset;

    static constexpr std::chrono::milliseconds kNudgeLag = arcade::kNudgeLag;

    ArcadeStore(PartyID party,
                UserID viewer,
                ArcadeSignaling &signaling,
                Clock &clock,
                CalibratedOffset calibratedOffset = {},
                QObject *parent = nullptr);
    ~ArcadeStore() override;

    const PartyID &party() const { return m_party; }
    const UserID &viewer() const { return m_viewer; }
    //! The server's clock as the party's states tell it, and the nudge owed at the game's next event.
    const ArcadeClock &serverClock() const { return m_serverClock; }

    const std::optional<ArcadeGameDTO> &game() const { return m_game; }
    bool hasGame() const { return m_game.has_value(); }

    //! Follows the party's arcade states until the stream ends or `token` stops; one observation per store.
    QCoro::Task<void> observe(std::stop_token token = {});

    QCoro::Task<void> start(ArcadeGameDTO::Kind kind);
    QCoro::Task<void> end();
    //! Sends one action of the running round; actions are never gated by `busy`.
    QCoro::Task<void> sendAction(ArcadeAction action);

    QCoro::Task<void> markWord(bool correct, qint64 wordIndex);
    QCoro::Task<void> answerTrivia(qint64 choice);
    QCoro::Task<void> submitQuip(QString text);
    QCoro::Task<void> voteQuip(qint64 entry);
    QCoro::Task<void> submitClue(QString text);
    QCoro::Task<void> setDial(qint64 value);

    // The views' entry points: each starts its operation and lets it run on its own.
    Q_INVOKABLE void requestStart(const QString &kind);
    Q_INVOKABLE void requestEnd();
    Q_INVOKABLE void requestMarkWord(bool correct, qint64 wordIndex);
    Q_INVOKABLE void requestAnswerTrivia(qint64 choice);
    Q_INVOKABLE void requestSubmitQuip(const QString &text);
    Q_INVOKABLE void requestVoteQuip(qint64 entry);
    Q_INVOKABLE void requestSubmitClue(const QString &text);
    Q_INVOKABLE void requestSetDial(qint64 value);

    //! The sentence for a failed request other than a refusal by the back end.
    static QString unreachableSentence();

Q_SIGNALS:
    void gameChanged();

private:
    void apply(const ArcadeSignal &signal);
    //! Runs the request `make(store)` starts behind the busy gate; its state comes back through the feed.
    template <class Make> QCoro::Task<void> perform(Make make);
    QCoro::Task<void> submitText(ArcadeAction::Kind kind, QString text);

    const PartyID m_party;
    const UserID m_viewer;
    ArcadeSignaling &m_signaling;
    ArcadeClock m_serverClock;
    std::optional<ArcadeGameDTO> m_game;
};

} // namespace hv
