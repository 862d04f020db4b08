/*
 * Mirrors one party's arcade game and sends the players' requests. State flows one way: observe()
 * passes each signal to apply(), which filters it, calibrates the server clock, publishes m_game
 * and then schedules the nudge. Requests flow the other way and never write m_game themselves.
 * Starting and ending a game go through the gate in perform(), while moves within a round go
 * through sendAction() ungated. The request methods for the views wrap these tasks and detach
 * them, so their callers have nothing to await.
 */
#include "Features/Arcade/ArcadeStore.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Arcade/GameKit.h"
#include "Features/Arcade/Logging.h"

#include <QThread>

#include <algorithm>

namespace hv {

namespace {

//! Whether every list of an arcade state fits a party.
bool arcadeStateFits(const ArcadeGameDTO &game)
{
    using L = GameStateLimits;
    // The player list is common to all four games, so it is measured once and checked in whichever
    // branch matches the payload.
    const qsizetype players = game.players.size();
    if (const auto *headsUp = std::get_if<HeadsUpGameDTO>(&game.payload)) {
        return gameStateFits(
            "heads-up",
            {{"players", players, L::kMembers}, {"word results", headsUp->results.size(), L::kFeedRows}});
    }
    if (const auto *trivia = std::get_if<TriviaGameDTO>(&game.payload)) {
        // An absent reveal counts as zero results, so a question still open passes on its other
        // lists alone.
        return gameStateFits("trivia",
                             {{"players", players, L::kMembers},
                              {"options", trivia->options.size(), L::kChoices},
                              {"answers", trivia->answered.size(), L::kMembers},
                              {"results", trivia->reveal ? trivia->reveal->results.size() : 0, L::kMembers}});
    }
    if (const auto *quip = std::get_if<QuipGameDTO>(&game.payload)) {
        // Each result carries its own voter list, so the longest one stands for them all. Lists of
        // 2, 5 and 3 voters are checked as 5; absent results leave it at 0.
        qsizetype voters = 0;
        for (const auto &result : quip->results.value_or(QList<QuipGameDTO::EntryResult>())) {
            voters = std::max(voters, result.voterUserIDs.size());
        }
        return gameStateFits("quip",
                             {{"players", players, L::kMembers},
                              {"statuses", quip->status.size(), L::kMembers},
                              {"entries", quip->entries ? quip->entries->size() : 0, L::kChoices},
                              {"results", quip->results ? quip->results->size() : 0, L::kChoices},
                              {"voters", voters, L::kMembers}});
    }
    // The last alternative is fetched without a test, and std::get throws if the payload holds
    // anything else. A further game type therefore needs its own branch above this line.
    const auto &wavelength = std::get<WavelengthGameDTO>(game.payload);
    return gameStateFits("wavelength",
                         {{"players", players, L::kMembers},
                          {"locks", wavelength.locked.size(), L::kMembers},
                          {"results", wavelength.reveal ? wavelength.reveal->results.size() : 0, L::kMembers}});
}

} // namespace

ArcadeStore::ArcadeStore(PartyID party,
                         UserID viewer,
                         ArcadeSignaling &signaling,
                         Clock &clock,
                         CalibratedOffset calibratedOffset,
                         QObject *parent)
    : GameStoreBase(parent)
    , m_party(std::move(party))
    , m_viewer(std::move(viewer))
    , m_signaling(signaling)
    , m_serverClock(clock, std::move(calibratedOffset))
{ }

ArcadeStore::~ArcadeStore() = default;

QString ArcadeStore::unreachableSentence()
{
    return arcade::unreachableSentence();
}

// ---- the feed ------------------------------------------------------------------------------------------------

QCoro::Task<void> ArcadeStore::observe(std::stop_token token)
{
    // The store has no locking of its own, so its state must be touched from the thread it lives
    // on.
    Q_ASSERT(thread() == QThread::currentThread());
    if (co_await follow(m_signaling.arcadeSignals(), std::move(token), [this](ArcadeSignal signal) {
            apply(signal);
        })) {
        // Leaving the hang's screen ends the observation, and the nudge goes with it.
        m_serverClock.cancelNudge();
    }
}

// The one place where m_game changes. A signal without a game is valid and clears it, whereas a
// state for another party or with an oversized list is dropped whole, leaving the previous state
// on show.
void ArcadeStore::apply(const ArcadeSignal &signal)
{
    if (signal.party != m_party || (signal.game && !arcadeStateFits(*signal.game))) {
        return;
    }
    // Calibration comes before gameChanged goes out, so a handler that reads serverClock() finds
    // it already updated from this state.
    if (signal.game) {
        m_serverClock.calibrate(*signal.game);
    }
    hv::setNotifying(m_game, signal.game, this, &ArcadeStore::gameChanged);
    // This must follow the update of m_game, since the first callback hands out a reference to
    // that member rather than a copy of the signal's game. It runs for a cleared game too.
    m_serverClock.scheduleNudge<ArcadeGameDTO>(
        this,
        [this]() -> const std::optional<ArcadeGameDTO> & {
            return m_game;
        },
        [this](QUuid round, std::stop_token stop) {
            return arcade::discardReply(m_signaling.nudgeArcade(m_party, round, std::move(stop)));
        });
}

// ---- requests ------------------------------------------------------------------------------------------------

template <class Make> QCoro::Task<void> ArcadeStore::perform(Make make)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // The result handler is empty on purpose: storing the reply here would open a second way into
    // m_game, past the party and size checks in apply().
    return gated(
        [this, make = std::move(make)] {
            return make(*this);
        },
        [](const std::optional<ArcadeGameDTO> &) {});
}

