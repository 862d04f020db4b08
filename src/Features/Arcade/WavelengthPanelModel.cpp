#include "Features/Arcade/WavelengthPanelModel.h"

#include "CoreModels/Notifying.h"
#include "Features/Arcade/ArcadeStore.h"
#include "Features/Arcade/ArcadeWidgets.h"
#include "Features/Arcade/GameKinds.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace hv {

WavelengthPanelModel::WavelengthPanelModel(ArcadeStore &store, QObject *parent)
    : QObject(parent)
    , m_store(&store)
{
    connect(&store, &ArcadeStore::gameChanged, this, &WavelengthPanelModel::follow);
    follow();
}

const WavelengthGameDTO *WavelengthPanelModel::payload() const
{
    if (!m_store || !m_store->game()) {
        return nullptr;
    }
    return std::get_if<WavelengthGameDTO>(&m_store->game()->payload);
}

void WavelengthPanelModel::follow()
{
    const WavelengthGameDTO *dto = payload();
    const QString key = dto ? arcadeSceneKey(m_store->game()->payload) : QString();
    if (key != m_sceneKey) {
        // A new turn (or the podium) starts the viewer's own dial and draft afresh.
        m_sceneKey = key;
        m_dialValue = 50;
        m_clueDraft.clear();
        m_wasGuessing = false;
    }
    const bool guessing = dto && dto->phase == WavelengthGameDTO::Phase::Guessing;
    if (guessing && !m_wasGuessing && dto->yourGuess) {
        // Coming back to a running round shows the guess the server holds, not the middle.
        m_dialValue = static_cast<double>(*dto->yourGuess);
    }
    m_wasGuessing = guessing;
    Q_EMIT changed();
}

QString WavelengthPanelModel::nameOf(const UserID &id, const QString &fallback) const
{
    if (const auto player = m_store->game()->player(id)) {
        return player->displayName;
    }
    return fallback;
}

