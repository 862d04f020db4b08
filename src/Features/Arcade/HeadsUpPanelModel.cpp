/*
 * Turns the store's current game into display values for the Heads Up panel, and sends the
 * viewer's marks back to the store. The constructor connects to gameChanged and fills everything
 * once. After that each change runs rebuild, which works out all the parts as locals and only then
 * stores them, each with its own signal. The countdown is the exception: it is read from the
 * server's clock at the moment of the call.
 */
#include "Features/Arcade/HeadsUpPanelModel.h"

#include "CoreModels/Notifying.h"
#include "Features/Arcade/ArcadeStore.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace hv {

HeadsUpPanelModel::HeadsUpPanelModel(ArcadeStore &store, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_results(new KeyedListModel({"word", "correct"}, this))
{
    // Connecting alone would leave the panel blank until the next change, so the game already in
    // the store is read right after it.
    connect(&store, &ArcadeStore::gameChanged, this, &HeadsUpPanelModel::rebuild);
    rebuild();
}

// The pointer leads into the game the store holds, so each caller fetches it again instead of
// keeping it. A non-null result also proves that the store and its game exist, which is why
// callers use m_store->game() after checking it.
const HeadsUpGameDTO *HeadsUpPanelModel::payload() const
{
    if (!m_store || !m_store->game()) {
        return nullptr;
    }
    // Null when the party is playing another game, which the panel treats the same as no game.
    return std::get_if<HeadsUpGameDTO>(&m_store->game()->payload);
}

QString HeadsUpPanelModel::guesserName() const
{
    const HeadsUpGameDTO *dto = payload();
    if (!dto) {
        return {};
    }
    if (dto->youAreGuesser) {
        return tr("You");
    }
    const auto guesser = m_store->game()->player(dto->guesserUserID);
    return guesser ? guesser->displayName : tr("Someone");
}

void HeadsUpPanelModel::rebuild()
{
    const HeadsUpGameDTO *dto = payload();
    Phase phase = Phase::None;
    HeadsUpHeader header;
    HeadsUpReady ready;
    HeadsUpPlay play;
    QString turnEndTitle;
    QList<QVariantMap> results;
    if (dto) {
        switch (dto->phase) {
        case HeadsUpGameDTO::Phase::Ready:
            phase = Phase::Ready;
            break;
        case HeadsUpGameDTO::Phase::Playing:
            phase = Phase::Playing;
            break;
        case HeadsUpGameDTO::Phase::TurnEnd:
            phase = Phase::TurnEnd;
            break;
        case HeadsUpGameDTO::Phase::Podium:
            phase = Phase::Podium;
            break;
        }
        const QString name = guesserName();
        header.category = dto->category;
        header.turnText = tr("Turn %1 of %2").arg(dto->turn).arg(dto->turnCount);
        header.hasDeadline = m_store->game()->deadlineMs.has_value();
        // The guesser's screen counts the same time down in large digits: the pill would say it twice.
        header.timerVisible = header.hasDeadline && dto->phase == HeadsUpGameDTO::Phase::Playing && !dto->youAreGuesser;

        const auto guesser = m_store->game()->player(dto->guesserUserID);
        ready.title = dto->youAreGuesser ? tr("You're up!") : tr("%1 is up!").arg(name);
        ready.subtitle = dto->youAreGuesser ? tr("Guess from your friends' clues \u2014 the word hides from you.")
                                            : tr("Give clues out loud. Just never say the word!");
        ready.avatarName = guesser ? guesser->displayName : u"?"_s;

        play.youAreGuesser = dto->youAreGuesser;
        play.clueLine = tr("Get %1 to say").arg(name == u"You"_s ? tr("them") : name);
        play.word = dto->word ? *dto->word : u"\u2026"_s;
        play.wordIndex = static_cast<int>(dto->wordIndex);
        // Passes are whatever is not correct: five results with three correct give gotCount 3 and
        // passCount 2.
        play.gotCount = static_cast<int>(std::count_if(dto->results.begin(), dto->results.end(), [](const auto &r) {
            return r.correct;
        }));
        play.passCount = static_cast<int>(dto->results.size()) - play.gotCount;

        // Built in every phase, not only at the turn's end. With three correct words and 300 turn
        // points it reads "Ana got 3 — +300 pts".
        turnEndTitle = tr("%1 got %2 \u2014 +%3 pts").arg(name).arg(play.gotCount).arg(dto->turnPoints);
        for (qsizetype i = 0; i < dto->results.size(); ++i) {
            // The key is the place in the list, so a word that comes up twice still gets two
            // separate rows.
            results.append(QVariantMap{{u"key"_s, QString::number(i)},
                                       {u"word"_s, dto->results[i].word},
                                       {u"correct"_s, dto->results[i].correct}});
        }
    } else {
        // Without a Heads Up game the texts are built around an empty name. The phase stays None,
        // and the header and results stay empty.
        ready.title = tr("%1 is up!").arg(QString());
        ready.subtitle = tr("Give clues out loud. Just never say the word!");
        play.clueLine = tr("Get %1 to say").arg(QString());
        play.word = u"\u2026"_s;
    }
    // The parts are stored one after another, phase first, so a direct handler of phaseChanged
    // still reads the previous header, play and results.
    hv::setNotifying(m_phase, phase, this, &HeadsUpPanelModel::phaseChanged);
    hv::setNotifying(m_header, header, this, &HeadsUpPanelModel::headerChanged);
    hv::setNotifying(m_ready, ready, this, &HeadsUpPanelModel::readyChanged);
    hv::setNotifying(m_play, play, this, &HeadsUpPanelModel::playChanged);
    hv::setNotifying(m_turnEndTitle, turnEndTitle, this, &HeadsUpPanelModel::turnEndTitleChanged);
    m_results->setRows(results);
}

int HeadsUpPanelModel::countdownSeconds() const
{
    if (!m_header.hasDeadline) {
        return 0;
    }
    // Rounding up turns 4.2 seconds left into 5, so the last second shows as 1 until the deadline
    // arrives.
    return static_cast<int>(std::ceil(m_store->serverClock().secondsLeft(*m_store->game()->deadlineMs)));
}

void HeadsUpPanelModel::mark(bool correct)
{
    // The index comes from the store's newest game, not from m_play, and without a Heads Up game
    // nothing is sent.
    if (const HeadsUpGameDTO *dto = payload()) {
        m_store->requestMarkWord(correct, dto->wordIndex);
    }
}

} // namespace hv

#include "moc_HeadsUpPanelModel.cpp"
