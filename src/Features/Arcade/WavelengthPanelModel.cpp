/*
 * Derives what the panel shows from the store's game together with two things held locally, the
 * viewer's dial value and the clue draft. gameChanged runs follow(), which first resets or
 * restores that local state and then calls rebuild(); the order matters because makeDial() reads
 * m_dialValue. Between game updates, setDialValue() renews only the dial. lock() and sendClue()
 * hand requests to the store and leave the game's data alone.
 */
#include "Features/Arcade/WavelengthPanelModel.h"

#include "CoreModels/Notifying.h"
#include "DesignSystem/Theme.h"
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
    , m_readyDots(new KeyedListModel({"name", "done"}, this))
    , m_needles(new KeyedListModel({"value", "colour", "label"}, this))
    , m_results(new KeyedListModel({"avatarName", "name", "points", "scored"}, this))
{
    connect(&store, &ArcadeStore::gameChanged, this, &WavelengthPanelModel::follow);
    // Called once directly so that a panel opened in the middle of a round takes up the guess
    // already held without waiting for a signal.
    follow();
}

const WavelengthGameDTO *WavelengthPanelModel::payload() const
{
    // Null covers a destroyed store, no game and a game of another kind alike, so callers need
    // only one test before they use m_store->game().
    if (!m_store || !m_store->game()) {
        return nullptr;
    }
    return std::get_if<WavelengthGameDTO>(&m_store->game()->payload);
}

void WavelengthPanelModel::follow()
{
    const WavelengthGameDTO *dto = payload();
    const QString key = dto ? arcadeSceneKey(m_store->game()->payload) : QString();
    // Collected in a local and published once below, so listeners do not see a passing 50 before a
    // restored guess.
    double dial = m_dialValue;
    if (key != m_sceneKey) {
        // A new turn (or the podium) starts the viewer's own dial and draft afresh.
        m_sceneKey = key;
        dial = 50;
        hv::setNotifying(m_clueDraft, QString(), this, &WavelengthPanelModel::clueDraftChanged);
        // Without this, a new scene that is already in the guessing phase would not count as newly
        // entered, and its held guess would not be restored.
        m_wasGuessing = false;
    }
    const bool guessing = dto && dto->phase == WavelengthGameDTO::Phase::Guessing;
    // Applies only on entering the phase. If it ran on each update, a held guess of 40 would pull
    // the needle back while the viewer is moving it to 60.
    if (guessing && !m_wasGuessing && dto->yourGuess) {
        // Coming back to a running round shows the guess the server holds, not the middle.
        dial = static_cast<double>(*dto->yourGuess);
    }
    m_wasGuessing = guessing;
    // Has to come before rebuild(), which works out the lock label and the shown value from it.
    hv::setNotifying(m_dialValue, dial, this, &WavelengthPanelModel::dialValueChanged);
    rebuild();
}

void WavelengthPanelModel::rebuild()
{
    const WavelengthGameDTO *dto = payload();
    Phase phase = Phase::None;
    if (dto) {
        switch (dto->phase) {
        case WavelengthGameDTO::Phase::Clue:
            phase = Phase::Clue;
            break;
        case WavelengthGameDTO::Phase::Guessing:
            phase = Phase::Guessing;
            break;
        case WavelengthGameDTO::Phase::Reveal:
            phase = Phase::Reveal;
            break;
        case WavelengthGameDTO::Phase::Podium:
            phase = Phase::Podium;
            break;
        }
    }
    // The psychic is tested first, so a psychic who is also a player does not become a guesser.
    const Role role = dto && dto->youArePsychic              ? Role::Psychic
                      : dto && m_store->game()->youArePlayer ? Role::Guesser
                                                             : Role::Watcher;
    // Built before anything is published, as the dial needs both lists for its status text and
    // needles.
    const QList<QVariantMap> dots = readyDotRows();
    const QList<QVariantMap> needles = needleRows();
    hv::setNotifying(m_phase, phase, this, &WavelengthPanelModel::phaseChanged);
    hv::setNotifying(m_role, role, this, &WavelengthPanelModel::roleChanged);
    hv::setNotifying(m_header, makeHeader(), this, &WavelengthPanelModel::headerChanged);
    // The dial's needles before the list's rows: a caption made for a new row finds its needle on the dial.
    hv::setNotifying(m_dial, makeDial(dots, needles), this, &WavelengthPanelModel::dialChanged);
    m_readyDots->setRows(dots);
    m_needles->setRows(needles);
    m_results->setRows(resultRows());
}

