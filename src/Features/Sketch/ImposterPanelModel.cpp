#include "Features/Sketch/ImposterPanelModel.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "Features/Sketch/GameStore.h"

#include <QVariantMap>

namespace hv {

using namespace Qt::StringLiterals;
using ImposterPhase = ImposterGameDTO::Phase;

ImposterPanelModel::ImposterPanelModel(GameStore &store, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_clock(clock)
{
    connect(&store, &GameStore::gameChanged, this, &ImposterPanelModel::gameChanged);
    connect(&store, &GameStore::busyChanged, this, &ImposterPanelModel::changed);
    if (const auto *g = game()) {
        m_lastPhase = g->phase;
    }
}

const ImposterGameDTO *ImposterPanelModel::game() const
{
    return m_store && m_store->game() ? &*m_store->game() : nullptr;
}

void ImposterPanelModel::gameChanged()
{
    const auto *g = game();
    const std::optional<ImposterPhase> phase = g ? std::optional(g->phase) : std::nullopt;
    if (g && m_lastPhase && phase != m_lastPhase && *phase != ImposterPhase::Clues) {
        // Someone called the vote, or the round ended: whoever is still in the intro goes along.
        m_stage = Stage::Live;
    }
    m_lastPhase = phase;
    if (!g) {
        m_intro.cancel();
        m_introRound.reset();
    } else if (m_onScreen && m_introRound != g->roundID) {
        startIntro();
    }
    Q_EMIT changed();
}

void ImposterPanelModel::setReduceMotion(bool reduce)
{
    if (m_reduceMotion != reduce) {
        m_reduceMotion = reduce;
        Q_EMIT changed();
    }
}

void ImposterPanelModel::appear()
{
    m_onScreen = true;
    if (game()) {
        startIntro();
        Q_EMIT changed();
    }
}

void ImposterPanelModel::disappear()
{
    m_onScreen = false;
    m_intro.cancel();
    m_introRound.reset();
}

void ImposterPanelModel::startIntro()
{
    const auto *g = game();
    m_introRound = g->roundID;
    m_intro.cancel();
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
    m_countdown = 3;
    m_intro.start([self = QPointer<ImposterPanelModel>(this), round = g->roundID](std::stop_token token) {
        return runIntro(self, round, std::move(token));
    });
}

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
        if (!g || g->roundID != round) {
            co_return;
        }
        if (shown >= 2) {
            self->m_countdown = shown - 1;
        } else {
            self->m_countdown.reset();
        }
        Q_EMIT self->changed();
    }
}

void ImposterPanelModel::advance()
{
    if (m_stage == Stage::Word && !m_countdown) {
        m_stage = Stage::Order;
    } else if (m_stage == Stage::Order) {
        m_stage = Stage::Live;
    } else {
        return;
    }
    Q_EMIT changed();
}

// ---- what shows ----------------------------------------------------------------------------------------------

bool ImposterPanelModel::visible() const
{
    return game() != nullptr;
}

QString ImposterPanelModel::phaseKey() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    switch (g->phase) {
    case ImposterPhase::Clues:
        switch (m_stage) {
        case Stage::Word:
            return u"word"_s;
        case Stage::Order:
            return u"order"_s;
        case Stage::Live:
            return u"live"_s;
        }
        break;
    case ImposterPhase::Voting:
        return u"voting"_s;
    case ImposterPhase::Reveal:
        return u"reveal"_s;
    }
    return QString();
}

QString ImposterPanelModel::stageTint() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    switch (g->phase) {
    case ImposterPhase::Clues:
        if (m_stage == Stage::Word && !m_countdown) {
            return g->youAreImposter ? u"coral"_s : u"accent"_s;
        }
        return QString();
    case ImposterPhase::Voting:
        return u"purple"_s;
    case ImposterPhase::Reveal:
        return g->reveal && g->reveal->crewWon ? u"accent"_s : u"coral"_s;
    }
    return QString();
}

bool ImposterPanelModel::endVisible() const
{
    return youArePlayer();
}

