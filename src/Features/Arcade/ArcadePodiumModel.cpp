/*
 * Turns the store's current game into podium rows and runs the celebration shown with them. Both
 * store signals lead to rebuild(), which ranks the players afresh and replaces the two row lists
 * and the button state together, so nothing is patched in place. The celebration runs apart from
 * that: appear() starts a task that reports through setCelebrating(), and disappear() cancels it.
 * playAgain() closes the loop by handing the shown game's kind back to the store.
 */
#include "Features/Arcade/ArcadePodiumModel.h"

#include "CoreModels/Notifying.h"
#include "Features/Arcade/ArcadeStore.h"
#include "Features/Arcade/ArcadeWidgets.h"
#include "Features/Arcade/Celebration.h"

#include <QVariantMap>

#include <array>

using namespace Qt::StringLiterals;

namespace hv {

ArcadePodiumModel::ArcadePodiumModel(ArcadeStore &store, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_clock(clock)
    , m_columns(new KeyedListModel({"place",
                                    "placeNumber",
                                    "name",
                                    "avatarName",
                                    "avatarSize",
                                    "scoreText",
                                    "blockHeight",
                                    "blockColour",
                                    "crown"},
                                   this))
    , m_otherPlaces(new KeyedListModel({"place", "name", "score"}, this))
{
    connect(&store, &ArcadeStore::gameChanged, this, &ArcadePodiumModel::rebuild);
    // The busy state feeds playAgainEnabled, so a change of it needs a rebuild even when the game
    // stays the same.
    connect(&store, &ArcadeStore::busyChanged, this, &ArcadePodiumModel::rebuild);
    // The store may already hold a game, for which no signal would follow.
    rebuild();
}

// Dereferences m_store unchecked, so it may only be called behind the store check in rebuild().
QString ArcadePodiumModel::displayName(const ArcadeGameDTO::Player &player) const
{
    return player.userID == m_store->viewer() ? tr("You") : player.displayName;
}

void ArcadePodiumModel::rebuild()
{
    QList<QVariantMap> columns;
    QList<QVariantMap> others;
    ArcadePodiumActions actions;
    // m_store is a QPointer and turns null once the store is destroyed. Without a store or a game,
    // the empty lists and default actions below clear the podium.
    if (m_store && m_store->game()) {
        static constexpr std::array<int, 3> kBlockHeights{64, 44, 30};
        const auto ranked = arcade::ranking(m_store->game()->players);
        // A shared top score has no single winner to crown.
        const bool tiedAtTop = ranked.size() >= 2 && ranked[0].score == ranked[1].score;
        // Each place is a zero-based index into ranked. With three players the order is 1, 0, 2,
        // which gives block heights 44, 64, 30 from left to right; no place exceeds 2, so
        // kBlockHeights is never overrun.
        for (int place : arcade::podiumColumns(ranked.size())) {
            const auto &player = ranked[place];
            columns.append(QVariantMap{
                {u"key"_s, player.userID.description()},
                {u"place"_s, place},
                {u"placeNumber"_s, place + 1},
                {u"name"_s, displayName(player)},
                {u"avatarName"_s, player.displayName},
                {u"avatarSize"_s, place == 0 ? 56 : 44},
                {u"scoreText"_s, tr("%1 pts").arg(player.score)},
                {u"blockHeight"_s, kBlockHeights[static_cast<std::size_t>(place)]},
                {u"blockColour"_s, arcade::podiumPlaceColour(place)},
                {u"crown"_s, place == 0 && !tiedAtTop},
            });
        }
        // Index 3 is the first player without a step and is shown as place 4. With three players
        // or fewer the loop doesn't run.
        for (qsizetype i = 3; i < ranked.size(); ++i) {
            others.append(QVariantMap{{u"key"_s, ranked[i].userID.description()},
                                      {u"place"_s, i + 1},
                                      {u"name"_s, displayName(ranked[i])},
                                      {u"score"_s, ranked[i].score}});
        }
        actions.playAgainVisible = m_store->game()->youArePlayer;
        actions.playAgainEnabled = actions.playAgainVisible && !m_store->busy();
    }
    m_columns->setRows(columns);
    m_otherPlaces->setRows(others);
    hv::setNotifying(m_actions, actions, this, &ArcadePodiumModel::actionsChanged);
}

// Needs no store, so the viewer is passed in. Names stay as they are here; the viewer's row is
// marked by "own" instead. An empty highlight equals no user, so no row is highlighted then.
QList<QVariantMap> ArcadePodiumModel::scoreStrip(const QList<ArcadeGameDTO::Player> &players,
                                                 const UserID &viewer,
                                                 const std::optional<UserID> &highlight)
{
    QList<QVariantMap> out;
    for (const auto &player : arcade::ranking(players)) {
        out.append(QVariantMap{
            {u"key"_s, player.userID.description()},
            {u"name"_s, player.displayName},
            {u"score"_s, player.score},
            {u"own"_s, player.userID == viewer},
            {u"highlighted"_s, highlight == player.userID},
        });
    }
    return out;
}

void ArcadePodiumModel::setReduceMotion(bool reduce)
{
    hv::setNotifying(m_reduceMotion, reduce, this, &ArcadePodiumModel::reduceMotionChanged);
}

void ArcadePodiumModel::setCelebrating(bool celebrating)
{
    hv::setNotifying(m_celebrating, celebrating, this, &ArcadePodiumModel::celebratingChanged);
}

void ArcadePodiumModel::appear()
{
    // A celebration already on show isn't restarted by a second call.
    if (m_reduceMotion || m_celebrating) {
        return;
    }
    m_celebration.start([self = QPointer<ArcadePodiumModel>(this)](std::stop_token token) {
        return celebrate(self, std::move(token));
    });
}

void ArcadePodiumModel::disappear()
{
    m_celebration.cancel();
    // Cleared here as well, because appear() refuses to start while the flag is set.
    setCelebrating(false);
}

// Static, with its parameters taken by value, so the coroutine keeps its own copies of the guarded
// pointer and the token across suspension.
QCoro::Task<void> ArcadePodiumModel::celebrate(QPointer<ArcadePodiumModel> self, std::stop_token token)
{
    // Everything the call needs is made first: GCC 12 mishandles temporaries inside a co_await expression.
    QPointer<QObject> owner(self.data());
    std::function<void(bool)> show = [self](bool on) {
        self->setCelebrating(on);
    };
    Clock &clock = self->m_clock;
    co_await arcade::celebrateFor(std::move(owner), std::move(show), clock, kCelebration, std::move(token));
}

void ArcadePodiumModel::playAgain()
{
    if (!playAgainEnabled()) {
        return;
    }
    // The kind travels as its raw enum text, which requestStart() parses back into the same enum.
    const std::string_view kind = json::enumRaw(m_store->game()->kind);
    m_store->requestStart(QString::fromLatin1(kind.data(), static_cast<qsizetype>(kind.size())));
}

} // namespace hv

#include "moc_ArcadePodiumModel.cpp"