// The party is captured by value and the store comes in as an argument, so the lambda holds no
// pointer of its own to the store.
QCoro::Task<void> ArcadeStore::start(ArcadeGameDTO::Kind kind)
{
    return perform([party = m_party, kind, lifetime = lifetime()](ArcadeStore &store) {
        return store.m_signaling.startArcade(party, kind, lifetime);
    });
}

QCoro::Task<void> ArcadeStore::end()
{
    // Ending needs a round to name, so without a game this completes without sending anything.
    if (!m_game) {
        return arcade::nothingToDo();
    }
    // The round is the one shown when the end was asked for, even if the gate turns it away.
    return perform([party = m_party, round = m_game->roundID, lifetime = lifetime()](ArcadeStore &store) {
        return store.m_signaling.endArcade(party, round, lifetime);
    });
}

QCoro::Task<void> ArcadeStore::sendAction(ArcadeAction action)
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (!m_game) {
        return arcade::nothingToDo();
    }
    // The round is read now rather than when the request runs, so a move made just before a new
    // round still names the round it was meant for.
    return ungated([this, round = m_game->roundID, action = std::move(action), lifetime = lifetime()] {
        return m_signaling.arcadeAction(m_party, round, action, lifetime);
    });
}

QCoro::Task<void> ArcadeStore::markWord(bool correct, qint64 wordIndex)
{
    return sendAction(ArcadeAction::mark(correct, wordIndex));
}

QCoro::Task<void> ArcadeStore::answerTrivia(qint64 choice)
{
    return sendAction(ArcadeAction::answer(choice));
}

QCoro::Task<void> ArcadeStore::submitQuip(QString text)
{
    return submitText(ArcadeAction::Kind::Submit, std::move(text));
}

QCoro::Task<void> ArcadeStore::voteQuip(qint64 entry)
{
    return sendAction(ArcadeAction::vote(entry));
}

QCoro::Task<void> ArcadeStore::submitClue(QString text)
{
    return submitText(ArcadeAction::Kind::Clue, std::move(text));
}

// Values outside the dial are pulled to its nearest end rather than refused: 130 is sent as 100
// and -5 as 0.
QCoro::Task<void> ArcadeStore::setDial(qint64 value)
{
    return sendAction(ArcadeAction::dial(std::clamp<qint64>(value, 0, 100)));
}

QCoro::Task<void> ArcadeStore::submitText(ArcadeAction::Kind kind, QString text)
{
    // Whitespace and line breaks at both ends go; what is left empty is never sent.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return arcade::nothingToDo();
    }
    // Emptiness was judged on the trimmed text, and that same text is what goes out. The kind
    // tells a quip from a clue, the only difference between the two callers.
    return sendAction(ArcadeAction::withText(kind, trimmed));
}

// ---- the views' entry points ---------------------------------------------------------------------------------

void ArcadeStore::requestStart(const QString &kind)
{
    // The text must match a raw enum value. Any other text is logged and starts nothing, so a
    // misspelt kind in a view shows up only in the log.
    if (const auto game = json::enumFromRaw<ArcadeGameDTO::Kind>(kind.toStdString())) {
        detach(start(*game));
        return;
    }
    qCWarning(lcArcade) << "no arcade game is called" << kind;
}

void ArcadeStore::requestEnd()
{
    // With no game this detaches a task that has nothing to do, so views may call it at any time.
    detach(end());
}

void ArcadeStore::requestMarkWord(bool correct, qint64 wordIndex)
{
    detach(markWord(correct, wordIndex));
}

void ArcadeStore::requestAnswerTrivia(qint64 choice)
{
    detach(answerTrivia(choice));
}

void ArcadeStore::requestSubmitQuip(const QString &text)
{
    detach(submitQuip(text));
}

void ArcadeStore::requestVoteQuip(qint64 entry)
{
    detach(voteQuip(entry));
}

void ArcadeStore::requestSubmitClue(const QString &text)
{
    detach(submitClue(text));
}

void ArcadeStore::requestSetDial(qint64 value)
{
    detach(setDial(value));
}

} // namespace hv

#include "moc_ArcadeStore.cpp"
