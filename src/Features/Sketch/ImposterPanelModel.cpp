/*
 * Turns the newest game state in the store, plus this viewer's own intro, into the values and
 * lists a panel shows. A store signal leads to `gameChanged`, which settles the stage and the
 * countdown, and then to `rebuild`, which works everything out from them; a change of the busy
 * flag goes straight to `rebuild`. The intro moves on by a timed coroutine and by `advance`. Stage
 * and countdown must be set before `rebuild` runs, because the make functions only read them.
 * Actions go to the store, and their effect comes back through its signals.
 */
#include "Features/Sketch/ImposterPanelModel.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Features/Sketch/GameStore.h"

#include <QVariantMap>

namespace hv {

using namespace Qt::StringLiterals;
using ImposterPhase = ImposterGameDTO::Phase;

// The three list models are children of this object and go with it. The clock is held by reference
// and must outlive the model, while the store sits in a QPointer and may go first.
ImposterPanelModel::ImposterPanelModel(GameStore &store, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_clock(clock)
    , m_orderRows(new KeyedListModel({"number", "first", "name", "avatarName"}, this))
    , m_voteRows(new KeyedListModel({"userId", "name", "avatarName", "mine", "self", "enabled"}, this))
    , m_voteDots(new KeyedListModel({"voted"}, this))
{
    connect(&store, &GameStore::gameChanged, this, &ImposterPanelModel::gameChanged);
    connect(&store, &GameStore::busyChanged, this, &ImposterPanelModel::rebuild);
    // Takes the phase of a game already running, so the first change signal is compared with it.
    // No intro starts here; that waits for `appear`.
    if (const auto *g = game()) {
        m_lastPhase = g->phase;
    }
    rebuild();
}

// The pointer leads into the store's own optional, so use it at once and fetch it again after any
// suspension. A non-null result also proves that `m_store` is alive, which the make functions rely
// on.
const ImposterGameDTO *ImposterPanelModel::game() const
{
    return m_store && m_store->game() ? &*m_store->game() : nullptr;
}

void ImposterPanelModel::gameChanged()
{
    const auto *g = game();
    const std::optional<ImposterPhase> phase = g ? std::optional(g->phase) : std::nullopt;
    // Needs a phase seen earlier: the first state of a game is no change. Clues to Voting moves
    // the stage to Live, while Reveal to Clues leaves it for `startIntro` to set.
    if (g && m_lastPhase && phase != m_lastPhase && *phase != ImposterPhase::Clues) {
        // Someone called the vote, or the round ended: whoever is still in the intro goes along.
        m_stage = Stage::Live;
    }
    m_lastPhase = phase;
    if (!g) {
        m_intro.cancel();
        // Forgetting the round lets any next game, even one with the same round ID, start an
        // intro.
        m_introRound.reset();
    } else if (m_onScreen && m_introRound != g->roundID) {
        startIntro();
    }
    rebuild();
}

void ImposterPanelModel::rebuild()
{
    hv::setNotifying(m_scene, makeScene(), this, &ImposterPanelModel::sceneChanged);
    hv::setNotifying(m_frame, makeFrame(), this, &ImposterPanelModel::frameChanged);
    hv::setNotifying(m_round, makeRound(), this, &ImposterPanelModel::roundChanged);
    hv::setNotifying(m_outcome, makeOutcome(), this, &ImposterPanelModel::outcomeChanged);
    m_orderRows->setRows(orderRowMaps());
    m_voteRows->setRows(voteRowMaps());
    m_voteDots->setRows(voteDotMaps());
}

// Only `startIntro` reads this flag, so a countdown already running goes on to its end.
void ImposterPanelModel::setReduceMotion(bool reduce)
{
    hv::setNotifying(m_reduceMotion, reduce, this, &ImposterPanelModel::reduceMotionChanged);
}

// Without a game this only marks the panel as on screen; `gameChanged` then starts the intro when
// a game arrives, since no intro round is recorded.
void ImposterPanelModel::appear()
{
    m_onScreen = true;
    if (game()) {
        startIntro();
        rebuild();
    }
}

// Stage and countdown keep their values here, as `startIntro` sets both again on the next
// appearance.
void ImposterPanelModel::disappear()
{
    m_onScreen = false;
    m_intro.cancel();
    m_introRound.reset();
}

// Needs a game: the pointer is used unchecked, so callers test first. They also call `rebuild`
// afterwards, as nothing is published here.
void ImposterPanelModel::startIntro()
{
    const auto *g = game();
    m_introRound = g->roundID;
    m_intro.cancel();
    // Watchers, and players who come in after the clue phase, have no role card to walk through
    // and go straight to Live.
    if (g->phase != ImposterPhase::Clues || !g->youArePlayer) {
        m_stage = Stage::Live;
        m_countdown.reset();
        return;
    }
    m_stage = Stage::Word;
    if (m_reduceMotion) {
        m_countdown.reset();
        return;
    }
    // Set before the task starts, because the loop in `runIntro` ends at once when there is no
    // countdown.
    m_countdown = 3;
    m_intro.start([self = QPointer<ImposterPanelModel>(this), round = g->roundID](std::stop_token token) {
        return runIntro(self, round, std::move(token));
    });
}

// Shows 3, 2 and 1 for one step each, so the role card opens after 3 × 650 ms = 1.95 s. It is
// static and takes a QPointer because the model may be destroyed during a sleep.
QCoro::Task<void> ImposterPanelModel::runIntro(QPointer<ImposterPanelModel> self, QUuid round, std::stop_token token)
{
    while (self && self->m_countdown && *self->m_countdown > 0) {
        const int shown = *self->m_countdown;
        // A stopped sleep throws CancelledError, which ends the intro where it stands.
        co_await sleepFor(kCountdownStep, token, self->m_clock);
        if (!self || token.stop_requested()) {
            co_return;
        }
        const auto *g = self->game();
        // Another round may have replaced this one during the sleep, and its countdown is not this
        // task's to change.
        if (!g || g->roundID != round) {
            co_return;
        }
        if (shown >= 2) {
            self->m_countdown = shown - 1;
        } else {
            self->m_countdown.reset();
        }
        self->rebuild();
    }
}

void ImposterPanelModel::advance()
{
    // A press during the countdown does nothing, so the role card cannot be skipped before it
    // shows. In Live there is nowhere further to go.
    if (m_stage == Stage::Word && !m_countdown) {
        m_stage = Stage::Order;
    } else if (m_stage == Stage::Order) {
        m_stage = Stage::Live;
    } else {
        return;
    }
    rebuild();
}

// ---- what shows ----------------------------------------------------------------------------------------------

ImposterPanelModel::Scene ImposterPanelModel::makeScene() const
{
    const auto *g = game();
    if (!g) {
        return Scene::NoScene;
    }
    switch (g->phase) {
    case ImposterPhase::Clues:
        switch (m_stage) {
        case Stage::Word:
            return Scene::Word;
        case Stage::Order:
            return Scene::Order;
        case Stage::Live:
            return Scene::Live;
        }
        break;
    case ImposterPhase::Voting:
        return Scene::Voting;
    case ImposterPhase::Reveal:
        return Scene::Reveal;
    }
    return Scene::NoScene;
}

ImposterFrame ImposterPanelModel::makeFrame() const
{
    ImposterFrame frame;
    const auto *g = game();
    // Filled in before the game check, so a start request in flight shows as busy even when there
    // is no game yet.
    frame.busy = m_store && m_store->busy();
    if (!g) {
        return frame;
    }
    frame.visible = true;
    frame.endVisible = g->youArePlayer;
    switch (g->phase) {
    case ImposterPhase::Clues:
        // The tint stays empty while the countdown runs, and again in the Order and Live stages.
        if (m_stage == Stage::Word && !m_countdown) {
            frame.stageTint = g->youAreImposter ? u"coral"_s : u"accent"_s;
        }
        break;
    case ImposterPhase::Voting:
        frame.stageTint = u"purple"_s;
        break;
    case ImposterPhase::Reveal:
        frame.stageTint = g->reveal && g->reveal->crewWon ? u"accent"_s : u"coral"_s;
        break;
    }
    return frame;
}

ImposterRound ImposterPanelModel::makeRound() const
{
    ImposterRound round;
    round.countdown = countdown();
    const auto *g = game();
    if (!g) {
        return round;
    }
    round.youAreImposter = g->youAreImposter;
    round.youArePlayer = g->youArePlayer;
    round.yourWord = g->yourWord.value_or(QString());
    round.category = g->category;
    if (!g->youArePlayer) {
        round.secretText = tr("Watching this round");
    } else {
        round.secretText = g->youAreImposter ? tr("You're the Imposter") : g->yourWord.value_or(QString());
    }
    QStringList names;
    for (const auto &player : g->players) {
        names.append(player.userID == m_store->viewer() ? tr("You") : player.displayName);
    }
    round.orderLine = tr("Order: %1").arg(names.join(u", "_s));
    return round;
}

ImposterOutcome ImposterPanelModel::makeOutcome() const
{
    ImposterOutcome outcome;
    const auto *g = game();
    if (!g) {
        return outcome;
    }
    // With five players of whom three have voted, the line says it waits for 2. An empty player
    // list counts as everyone voted.
    const auto waiting = std::count_if(g->players.begin(), g->players.end(), [](const auto &player) {
        return !player.hasVoted;
    });
    outcome.votingStatus = waiting > 0 ? tr("Waiting for %1…").arg(waiting) : tr("Everyone voted");
    if (g->reveal) {
        outcome.hasReveal = true;
        outcome.crewWon = g->reveal->crewWon;
        outcome.revealHeadline = outcome.crewWon ? tr("Caught!") : tr("The Imposter escaped");
        // Stays in place when the imposter's ID matches nobody in the player list.
        QString imposter = tr("Someone");
        for (const auto &player : g->players) {
            if (player.userID == g->reveal->imposterUserID) {
                imposter = player.displayName;
                break;
            }
        }
        // The two-argument `arg` fills both places in one pass, so a “%2” inside a player's name
        // is left as it is. The name is used even for the viewer, since “You was” would not read
        // well.
        outcome.revealSentence = tr("%1 was the Imposter. The word was “%2”.").arg(imposter, g->reveal->secretWord);
    }
    return outcome;
}

QList<QVariantMap> ImposterPanelModel::orderRowMaps() const
{
    QList<QVariantMap> rows;
    const auto *g = game();
    if (!g) {
        return rows;
    }
    for (qsizetype i = 0; i < g->players.size(); ++i) {
        const auto &player = g->players[i];
        rows.append(QVariantMap{{u"key"_s, player.userID.description()},
                                {u"number"_s, QString::number(i + 1)},
                                {u"first"_s, i == 0},
                                {u"name"_s, player.userID == m_store->viewer() ? tr("You") : player.displayName},
                                {u"avatarName"_s, player.displayName}});
    }
    return rows;
}

QList<QVariantMap> ImposterPanelModel::voteRowMaps() const
{
    QList<QVariantMap> rows;
    const auto *g = game();
    if (!g) {
        return rows;
    }
    // A vote needs a viewer who plays, another player as the suspect and no request in flight. The
    // busy part is why `busyChanged` leads to a rebuild.
    for (const auto &player : g->players) {
        const bool self = player.userID == m_store->viewer();
        rows.append(QVariantMap{{u"key"_s, player.userID.description()},
                                {u"userId"_s, player.userID.description()},
                                {u"name"_s, self ? tr("You") : player.displayName},
                                {u"avatarName"_s, player.displayName},
                                {u"mine"_s, g->yourVote && *g->yourVote == player.userID},
                                {u"self"_s, self},
                                {u"enabled"_s, !m_store->busy() && !self && g->youArePlayer}});
    }
    return rows;
}

QList<QVariantMap> ImposterPanelModel::voteDotMaps() const
{
    QList<QVariantMap> dots;
    if (const auto *g = game()) {
        for (const auto &player : g->players) {
            dots.append(QVariantMap{{u"key"_s, player.userID.description()}, {u"voted"_s, player.hasVoted}});
        }
    }
    return dots;
}

// ---- actions -------------------------------------------------------------------------------------------------

void ImposterPanelModel::end()
{
    if (m_store) {
        detach(m_store->end());
    }
}

void ImposterPanelModel::callVote()
{
    if (m_store) {
        detach(m_store->callVote());
    }
}

// Passes the row's ID on as text; turning it into a UserID is left to the store.
void ImposterPanelModel::vote(const QString &userId)
{
    if (m_store) {
        m_store->requestVote(userId);
    }
}

// The same request as a first start. If the state that follows has a new round ID, `gameChanged`
// runs the intro again.
void ImposterPanelModel::playAgain()
{
    if (m_store) {
        detach(m_store->start());
    }
}

} // namespace hv

#include "moc_ImposterPanelModel.cpp"
