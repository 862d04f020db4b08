/*
 * Turns the store's current trivia game into values and list rows for QML. The store's gameChanged
 * signal runs rebuild(), which derives the phase, header, footer text and three lists afresh, so
 * nothing is worked out from an earlier state. The row builders and footer() read the game through
 * payload(), whose null result they treat as having no trivia game. Control flows the other way
 * only in answer(), which checks the game's state and hands a request to the store without
 * touching the model's own values.
 */
#include "Features/Arcade/TriviaPanelModel.h"

#include "CoreModels/Notifying.h"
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
    , m_options(new KeyedListModel(
          {"index", "text", "colourName", "mark", "fill", "fillOpacity", "border", "enabled", "identifier"},
          this))
    , m_readyDots(new KeyedListModel({"name", "done"}, this))
    , m_resultChips(new KeyedListModel({"name", "kind", "pointsText"}, this))
{
    connect(&store, &ArcadeStore::gameChanged, this, &TriviaPanelModel::rebuild);
    // The signal reports only later changes, so a model made while a game is running would stay
    // empty without this first call.
    rebuild();
}

const TriviaGameDTO *TriviaPanelModel::payload() const
{
    // m_store is a QPointer and turns null when the store is destroyed first. The other methods
    // rely on this: a non-null payload means that both the store and its game exist, so they read
    // m_store->game() without checking again.
    if (!m_store || !m_store->game()) {
        return nullptr;
    }
    // Gives null when the payload holds another game's type. The pointer is for use at once, not
    // for keeping across a change of the game.
    return std::get_if<TriviaGameDTO>(&m_store->game()->payload);
}

void TriviaPanelModel::rebuild()
{
    const TriviaGameDTO *dto = payload();
    Phase phase = Phase::None;
    TriviaHeader header;
    if (dto) {
        phase = dto->phase == TriviaGameDTO::Phase::Question ? Phase::Question
                : dto->phase == TriviaGameDTO::Phase::Reveal ? Phase::Reveal
                                                             : Phase::Podium;
        header.category = dto->category;
        header.counterText = QString::number(dto->question) + u'/' + QString::number(dto->questionCount);
        // A streak of 1 keeps the badge hidden, although its text "x1" is filled in all the same.
        header.streakVisible = dto->yourStreak >= 2;
        header.streakText = tr("x%1").arg(dto->yourStreak);
        header.streakAccessibleName = tr("Streak %1").arg(dto->yourStreak);
        header.prompt = dto->prompt;
        header.timerVisible = dto->phase == TriviaGameDTO::Phase::Question && m_store->game()->deadlineMs.has_value();
    }
    // Worked out once and used for both the footer's count and the list, so the two agree within
    // one rebuild.
    const QList<QVariantMap> dots = readyDotRows();
    hv::setNotifying(m_phase, phase, this, &TriviaPanelModel::phaseChanged);
    hv::setNotifying(m_header, header, this, &TriviaPanelModel::headerChanged);
    hv::setNotifying(m_footerText, makeFooterText(dots), this, &TriviaPanelModel::footerChanged);
    m_options->setRows(optionRows());
    m_readyDots->setRows(dots);
    m_resultChips->setRows(resultChipRows());
}

QList<QVariantMap> TriviaPanelModel::optionRows() const
{
    QList<QVariantMap> out;
    const TriviaGameDTO *dto = payload();
    if (!dto) {
        return out;
    }
    const bool reveal = dto->phase == TriviaGameDTO::Phase::Reveal;
    // One flag for the whole list: the viewer's answer closes all the options together, not just
    // the chosen one.
    const bool enabled = !reveal && !dto->yourChoice && m_store->game()->youArePlayer;
    for (qsizetype i = 0; i < dto->options.size(); ++i) {
        // yourChoice is empty until there is an answer, and an empty value equals no index, so
        // option 0 is not taken as chosen by default.
        const bool chosen = dto->yourChoice == i;
        const bool correct = reveal && dto->reveal && dto->reveal->correctChoice == i;
        const bool wrongPick = reveal && chosen && !correct;
        // Before an answer every option has 0.65. With option 2 chosen it keeps 0.65 and the rest
        // drop to 0.25. At a reveal where option 1 is correct, 1 gets 0.85, the wrong pick 2 gets
        // 0.55 and the others 0.18.
        double opacity = 0.65;
        if (reveal) {
            opacity = correct ? 0.85 : chosen ? 0.55 : 0.18;
        } else if (dto->yourChoice && !chosen) {
            opacity = 0.25;
        }
        // Correct is tested first, so a right pick shows as Correct rather than Chosen.
        const OptionMark mark = correct     ? OptionMark::Correct
                                : wrongPick ? OptionMark::Wrong
                                : chosen    ? OptionMark::Chosen
                                            : OptionMark::NoMark;
        const OptionBorder border = correct  ? OptionBorder::AccentBorder
                                    : chosen ? OptionBorder::StrongBorder
                                             : OptionBorder::FaintBorder;
        // The key is the position, so two options with the same text remain separate rows.
        out.append(QVariantMap{
            {u"key"_s, QString::number(i)},
            {u"index"_s, i},
            {u"text"_s, dto->options[i]},
            {u"colourName"_s, QString::fromLatin1(kTriviaOptionColours[static_cast<std::size_t>(i % 4)])},
            {u"mark"_s, static_cast<int>(mark)},
            {u"fill"_s, static_cast<int>(correct ? OptionFill::AccentFill : OptionFill::PlainFill)},
            {u"fillOpacity"_s, opacity},
            {u"border"_s, static_cast<int>(border)},
            {u"enabled"_s, enabled},
            {u"identifier"_s, QString(u"party.arcade.trivia.option."_s + QString::number(i))},
        });
    }
    return out;
}

