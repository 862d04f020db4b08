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
{
    connect(&store, &ArcadeStore::gameChanged, this, &ArcadePodiumModel::changed);
    connect(&store, &ArcadeStore::busyChanged, this, &ArcadePodiumModel::changed);
}

QString ArcadePodiumModel::displayName(const ArcadeGameDTO::Player &player) const
{
    return player.userID == m_store->viewer() ? tr("You") : player.displayName;
}

QVariantList ArcadePodiumModel::columns() const
{
    QVariantList out;
    if (!m_store || !m_store->game()) {
        return out;
    }
    static constexpr std::array<int, 3> kBlockHeights{64, 44, 30};
    const auto ranked = arcade::ranking(m_store->game()->players);
    for (int place : arcade::podiumColumns(ranked.size())) {
        const auto &player = ranked[place];
        out.append(QVariantMap{
            {u"place"_s, place},
            {u"name"_s, displayName(player)},
            {u"avatarName"_s, player.displayName},
            {u"scoreText"_s, tr("%1 pts").arg(player.score)},
            {u"blockHeight"_s, kBlockHeights[static_cast<std::size_t>(place)]},
            {u"crown"_s, place == 0},
        });
    }
    return out;
}

QVariantList ArcadePodiumModel::otherPlaces() const
{
    QVariantList out;
    if (!m_store || !m_store->game()) {
        return out;
    }
    const auto ranked = arcade::ranking(m_store->game()->players);
    for (qsizetype i = 3; i < ranked.size(); ++i) {
        out.append(
            QVariantMap{{u"place"_s, i + 1}, {u"name"_s, displayName(ranked[i])}, {u"score"_s, ranked[i].score}});
    }
    return out;
}

bool ArcadePodiumModel::playAgainVisible() const
{
    return m_store && m_store->game() && m_store->game()->youArePlayer;
}

bool ArcadePodiumModel::playAgainEnabled() const
{
    return playAgainVisible() && !m_store->busy();
}

QVariantList ArcadePodiumModel::scoreStrip(const QList<ArcadeGameDTO::Player> &players,
                                           const UserID &viewer,
                                           const std::optional<UserID> &highlight)
{
    QVariantList out;
    for (const auto &player : arcade::ranking(players)) {
        out.append(QVariantMap{
            {u"userId"_s, player.userID.description()},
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
    setCelebrating(false);
}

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
    const std::string_view kind = json::enumRaw(m_store->game()->kind);
    m_store->requestStart(QString::fromLatin1(kind.data(), static_cast<qsizetype>(kind.size())));
}

} // namespace hv

#include "moc_ArcadePodiumModel.cpp"
