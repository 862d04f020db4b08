#include "Features/Arcade/TriviaPanelModel.h"

#include "Features/Arcade/ArcadeStore.h"

#include <QVariantMap>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

//! The options' colours by position, repeating from the fifth.
constexpr std::array<const char *, 4> kTriviaOptionColours{"blue", "purple", "coral", "teal"};

} // namespace

TriviaPanelModel::TriviaPanelModel(ArcadeStore &store, QObject *parent)
    : QObject(parent)
    , m_store(&store)
{
    connect(&store, &ArcadeStore::gameChanged, this, &TriviaPanelModel::changed);
}

const TriviaGameDTO *TriviaPanelModel::payload() const
{
    if (!m_store || !m_store->game()) {
        return nullptr;
    }
    return std::get_if<TriviaGameDTO>(&m_store->game()->payload);
}

QString TriviaPanelModel::phase() const
{
    const TriviaGameDTO *dto = payload();
    if (!dto) {
        return {};
    }
    const std::string_view raw = json::enumRaw(dto->phase);
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString TriviaPanelModel::category() const
{
    const TriviaGameDTO *dto = payload();
    return dto ? dto->category : QString();
}

QString TriviaPanelModel::counterText() const
{
    const TriviaGameDTO *dto = payload();
    return dto ? QString::number(dto->question) + u'/' + QString::number(dto->questionCount) : QString();
}

bool TriviaPanelModel::streakVisible() const
{
    const TriviaGameDTO *dto = payload();
    return dto && dto->yourStreak >= 2;
}

QString TriviaPanelModel::streakText() const
{
    const TriviaGameDTO *dto = payload();
    return dto ? tr("x%1").arg(dto->yourStreak) : QString();
}

QString TriviaPanelModel::streakAccessibleName() const
{
    const TriviaGameDTO *dto = payload();
    return dto ? tr("Streak %1").arg(dto->yourStreak) : QString();
}

QString TriviaPanelModel::prompt() const
{
    const TriviaGameDTO *dto = payload();
    return dto ? dto->prompt : QString();
}

bool TriviaPanelModel::timerVisible() const
{
    const TriviaGameDTO *dto = payload();
    return dto && dto->phase == TriviaGameDTO::Phase::Question && m_store->game()->deadlineMs.has_value();
}

QVariantList TriviaPanelModel::options() const
{
    QVariantList out;
    const TriviaGameDTO *dto = payload();
    if (!dto) {
        return out;
    }
    const bool reveal = dto->phase == TriviaGameDTO::Phase::Reveal;
    const bool enabled = !reveal && !dto->yourChoice && m_store->game()->youArePlayer;
    for (qsizetype i = 0; i < dto->options.size(); ++i) {
        const bool chosen = dto->yourChoice == i;
        const bool correct = reveal && dto->reveal && dto->reveal->correctChoice == i;
        const bool wrongPick = reveal && chosen && !correct;
        double opacity = 0.65;
        if (reveal) {
            opacity = correct ? 0.85 : chosen ? 0.55 : 0.18;
        } else if (dto->yourChoice && !chosen) {
            opacity = 0.25;
        }
        out.append(QVariantMap{
            {u"index"_s, i},
            {u"text"_s, dto->options[i]},
            {u"colourName"_s, QString::fromLatin1(kTriviaOptionColours[static_cast<std::size_t>(i % 4)])},
            {u"mark"_s,
             correct     ? u"correct"_s
             : wrongPick ? u"wrong"_s
             : chosen    ? u"chosen"_s
                         : QString()},
            {u"fill"_s, correct ? u"accent"_s : u"option"_s},
            {u"fillOpacity"_s, opacity},
            {u"border"_s,
             correct  ? u"accent"_s
             : chosen ? u"strong"_s
                      : u"faint"_s},
            {u"enabled"_s, enabled},
            {u"identifier"_s, QString(u"party.arcade.trivia.option."_s + QString::number(i))},
        });
    }
    return out;
}

QString TriviaPanelModel::footer() const
{
    const TriviaGameDTO *dto = payload();
    if (!dto || !m_store->game()->youArePlayer) {
        return u"watching"_s;
    }
    return dto->yourChoice ? u"dots"_s : u"hint"_s;
}

QString TriviaPanelModel::footerText() const
{
    const QString kind = footer();
    if (kind == u"watching"_s) {
        return tr("Watching this round");
    }
    if (kind == u"hint"_s) {
        return tr("Faster answers score more");
    }
    const QVariantList dots = readyDots();
    return lockedInLabel(std::count_if(dots.begin(), dots.end(), [](const QVariant &dot) {
        return !dot.toMap()[u"done"_s].toBool();
    }));
}

QString TriviaPanelModel::lockedInLabel(qsizetype waiting)
{
    return waiting == 0 ? tr("Everyone's locked in") : tr("Locked in \u2014 waiting for %1\u2026").arg(waiting);
}

QVariantList TriviaPanelModel::readyDots() const
{
    QVariantList out;
    const TriviaGameDTO *dto = payload();
    if (!dto) {
        return out;
    }
    for (const auto &player : m_store->game()->players) {
        const auto flag = std::find_if(dto->answered.begin(), dto->answered.end(), [&](const auto &f) {
            return f.userID == player.userID;
        });
        out.append(QVariantMap{{u"userId"_s, player.userID.description()},
                               {u"name"_s, player.displayName},
                               {u"done"_s, flag != dto->answered.end() && flag->answered}});
    }
    return out;
}

QVariantList TriviaPanelModel::resultChips() const
{
    QVariantList out;
    const TriviaGameDTO *dto = payload();
    if (!dto || !dto->reveal) {
        return out;
    }
    for (const auto &result : dto->reveal->results) {
        const auto player = m_store->game()->player(result.userID);
        const QString kind = result.correct ? u"points"_s : result.choice ? u"wrong"_s : u"missed"_s;
        out.append(QVariantMap{{u"name"_s, player ? player->displayName : u"?"_s},
                               {u"kind"_s, kind},
                               {u"text"_s, result.correct ? tr("+%1").arg(result.gained) : QString()}});
    }
    return out;
}

QVariant TriviaPanelModel::viewerCorrect() const
{
    const TriviaGameDTO *dto = payload();
    if (!dto || !dto->reveal) {
        return {};
    }
    for (const auto &result : dto->reveal->results) {
        if (result.userID == m_store->viewer()) {
            return result.correct;
        }
    }
    return {};
}

void TriviaPanelModel::answer(int index)
{
    const TriviaGameDTO *dto = payload();
    if (!dto || dto->phase != TriviaGameDTO::Phase::Question || dto->yourChoice || !m_store->game()->youArePlayer) {
        return;
    }
    m_store->requestAnswerTrivia(index);
}

} // namespace hv

#include "moc_TriviaPanelModel.cpp"