TriviaPanelModel::Footer TriviaPanelModel::footer() const
{
    const TriviaGameDTO *dto = payload();
    // The payload is tested first because the store may be gone, and then the second half must not
    // run.
    if (!dto || !m_store->game()->youArePlayer) {
        return Footer::Watching;
    }
    return dto->yourChoice ? Footer::Dots : Footer::Hint;
}

QString TriviaPanelModel::makeFooterText(const QList<QVariantMap> &dots) const
{
    switch (footer()) {
    case Footer::Watching:
        return tr("Watching this round");
    case Footer::Hint:
        return tr("Faster answers score more");
    case Footer::Dots:
        break;
    }
    // Reached only for Footer::Dots. Three dots of which one is done give a count of 2.
    return lockedInLabel(std::count_if(dots.begin(), dots.end(), [](const QVariantMap &dot) {
        return !dot[u"done"_s].toBool();
    }));
}

QString TriviaPanelModel::lockedInLabel(qsizetype waiting)
{
    // An empty player list also counts as 0 waiting.
    return waiting == 0 ? tr("Everyone's locked in") : tr("Locked in \u2014 waiting for %1\u2026").arg(waiting);
}

QList<QVariantMap> TriviaPanelModel::readyDotRows() const
{
    QList<QVariantMap> out;
    const TriviaGameDTO *dto = payload();
    if (!dto) {
        return out;
    }
    // Rows follow the game's player order. A player with no entry in `answered` gets a row too and
    // counts as not done.
    for (const auto &player : m_store->game()->players) {
        const auto flag = std::find_if(dto->answered.begin(), dto->answered.end(), [&](const auto &f) {
            return f.userID == player.userID;
        });
        out.append(QVariantMap{{u"key"_s, player.userID.description()},
                               {u"name"_s, player.displayName},
                               {u"done"_s, flag != dto->answered.end() && flag->answered}});
    }
    return out;
}

QList<QVariantMap> TriviaPanelModel::resultChipRows() const
{
    QList<QVariantMap> out;
    const TriviaGameDTO *dto = payload();
    // Looks at the reveal data and not at the phase, so the chips stay for as long as the payload
    // carries a reveal.
    if (!dto || !dto->reveal) {
        return out;
    }
    for (const auto &result : dto->reveal->results) {
        const auto player = m_store->game()->player(result.userID);
        // A result that is not correct splits by whether a choice was made at all: a choice means
        // a wrong answer, none means the question was missed.
        const ResultKind kind = result.correct  ? ResultKind::Points
                                : result.choice ? ResultKind::WrongAnswer
                                                : ResultKind::Missed;
        out.append(QVariantMap{{u"key"_s, result.userID.description()},
                               {u"name"_s, player ? player->displayName : u"?"_s},
                               {u"kind"_s, static_cast<int>(kind)},
                               {u"pointsText"_s, result.correct ? tr("+%1").arg(result.gained) : QString()}});
    }
    return out;
}

// The empty QVariant covers both a missing reveal and a reveal with no result for the viewer,
// which keeps them apart from a plain false.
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
    // Checked again against the current game, since a click can arrive after the phase has moved
    // on. yourChoice comes with the store's game, so it starts to block when that update arrives,
    // not at the call.
    if (!dto || dto->phase != TriviaGameDTO::Phase::Question || dto->yourChoice || !m_store->game()->youArePlayer) {
        return;
    }
    m_store->requestAnswerTrivia(index);
}

} // namespace hv

#include "moc_TriviaPanelModel.cpp"