// Needs a live store with a game; callers make sure of that through payload().
QString WavelengthPanelModel::nameOf(const UserID &id, const QString &fallback) const
{
    if (const auto player = m_store->game()->player(id)) {
        return player->displayName;
    }
    return fallback;
}

WavelengthHeader WavelengthPanelModel::makeHeader() const
{
    WavelengthHeader header;
    const WavelengthGameDTO *dto = payload();
    if (dto) {
        header.turnText = tr("Turn %1 of %2").arg(dto->turn).arg(dto->turnCount);
        header.timerVisible = dto->phase != WavelengthGameDTO::Phase::Reveal && m_store->game()->deadlineMs.has_value();
        // The two names differ only when the player is not found: "Someone" reads well within a
        // sentence, while the avatar gets "?".
        header.psychicName = nameOf(dto->psychicUserID, tr("Someone"));
        header.psychicAvatarName = nameOf(dto->psychicUserID, u"?"_s);
        header.waitingTitle = tr("%1 is dreaming up a clue\u2026").arg(header.psychicName);
    }
    // The test on the name keeps a psychic shown as "You" from getting the title "You's clue".
    header.clueCardTitle = (dto && dto->youArePsychic) || header.psychicName == u"You"_s
                               ? tr("Your clue")
                               : tr("%1's clue").arg(header.psychicName);
    // Until there is a clue, the quotation marks hold an ellipsis.
    const QString clue = dto && dto->clue ? *dto->clue : u"\u2026"_s;
    header.clueText = u"\u201C"_s + clue + u"\u201D"_s;
    return header;
}