bool ImposterPanelModel::busy() const
{
    return m_store && m_store->busy();
}

bool ImposterPanelModel::youAreImposter() const
{
    const auto *g = game();
    return g && g->youAreImposter;
}

bool ImposterPanelModel::youArePlayer() const
{
    const auto *g = game();
    return g && g->youArePlayer;
}

QString ImposterPanelModel::yourWord() const
{
    const auto *g = game();
    return g ? g->yourWord.value_or(QString()) : QString();
}

QString ImposterPanelModel::category() const
{
    const auto *g = game();
    return g ? g->category : QString();
}

QVariantList ImposterPanelModel::orderRows() const
{
    QVariantList rows;
    const auto *g = game();
    if (!g) {
        return rows;
    }
    for (qsizetype i = 0; i < g->players.size(); ++i) {
        const auto &player = g->players[i];
        rows.append(QVariantMap{{u"number"_s, QString::number(i + 1)},
                                {u"first"_s, i == 0},
                                {u"name"_s, player.userID == m_store->viewer() ? tr("You") : player.displayName},
                                {u"avatarName"_s, player.displayName}});
    }
    return rows;
}

QString ImposterPanelModel::secretText() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    if (!g->youArePlayer) {
        return tr("Watching this round");
    }
    return g->youAreImposter ? tr("You're the Imposter") : g->yourWord.value_or(QString());
}

QString ImposterPanelModel::orderLine() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    QStringList names;
    for (const auto &player : g->players) {
        names.append(player.userID == m_store->viewer() ? tr("You") : player.displayName);
    }
    return tr("Order: %1").arg(names.join(u", "_s));
}

QVariantList ImposterPanelModel::voteRows() const
{
    QVariantList rows;
    const auto *g = game();
    if (!g) {
        return rows;
    }
    for (const auto &player : g->players) {
        const bool self = player.userID == m_store->viewer();
        rows.append(QVariantMap{{u"userId"_s, player.userID.description()},
                                {u"name"_s, self ? tr("You") : player.displayName},
                                {u"avatarName"_s, player.displayName},
                                {u"mine"_s, g->yourVote && *g->yourVote == player.userID},
                                {u"self"_s, self},
                                {u"enabled"_s, !m_store->busy() && !self && g->youArePlayer}});
    }
    return rows;
}

QVariantList ImposterPanelModel::voteDots() const
{
    QVariantList dots;
    if (const auto *g = game()) {
        for (const auto &player : g->players) {
            dots.append(player.hasVoted);
        }
    }
    return dots;
}

QString ImposterPanelModel::votingStatus() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    const auto waiting = std::count_if(g->players.begin(), g->players.end(), [](const auto &player) {
        return !player.hasVoted;
    });
    return waiting > 0 ? tr("Waiting for %1…").arg(waiting) : tr("Everyone voted");
}

bool ImposterPanelModel::hasReveal() const
{
    const auto *g = game();
    return g && g->reveal.has_value();
}

bool ImposterPanelModel::crewWon() const
{
    const auto *g = game();
    return g && g->reveal && g->reveal->crewWon;
}

QString ImposterPanelModel::revealHeadline() const
{
    if (!hasReveal()) {
        return QString();
    }
    return crewWon() ? tr("Caught!") : tr("The Imposter escaped");
}

QString ImposterPanelModel::revealSentence() const
{
    const auto *g = game();
    if (!g || !g->reveal) {
        return QString();
    }
    QString imposter = tr("Someone");
    for (const auto &player : g->players) {
        if (player.userID == g->reveal->imposterUserID) {
            imposter = player.displayName;
            break;
        }
    }
    return tr("%1 was the Imposter. The word was “%2”.").arg(imposter, g->reveal->secretWord);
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

void ImposterPanelModel::vote(const QString &userId)
{
    if (m_store) {
        m_store->requestVote(userId);
    }
}

void ImposterPanelModel::playAgain()
{
    if (m_store) {
        detach(m_store->start());
    }
}

} // namespace hv

#include "moc_ImposterPanelModel.cpp"