QString WavelengthPanelModel::phase() const
{
    const WavelengthGameDTO *dto = payload();
    if (!dto) {
        return {};
    }
    const std::string_view raw = json::enumRaw(dto->phase);
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString WavelengthPanelModel::turnText() const
{
    const WavelengthGameDTO *dto = payload();
    return dto ? tr("Turn %1 of %2").arg(dto->turn).arg(dto->turnCount) : QString();
}

bool WavelengthPanelModel::timerVisible() const
{
    const WavelengthGameDTO *dto = payload();
    return dto && dto->phase != WavelengthGameDTO::Phase::Reveal && m_store->game()->deadlineMs.has_value();
}

bool WavelengthPanelModel::youArePsychic() const
{
    const WavelengthGameDTO *dto = payload();
    return dto && dto->youArePsychic;
}

QString WavelengthPanelModel::role() const
{
    if (youArePsychic()) {
        return u"psychic"_s;
    }
    return payload() && m_store->game()->youArePlayer ? u"guesser"_s : u"watcher"_s;
}

QString WavelengthPanelModel::left() const
{
    const WavelengthGameDTO *dto = payload();
    return dto ? dto->left : QString();
}

QString WavelengthPanelModel::right() const
{
    const WavelengthGameDTO *dto = payload();
    return dto ? dto->right : QString();
}

bool WavelengthPanelModel::hasTarget() const
{
    const WavelengthGameDTO *dto = payload();
    return dto && dto->target.has_value();
}

int WavelengthPanelModel::target() const
{
    return hasTarget() ? static_cast<int>(*payload()->target) : 0;
}

void WavelengthPanelModel::setDialValue(double value)
{
    hv::setNotifying(m_dialValue, value, this, &WavelengthPanelModel::changed);
}

bool WavelengthPanelModel::showsLocalValue() const
{
    const WavelengthGameDTO *dto = payload();
    return dto && dto->phase == WavelengthGameDTO::Phase::Guessing && !dto->youArePsychic
           && m_store->game()->youArePlayer;
}

qint64 WavelengthPanelModel::roundedDial() const
{
    return static_cast<qint64>(std::round(m_dialValue));
}

QString WavelengthPanelModel::lockLabel() const
{
    const WavelengthGameDTO *dto = payload();
    if (!dto || !dto->yourGuess) {
        return tr("Lock it in");
    }
    return *dto->yourGuess == roundedDial() ? tr("Locked") : tr("Update guess");
}

bool WavelengthPanelModel::lockEnabled() const
{
    const WavelengthGameDTO *dto = payload();
    return showsLocalValue() && !(dto->yourGuess && *dto->yourGuess == roundedDial());
}

void WavelengthPanelModel::setClueDraft(const QString &text)
{
    hv::setNotifying(m_clueDraft, arcade::truncateGraphemes(text, kClueLimit), this, &WavelengthPanelModel::changed);
}

bool WavelengthPanelModel::sendClueEnabled() const
{
    return !m_clueDraft.trimmed().isEmpty();
}

QString WavelengthPanelModel::psychicName() const
{
    const WavelengthGameDTO *dto = payload();
    return dto ? nameOf(dto->psychicUserID, tr("Someone")) : QString();
}

QString WavelengthPanelModel::psychicAvatarName() const
{
    const WavelengthGameDTO *dto = payload();
    return dto ? nameOf(dto->psychicUserID, u"?"_s) : QString();
}

QString WavelengthPanelModel::clueCardTitle() const
{
    const QString name = psychicName();
    if (youArePsychic() || name == u"You"_s) {
        return tr("Your clue");
    }
    return tr("%1's clue").arg(name);
}

QString WavelengthPanelModel::clueText() const
{
    const WavelengthGameDTO *dto = payload();
    const QString clue = dto && dto->clue ? *dto->clue : u"\u2026"_s;
    return u"\u201C"_s + clue + u"\u201D"_s;
}

QVariantList WavelengthPanelModel::readyDots() const
{
    QVariantList out;
    const WavelengthGameDTO *dto = payload();
    if (!dto) {
        return out;
    }
    for (const auto &player : m_store->game()->players) {
        if (player.userID == dto->psychicUserID) {
            continue;
        }
        const auto flag = std::find_if(dto->locked.begin(), dto->locked.end(), [&](const auto &f) {
            return f.userID == player.userID;
        });
        out.append(QVariantMap{{u"userId"_s, player.userID.description()},
                               {u"name"_s, player.displayName},
                               {u"done"_s, flag != dto->locked.end() && flag->locked}});
    }
    return out;
}

QString WavelengthPanelModel::lockStatusLabel() const
{
    const QVariantList dots = readyDots();
    const auto waiting = std::count_if(dots.begin(), dots.end(), [](const QVariant &dot) {
        return !dot.toMap()[u"done"_s].toBool();
    });
    return waiting == 0 ? tr("Everyone's locked") : tr("%1 still dialing\u2026").arg(waiting);
}

QVariantList WavelengthPanelModel::needles() const
{
    QVariantList out;
    const WavelengthGameDTO *dto = payload();
    if (!dto || dto->phase != WavelengthGameDTO::Phase::Reveal || !dto->reveal) {
        return out;
    }
    for (const auto &result : dto->reveal->results) {
        const QString name = nameOf(result.userID, u"?"_s);
        out.append(QVariantMap{{u"value"_s, static_cast<double>(result.guess)},
                               {u"colourName"_s, name},
                               {u"label"_s, arcade::truncateGraphemes(name, 1)}});
    }
    return out;
}

QString WavelengthPanelModel::pointsText(qint64 gained)
{
    return gained < 1 ? u"0"_s : tr("+%1").arg(gained);
}

QVariantList WavelengthPanelModel::results() const
{
    QVariantList out;
    const WavelengthGameDTO *dto = payload();
    if (!dto || !dto->reveal) {
        return out;
    }
    QList<WavelengthGameDTO::GuessResult> sorted = dto->reveal->results;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a.gained > b.gained;
    });
    for (const auto &result : sorted) {
        const QString name = nameOf(result.userID, u"?"_s);
        out.append(QVariantMap{{u"userId"_s, result.userID.description()},
                               {u"avatarName"_s, name},
                               {u"name"_s, result.userID == m_store->viewer() ? tr("You") : name},
                               {u"points"_s, pointsText(result.gained)},
                               {u"scored"_s, result.gained >= 1}});
    }
    const QString psychic = youArePsychic() ? tr("You") : psychicName();
    out.append(QVariantMap{{u"userId"_s, dto->psychicUserID.description()},
                           {u"avatarName"_s, psychicAvatarName()},
                           {u"name"_s, tr("%1 (psychic)").arg(psychic)},
                           {u"points"_s, pointsText(dto->reveal->psychicGained)},
                           {u"scored"_s, dto->reveal->psychicGained >= 1}});
    return out;
}

void WavelengthPanelModel::lock()
{
    if (m_store && lockEnabled()) {
        m_store->requestSetDial(roundedDial());
    }
}

void WavelengthPanelModel::sendClue()
{
    Q_EMIT clueFieldUnfocused();
    if (m_store) {
        // A blank draft reaches the store, which sends nothing.
        m_store->requestSubmitClue(m_clueDraft);
    }
}

} // namespace hv

#include "moc_WavelengthPanelModel.cpp"