WavelengthDial WavelengthPanelModel::makeDial(const QList<QVariantMap> &dots, const QList<QVariantMap> &needles) const
{
    WavelengthDial dial;
    const WavelengthGameDTO *dto = payload();
    if (dto) {
        dial.left = dto->left;
        dial.right = dto->right;
        dial.hasTarget = dto->target.has_value();
        dial.target = dial.hasTarget ? static_cast<int>(*dto->target) : 0;
        // The same condition makes the dial movable: only a guessing player who is not the psychic
        // has a needle to set.
        dial.showsLocalValue =
            dto->phase == WavelengthGameDTO::Phase::Guessing && !dto->youArePsychic && m_store->game()->youArePlayer;
    }
    dial.interactive = dial.showsLocalValue;
    // Compared after rounding: with a held guess of 40, a dial at 40.3 counts as locked, while
    // 40.6 rounds to 41 and offers an update.
    const bool lockedHere = dto && dto->yourGuess && *dto->yourGuess == roundedDial();
    dial.lockLabel = !dto || !dto->yourGuess ? tr("Lock it in") : lockedHere ? tr("Locked") : tr("Update guess");
    dial.lockEnabled = dial.showsLocalValue && !lockedHere;
    const auto waiting = std::count_if(dots.begin(), dots.end(), [](const QVariantMap &dot) {
        return !dot[u"done"_s].toBool();
    });
    // The dots leave out the psychic, so the count is of guessers only. An empty list reads as
    // everyone locked.
    dial.lockStatusLabel = waiting == 0 ? tr("Everyone's locked") : tr("%1 still dialing\u2026").arg(waiting);
    // The viewer's own needle goes before the target, so while it can be moved the description
    // tells its value.
    if (dial.showsLocalValue) {
        dial.hasShownValue = true;
        // Limited here because setDialValue() stores its value as given.
        dial.shownValue = static_cast<int>(std::clamp<qint64>(roundedDial(), 0, 100));
        dial.description = tr("Your needle at %1").arg(dial.shownValue);
    } else if (dial.hasTarget) {
        dial.hasShownValue = true;
        dial.shownValue = std::clamp(dial.target, 0, 100);
        dial.description = tr("Target at %1").arg(dial.shownValue);
    }
    // Adds the guesses to the target's text, for example "Target at 62; You at 60, ? at 71".
    // Without a target the separator is left out.
    if (dto && dto->phase == WavelengthGameDTO::Phase::Reveal && dto->reveal) {
        QStringList guesses;
        for (const auto &result : dto->reveal->results) {
            const QString name = result.userID == m_store->viewer() ? tr("You") : nameOf(result.userID, u"?"_s);
            guesses.append(tr("%1 at %2").arg(name).arg(std::clamp<qint64>(result.guess, 0, 100)));
        }
        if (!guesses.isEmpty()) {
            dial.description += (dial.description.isEmpty() ? QString() : u"; "_s) + guesses.join(u", "_s);
        }
    }
    // The dial item reads the key "color", while the list's rows use "colour", so the maps are
    // written anew.
    for (const QVariantMap &needle : needles) {
        dial.needles.append(QVariantMap{{u"value"_s, needle[u"value"_s]},
                                        {u"color"_s, needle[u"colour"_s]},
                                        {u"label"_s, needle[u"label"_s]}});
    }
    return dial;
}

void WavelengthPanelModel::setDialValue(double value)
{
    if (hv::setNotifying(m_dialValue, value, this, &WavelengthPanelModel::dialValueChanged)) {
        // The lock label, its enabled state and the description all depend on the value, so the
        // whole dial is made again on each move.
        hv::setNotifying(m_dial, makeDial(readyDotRows(), needleRows()), this, &WavelengthPanelModel::dialChanged);
    }
}

void WavelengthPanelModel::stepDial(int steps)
{
    if (m_dial.interactive) {
        // Steps start from the rounded value: one step up from 42.4 gives 43, and five up from 98
        // stop at 100.
        setDialValue(static_cast<double>(std::clamp<qint64>(roundedDial() + steps, 0, 100)));
    }
}

qint64 WavelengthPanelModel::roundedDial() const
{
    // Halves round away from zero, so 42.5 becomes 43.
    return static_cast<qint64>(std::round(m_dialValue));
}

void WavelengthPanelModel::setClueDraft(const QString &text)
{
    // Cut before it is stored, so the text that sendClue() passes on is already within the limit.
    hv::setNotifying(m_clueDraft,
                     arcade::truncateGraphemes(text, kClueLimit),
                     this,
                     &WavelengthPanelModel::clueDraftChanged);
}

bool WavelengthPanelModel::sendClueEnabled() const
{
    // Trimming serves this test only; the draft keeps its spaces.
    return !m_clueDraft.trimmed().isEmpty();
}

QList<QVariantMap> WavelengthPanelModel::readyDotRows() const
{
    QList<QVariantMap> out;
    const WavelengthGameDTO *dto = payload();
    if (!dto) {
        return out;
    }
    for (const auto &player : m_store->game()->players) {
        // The psychic gives no guess, so a dot for them would keep the others waiting forever.
        if (player.userID == dto->psychicUserID) {
            continue;
        }
        const auto flag = std::find_if(dto->locked.begin(), dto->locked.end(), [&](const auto &f) {
            return f.userID == player.userID;
        });
        // The test against end() must come first, since a player without an entry has no flag to
        // read.
        out.append(QVariantMap{{u"key"_s, player.userID.description()},
                               {u"name"_s, player.displayName},
                               {u"done"_s, flag != dto->locked.end() && flag->locked}});
    }
    return out;
}

