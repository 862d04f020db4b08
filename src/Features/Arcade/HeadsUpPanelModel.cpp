#include "Features/Arcade/HeadsUpPanelModel.h"

#include "Features/Arcade/ArcadeStore.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace hv {

HeadsUpPanelModel::HeadsUpPanelModel(ArcadeStore &store, QObject *parent)
    : QObject(parent)
    , m_store(&store)
{
    connect(&store, &ArcadeStore::gameChanged, this, &HeadsUpPanelModel::changed);
    connect(&store, &ArcadeStore::clockOffsetMsChanged, this, &HeadsUpPanelModel::changed);
}

const HeadsUpGameDTO *HeadsUpPanelModel::payload() const
{
    if (!m_store || !m_store->game()) {
        return nullptr;
    }
    return std::get_if<HeadsUpGameDTO>(&m_store->game()->payload);
}

QString HeadsUpPanelModel::phase() const
{
    const HeadsUpGameDTO *dto = payload();
    if (!dto) {
        return {};
    }
    const std::string_view raw = json::enumRaw(dto->phase);
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString HeadsUpPanelModel::category() const
{
    const HeadsUpGameDTO *dto = payload();
    return dto ? dto->category : QString();
}

QString HeadsUpPanelModel::turnText() const
{
    const HeadsUpGameDTO *dto = payload();
    return dto ? tr("Turn %1 of %2").arg(dto->turn).arg(dto->turnCount) : QString();
}

bool HeadsUpPanelModel::hasDeadline() const
{
    return payload() && m_store->game()->deadlineMs.has_value();
}

bool HeadsUpPanelModel::timerVisible() const
{
    return hasDeadline() && payload()->phase == HeadsUpGameDTO::Phase::Playing;
}

bool HeadsUpPanelModel::youAreGuesser() const
{
    const HeadsUpGameDTO *dto = payload();
    return dto && dto->youAreGuesser;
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

QString HeadsUpPanelModel::readyTitle() const
{
    return youAreGuesser() ? tr("You're up!") : tr("%1 is up!").arg(guesserName());
}

QString HeadsUpPanelModel::readySubtitle() const
{
    return youAreGuesser() ? tr("Guess from your friends' clues \u2014 the word hides from you.")
                           : tr("Give clues out loud. Just never say the word!");
}

QString HeadsUpPanelModel::readyAvatarName() const
{
    const HeadsUpGameDTO *dto = payload();
    if (!dto) {
        return {};
    }
    const auto guesser = m_store->game()->player(dto->guesserUserID);
    return guesser ? guesser->displayName : u"?"_s;
}

QString HeadsUpPanelModel::clueLine() const
{
    const QString name = guesserName();
    return tr("Get %1 to say").arg(name == u"You"_s ? tr("them") : name);
}

QString HeadsUpPanelModel::word() const
{
    const HeadsUpGameDTO *dto = payload();
    return dto && dto->word ? *dto->word : u"\u2026"_s;
}

int HeadsUpPanelModel::wordIndex() const
{
    const HeadsUpGameDTO *dto = payload();
    return dto ? static_cast<int>(dto->wordIndex) : 0;
}

int HeadsUpPanelModel::gotCount() const
{
    const HeadsUpGameDTO *dto = payload();
    return dto ? static_cast<int>(std::count_if(dto->results.begin(),
                                                dto->results.end(),
                                                [](const auto &r) {
                                                    return r.correct;
                                                }))
               : 0;
}

int HeadsUpPanelModel::passCount() const
{
    const HeadsUpGameDTO *dto = payload();
    return dto ? static_cast<int>(dto->results.size()) - gotCount() : 0;
}

QString HeadsUpPanelModel::turnEndTitle() const
{
    const HeadsUpGameDTO *dto = payload();
    if (!dto) {
        return {};
    }
    return tr("%1 got %2 \u2014 +%3 pts").arg(guesserName()).arg(gotCount()).arg(dto->turnPoints);
}

QVariantList HeadsUpPanelModel::results() const
{
    QVariantList out;
    if (const HeadsUpGameDTO *dto = payload()) {
        for (const auto &result : dto->results) {
            out.append(QVariantMap{{u"word"_s, result.word}, {u"correct"_s, result.correct}});
        }
    }
    return out;
}

int HeadsUpPanelModel::countdownSeconds() const
{
    if (!hasDeadline()) {
        return 0;
    }
    return static_cast<int>(std::ceil(m_store->secondsLeft(*m_store->game()->deadlineMs)));
}

void HeadsUpPanelModel::mark(bool correct)
{
    if (const HeadsUpGameDTO *dto = payload()) {
        m_store->requestMarkWord(correct, dto->wordIndex);
    }
}

} // namespace hv

#include "moc_HeadsUpPanelModel.cpp"
