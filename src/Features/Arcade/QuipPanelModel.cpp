/*
 * Turns the store's current game and the viewer's own draft into what the Quip panel shows, and
 * passes answers and votes back to the store. Each gameChanged goes through follow, which first
 * resets the draft and the celebration if the screen has changed, then calls rebuild. An edit of
 * the draft goes straight to rebuild. The row builders and the celebration read the store's game
 * directly, so they don't depend on the order in which rebuild stores its parts.
 */
#include "Features/Arcade/QuipPanelModel.h"

#include "CoreModels/Notifying.h"
#include "Features/Arcade/ArcadeStore.h"
#include "Features/Arcade/ArcadeWidgets.h"
#include "Features/Arcade/Celebration.h"
#include "Features/Arcade/GameKinds.h"

#include <QVariantMap>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv {

// The clock is kept as a reference, so it must outlive the model. The three lists are children of
// the model and keep their identity for its whole life; only their rows change.
QuipPanelModel::QuipPanelModel(ArcadeStore &store, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_clock(clock)
    , m_readyDots(new KeyedListModel({"name", "done"}, this))
    , m_entries(
          new KeyedListModel({"entryId", "text", "mine", "selected", "enabled", "accessibleName", "identifier"}, this))
    , m_results(new KeyedListModel(
          {"text", "topAnswer", "gained", "pointsText", "authorName", "authorAvatarName", "voters", "voteCount"},
          this))
{
    connect(&store, &ArcadeStore::gameChanged, this, &QuipPanelModel::follow);
    follow();
}

// Null without a store, without a game, or when another game is being played. The pointer leads
// into the store's game, so it is fetched afresh for each use. A non-null result lets callers use
// m_store->game() without another check.
const QuipGameDTO *QuipPanelModel::payload() const
{
    if (!m_store || !m_store->game()) {
        return nullptr;
    }
    return std::get_if<QuipGameDTO>(&m_store->game()->payload);
}

void QuipPanelModel::follow()
{
    const QuipGameDTO *dto = payload();
    // No Quip game gives an empty key, the value m_sceneKey starts with. A first run without a
    // game therefore resets nothing, while a game that ends clears the draft and stops the
    // celebration.
    const QString key = dto ? arcadeSceneKey(m_store->game()->payload) : QString();
    if (key != m_sceneKey) {
        // Every phase and prompt is a fresh screen: the draft starts from the answer the server holds, and a
        // celebration of the previous screen ends.
        m_sceneKey = key;
        // Within one screen the draft is left alone, so an update caused by another player doesn't
        // overwrite what the viewer is typing. Outside the writing phase it becomes empty.
        hv::setNotifying(m_draft,
                         dto && dto->phase == QuipGameDTO::Phase::Writing
                             ? arcade::truncateGraphemes(dto->yourText.value_or(QString()), kAnswerLimit)
                             : QString(),
                         this,
                         &QuipPanelModel::draftChanged);
        // The old run is cancelled before a new one may start, and the flag is lowered here rather
        // than left to the cancelled task.
        m_celebration.cancel();
        setCelebrating(false);
        // This sits inside the key check, so further updates of the same results screen don't
        // start the celebration again.
        if (dto && dto->phase == QuipGameDTO::Phase::Results) {
            m_celebration.start([self = QPointer<QuipPanelModel>(this)](std::stop_token token) {
                return celebrate(self, std::move(token));
            });
        }
    }
    // Comes last because the counter and the submit button are worked out from the draft set
    // above.
    rebuild();
}

void QuipPanelModel::rebuild()
{
    const QuipGameDTO *dto = payload();
    Phase phase = Phase::None;
    QuipHeader header;
    const bool voting = dto && dto->phase == QuipGameDTO::Phase::Voting;
    if (dto) {
        switch (dto->phase) {
        case QuipGameDTO::Phase::Writing:
            phase = Phase::Writing;
            break;
        case QuipGameDTO::Phase::Voting:
            phase = Phase::Voting;
            break;
        case QuipGameDTO::Phase::Results:
            phase = Phase::Results;
            break;
        case QuipGameDTO::Phase::Podium:
            phase = Phase::Podium;
            break;
        }
        header.headerText = tr("Prompt %1 of %2").arg(dto->promptNumber).arg(dto->promptCount);
        header.hasDeadline = m_store->game()->deadlineMs.has_value();
        header.prompt = dto->prompt;
        header.youArePlayer = m_store->game()->youArePlayer;
    }
    // Every state but voting gets 75, including results, podium and no game.
    header.windowSeconds = voting ? 35 : 75;

    QuipComposer composer;
    // Counted in the same unit as the limit, so a draft of twelve characters shows "12/100" even
    // if some of them are emoji made of several code points.
    composer.counterText = tr("%1/%2").arg(arcade::graphemeCount(m_draft)).arg(kAnswerLimit);
    composer.submitted = dto && dto->yourText.has_value();
    composer.submitLabel = composer.submitted ? tr("Update answer") : tr("Lock it in");
    // A draft of spaces alone keeps the button off.
    composer.submitEnabled = !m_draft.trimmed().isEmpty();

    const QList<QVariantMap> dots = readyDotRows();
    // With five players of whom three are done, two are waiting and the text reads "2 still
    // writing…", or "2 still deciding…" during voting.
    const auto waiting = std::count_if(dots.begin(), dots.end(), [](const QVariantMap &dot) {
        return !dot[u"done"_s].toBool();
    });
    QString progress;
    if (waiting == 0) {
        progress = voting ? u"All votes are in"_s : u"All answers are in"_s;
    } else {
        progress = QString::number(waiting) + (voting ? u" still deciding\u2026"_s : u" still writing\u2026"_s);
    }

    hv::setNotifying(m_phase, phase, this, &QuipPanelModel::phaseChanged);
    hv::setNotifying(m_header, header, this, &QuipPanelModel::headerChanged);
    hv::setNotifying(m_composer, composer, this, &QuipPanelModel::composerChanged);
    hv::setNotifying(m_progressText, progress, this, &QuipPanelModel::progressTextChanged);
    m_readyDots->setRows(dots);
    m_entries->setRows(entryRows());
    m_results->setRows(resultRows());
}

// Static, with a guarded pointer, because the coroutine may begin or continue when the model is
// already gone. Reduced motion, missing results or another winner end it before anything is shown.
QCoro::Task<void> QuipPanelModel::celebrate(QPointer<QuipPanelModel> self, std::stop_token token)
{
    if (!self || self->m_reduceMotion) {
        co_return;
    }
    const QuipGameDTO *dto = self->payload();
    if (!dto || !dto->results) {
        co_return;
    }
    const auto top = std::find_if(dto->results->begin(), dto->results->end(), [](const auto &r) {
        return r.top;
    });
    // The first result flagged top decides. The end check must come first, since with no top
    // result there is no author to read.
    if (top == dto->results->end() || top->authorUserID != self->m_store->viewer()) {
        co_return;
    }
    // Everything the call needs is made first: GCC 12 mishandles temporaries inside a co_await expression.
    QPointer<QObject> owner(self.data());
    std::function<void(bool)> show = [self](bool on) {
        self->setCelebrating(on);
    };
    Clock &clock = self->m_clock;
    co_await arcade::celebrateFor(std::move(owner), std::move(show), clock, kCelebration, std::move(token));
}

void QuipPanelModel::setCelebrating(bool celebrating)
{
    hv::setNotifying(m_celebrating, celebrating, this, &QuipPanelModel::celebratingChanged);
}

// The setting is read when a celebration begins, so changing it does not affect one that is
// already running.
void QuipPanelModel::setReduceMotion(bool reduce)
{
    hv::setNotifying(m_reduceMotion, reduce, this, &QuipPanelModel::reduceMotionChanged);
}

// Needs a current game, which callers make sure of by checking payload() first. An author or voter
// no longer among the players shows as "?".
QString QuipPanelModel::nameOf(const UserID &id) const
{
    const auto player = m_store->game()->player(id);
    return player ? player->displayName : u"?"_s;
}

void QuipPanelModel::setDraft(const QString &text)
{
    // The text is cut before it is stored, so the draft never exceeds the limit. The rebuild then
    // refreshes the counter and the button. The store is not told until submit().
    if (hv::setNotifying(m_draft, arcade::truncateGraphemes(text, kAnswerLimit), this, &QuipPanelModel::draftChanged)) {
        rebuild();
    }
}

QList<QVariantMap> QuipPanelModel::readyDotRows() const
{
    QList<QVariantMap> out;
    const QuipGameDTO *dto = payload();
    if (!dto) {
        return out;
    }
    const bool voting = dto->phase == QuipGameDTO::Phase::Voting;
    // Walks the players rather than the statuses, so a player with no status yet still gets a dot
    // and counts as not done. Outside voting, done means submitted.
    for (const auto &player : m_store->game()->players) {
        const auto status = std::find_if(dto->status.begin(), dto->status.end(), [&](const auto &s) {
            return s.userID == player.userID;
        });
        const bool done = status != dto->status.end() && (voting ? status->voted : status->submitted);
        out.append(
            QVariantMap{{u"key"_s, player.userID.description()}, {u"name"_s, player.displayName}, {u"done"_s, done}});
    }
    return out;
}

QList<QVariantMap> QuipPanelModel::entryRows() const
{
    QList<QVariantMap> out;
    const QuipGameDTO *dto = payload();
    // The entries are optional in the game record; while they are absent the list is empty.
    if (!dto || !dto->entries) {
        return out;
    }
    for (const auto &entry : *dto->entries) {
        // The enabled flag follows the same rule that vote() applies: not the viewer's own entry,
        // and not for someone who only watches.
        out.append(QVariantMap{
            {u"key"_s, QString::number(entry.id)},
            {u"entryId"_s, entry.id},
            {u"text"_s, entry.text},
            {u"mine"_s, entry.mine},
            {u"selected"_s, dto->yourVote == entry.id},
            {u"enabled"_s, !entry.mine && m_store->game()->youArePlayer},
            {u"accessibleName"_s, entry.mine ? u"Your answer"_s : entry.text},
            {u"identifier"_s, QString(u"party.arcade.quip.entry."_s + QString::number(entry.id))},
        });
    }
    return out;
}

QList<QVariantMap> QuipPanelModel::resultRows() const
{
    QList<QVariantMap> out;
    const QuipGameDTO *dto = payload();
    if (!dto || !dto->results) {
        return out;
    }
    for (const auto &result : *dto->results) {
        QStringList voters;
        for (const auto &voter : result.voterUserIDs) {
            voters.append(nameOf(voter));
        }
        // Kept apart from the label because the viewer's own row says "You" while its avatar still
        // needs the real name.
        const QString author = nameOf(result.authorUserID);
        // A gain of 200 reads "+200", while a gain of 0 leaves pointsText empty. Likewise three
        // voters give "3" and none give an empty voteCount.
        out.append(QVariantMap{
            {u"key"_s, QString::number(result.entryID)},
            {u"text"_s, result.text},
            {u"topAnswer"_s, result.top},
            {u"gained"_s, result.gained},
            {u"pointsText"_s, result.gained >= 1 ? tr("+%1").arg(result.gained) : QString()},
            {u"authorName"_s, result.authorUserID == m_store->viewer() ? u"You"_s : author},
            {u"authorAvatarName"_s, author},
            {u"voters"_s, voters},
            {u"voteCount"_s, voters.isEmpty() ? QString() : tr("%1").arg(voters.size())},
        });
    }
    return out;
}

void QuipPanelModel::submit()
{
    // Sent first and without conditions, so the field gives up the keyboard even if the draft
    // turns out to be blank.
    Q_EMIT answerFieldUnfocused();
    if (m_store) {
        m_store->requestSubmitQuip(m_draft);
    }
}

void QuipPanelModel::vote(qint64 entryID)
{
    // The rules are checked again against the newest game, because the tapped card may come from a
    // list that has since been replaced. An id not among the current entries is ignored.
    const QuipGameDTO *dto = payload();
    if (!dto || !m_store->game()->youArePlayer || !dto->entries) {
        return;
    }
    const auto entry = std::find_if(dto->entries->begin(), dto->entries->end(), [&](const auto &e) {
        return e.id == entryID;
    });
    if (entry == dto->entries->end() || entry->mine) {
        return;
    }
    m_store->requestVoteQuip(entryID);
}

} // namespace hv

#include "moc_QuipPanelModel.cpp"