QList<QVariantMap> WavelengthPanelModel::needleRows() const
{
    QList<QVariantMap> out;
    const WavelengthGameDTO *dto = payload();
    // Needs the reveal phase as well as its data, whereas resultRows() needs only the data. The
    // needles therefore go when the phase ends, even if the results remain.
    if (!dto || dto->phase != WavelengthGameDTO::Phase::Reveal || !dto->reveal) {
        return out;
    }
    for (const auto &result : dto->reveal->results) {
        // The viewer's name is not replaced by "You" here, because the needle's colour and letter
        // are taken from it.
        const QString name = nameOf(result.userID, u"?"_s);
        out.append(QVariantMap{{u"key"_s, result.userID.description()},
                               {u"value"_s, static_cast<double>(result.guess)},
                               {u"colour"_s, design::Theme::avatarColor(name)},
                               {u"label"_s, arcade::truncateGraphemes(name, 1)}});
    }
    return out;
}

QString WavelengthPanelModel::pointsText(qint64 gained)
{
    // Zero and negative gains both read "0", without a plus sign.
    return gained < 1 ? u"0"_s : tr("+%1").arg(gained);
}

QList<QVariantMap> WavelengthPanelModel::resultRows() const
{
    QList<QVariantMap> out;
    const WavelengthGameDTO *dto = payload();
    if (!dto || !dto->reveal) {
        return out;
    }
    // Sorts a copy, as the payload belongs to the store's game. The stable sort keeps equal gains
    // in the order received: 2, 4, 2 becomes 4, 2, 2 with the two 2s in their old order.
    QList<WavelengthGameDTO::GuessResult> sorted = dto->reveal->results;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a.gained > b.gained;
    });
    for (const auto &result : sorted) {
        const QString name = nameOf(result.userID, u"?"_s);
        // avatarName keeps the real name even where the shown name is "You", so the viewer's
        // avatar is drawn from the same name as elsewhere.
        out.append(QVariantMap{{u"key"_s, result.userID.description()},
                               {u"avatarName"_s, name},
                               {u"name"_s, result.userID == m_store->viewer() ? tr("You") : name},
                               {u"points"_s, pointsText(result.gained)},
                               {u"scored"_s, result.gained >= 1}});
    }
    const QString psychic = dto->youArePsychic ? tr("You") : nameOf(dto->psychicUserID, tr("Someone"));
    // The psychic's row is added after sorting and so stays last whatever it gained. The prefix
    // keeps its key distinct from that of a guesser's row for the same user.
    out.append(QVariantMap{{u"key"_s, QString(u"psychic:"_s + dto->psychicUserID.description())},
                           {u"avatarName"_s, nameOf(dto->psychicUserID, u"?"_s)},
                           {u"name"_s, tr("%1 (psychic)").arg(psychic)},
                           {u"points"_s, pointsText(dto->reveal->psychicGained)},
                           {u"scored"_s, dto->reveal->psychicGained >= 1}});
    return out;
}

void WavelengthPanelModel::lock()
{
    // lockEnabled is false when the held guess already equals the rounded dial, so the same guess
    // is not sent twice once the game shows it.
    if (m_store && m_dial.lockEnabled) {
        m_store->requestSetDial(roundedDial());
    }
}

void WavelengthPanelModel::sendClue()
{
    // Emitted before the draft is read, so a directly connected field that commits its text on
    // losing focus still gets it into this clue. The draft is not cleared here; follow() does that
    // when the scene changes.
    Q_EMIT clueFieldUnfocused();
    if (m_store) {
        // A blank draft reaches the store, which sends nothing.
        m_store->requestSubmitClue(m_clueDraft);
    }
}

} // namespace hv

#include "moc_WavelengthPanelModel.cpp"
