#include "Features/Arcade/ArcadeStore.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Features/Arcade/GameKit.h"
#include "Features/Arcade/Logging.h"
#include "Networking/Signaling/SignalingErrors.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <exception>

namespace hv {

namespace {

QCoro::Task<void> arcadeNothingToDo()
{
    co_return;
}

QCoro::Task<void> discardGame(QCoro::Task<std::optional<ArcadeGameDTO>> request)
{
    co_await std::move(request);
}

} // namespace

ArcadeStore::ArcadeStore(PartyID party,
                         UserID viewer,
                         ArcadeSignaling &signaling,
                         Clock &clock,
                         CalibratedOffset calibratedOffset,
                         QObject *parent)
    : QObject(parent)
    , m_party(std::move(party))
    , m_viewer(std::move(viewer))
    , m_signaling(signaling)
    , m_clock(clock)
    , m_calibratedOffset(std::move(calibratedOffset))
{ }

ArcadeStore::~ArcadeStore()
{
    m_lifetime.request_stop();
}

QString ArcadeStore::unreachableSentence()
{
    return arcade::unreachableSentence();
}

// ---- the feed ------------------------------------------------------------------------------------------------

QCoro::Task<void> ArcadeStore::observe(std::stop_token token)
{
    Q_ASSERT(thread() == QThread::currentThread());
    QPointer<ArcadeStore> self(this);
    auto feed = m_signaling.arcadeSignals();
    try {
        while (auto signal = co_await feed.next(token)) {
            if (!self || token.stop_requested()) {
                break;
            }
            apply(*signal);
        }
    } catch (const CancelledError &) {
        // Leaving the hang's screen ends the observation; the nudge goes with it below.
    }
    if (self) {
        m_nudge.cancel();
    }
}

void ArcadeStore::apply(const ArcadeSignal &signal)
{
    if (signal.party != m_party) {
        return;
    }
    if (signal.game) {
        // A state can be replayed to a late subscriber long after it was made, and its server time then says
        // nothing about the server's clock now. The channel's own measurement from its round trips is not
        // fooled by that, so it wins whenever there is one.
        const std::optional<double> calibrated = m_calibratedOffset ? m_calibratedOffset() : std::nullopt;
        setClockOffsetMs(calibrated ? *calibrated : static_cast<double>(signal.game->serverNowMs) - wallNowMs());
    }
    setGame(signal.game);
    scheduleNudge();
}

// ---- the nudge -----------------------------------------------------------------------------------------------

void ArcadeStore::scheduleNudge()
{
    m_nudge.cancel();
    if (!m_game || !m_game->youArePlayer || !m_game->nextEventMs || m_lastNudgedEventMs == m_game->nextEventMs) {
        return;
    }
    const auto delay = arcade::nudgeDelay(static_cast<double>(*m_game->nextEventMs) - serverNowMs());
    const QUuid round = m_game->roundID;
    const quint64 event = *m_game->nextEventMs;
    m_nudge.start([self = QPointer<ArcadeStore>(this), delay, round, event](std::stop_token token) {
        return arcade::nudgeWhenDue(
            QPointer<QObject>(self.data()),
            self->m_clock,
            delay,
            [self, round, event] {
                return self && self->m_game && self->m_game->roundID == round && self->m_game->nextEventMs == event;
            },
            [self, event] {
                self->m_lastNudgedEventMs = event;
            },
            [self, round](std::stop_token stop) -> QCoro::Task<void> {
                return discardGame(self->m_signaling.nudgeArcade(self->m_party, round, std::move(stop)));
            },
            std::move(token));
    });
}

// ---- requests ------------------------------------------------------------------------------------------------

QCoro::Task<void>
ArcadeStore::perform(std::function<QCoro::Task<std::optional<ArcadeGameDTO>>(ArcadeStore &)> operation)
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (m_busy) {
        co_return;
    }
    QPointer<ArcadeStore> self(this);
    setBusy(true);
    setLastError(std::nullopt);
    std::exception_ptr failure;
    try {
        co_await operation(*this);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        setLastError(arcade::failureSentence(failure));
    }
    setBusy(false);
}

QCoro::Task<void> ArcadeStore::start(ArcadeGameDTO::Kind kind)
{
    return perform([party = m_party, kind, lifetime = m_lifetime.get_token()](ArcadeStore &store) {
        return store.m_signaling.startArcade(party, kind, lifetime);
    });
}

QCoro::Task<void> ArcadeStore::end()
{
    if (!m_game) {
        return arcadeNothingToDo();
    }
    // The round is the one shown when the end was asked for, even if the gate turns it away.
    return perform([party = m_party, round = m_game->roundID, lifetime = m_lifetime.get_token()](ArcadeStore &store) {
        return store.m_signaling.endArcade(party, round, lifetime);
    });
}

QCoro::Task<void> ArcadeStore::sendAction(JSONValue::Object members)
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (!m_game) {
        co_return;
    }
    QPointer<ArcadeStore> self(this);
    const QUuid round = m_game->roundID;
    setLastError(std::nullopt);
    std::exception_ptr failure;
    try {
        co_await m_signaling.arcadeAction(m_party,
                                          round,
                                          JSONValue::object(std::move(members)),
                                          m_lifetime.get_token());
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure) {
        setLastError(arcade::failureSentence(failure));
    }
}

QCoro::Task<void> ArcadeStore::markWord(bool correct, qint64 wordIndex)
{
    return sendAction({{"type", JSONValue::string("mark")},
                       {"correct", JSONValue::boolean(correct)},
                       {"word_index", JSONValue::count(wordIndex)}});
}

QCoro::Task<void> ArcadeStore::answerTrivia(qint64 choice)
{
    return sendAction({{"type", JSONValue::string("answer")}, {"choice", JSONValue::count(choice)}});
}

QCoro::Task<void> ArcadeStore::submitQuip(QString text)
{
    return submitText("submit", std::move(text));
}

QCoro::Task<void> ArcadeStore::voteQuip(qint64 entry)
{
    return sendAction({{"type", JSONValue::string("vote")}, {"entry", JSONValue::count(entry)}});
}

QCoro::Task<void> ArcadeStore::submitClue(QString text)
{
    return submitText("clue", std::move(text));
}

QCoro::Task<void> ArcadeStore::setDial(qint64 value)
{
    return sendAction(
        {{"type", JSONValue::string("dial")}, {"value", JSONValue::count(std::clamp<qint64>(value, 0, 100))}});
}

QCoro::Task<void> ArcadeStore::submitText(const char *type, QString text)
{
    // Whitespace and line breaks at both ends go; what is left empty is never sent.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_return;
    }
    JSONValue::Object members;
    members.emplace(std::string("type"), JSONValue::string(std::string(type)));
    members.emplace(std::string("text"), JSONValue::string(trimmed.toStdString()));
    co_await sendAction(std::move(members));
}

// ---- the views' entry points ---------------------------------------------------------------------------------

void ArcadeStore::requestStart(const QString &kind)
{
    if (const auto game = json::enumFromRaw<ArcadeGameDTO::Kind>(kind.toStdString())) {
        detach(start(*game));
        return;
    }
    qCWarning(lcArcade) << "no arcade game is called" << kind;
}

void ArcadeStore::requestEnd()
{
    detach(end());
}

void ArcadeStore::requestMarkWord(bool correct, qint64 wordIndex)
{
    detach(markWord(correct, wordIndex));
}

void ArcadeStore::requestAnswerTrivia(qint64 choice)
{
    detach(answerTrivia(choice));
}

void ArcadeStore::requestSubmitQuip(const QString &text)
{
    detach(submitQuip(text));
}

void ArcadeStore::requestVoteQuip(qint64 entry)
{
    detach(voteQuip(entry));
}

void ArcadeStore::requestSubmitClue(const QString &text)
{
    detach(submitClue(text));
}

void ArcadeStore::requestSetDial(qint64 value)
{
    detach(setDial(value));
}

// ---- the server clock ----------------------------------------------------------------------------------------

double ArcadeStore::wallNowMs() const
{
    return std::chrono::duration<double, std::milli>(m_clock.wallNow().time_since_epoch()).count();
}

double ArcadeStore::serverNowMs() const
{
    return wallNowMs() + m_clockOffsetMs;
}

double ArcadeStore::secondsLeft(quint64 deadlineMs) const
{
    return std::max(0.0, (static_cast<double>(deadlineMs) - serverNowMs()) / 1000.0);
}

// ---- notifying setters ---------------------------------------------------------------------------------------

void ArcadeStore::setGame(std::optional<ArcadeGameDTO> game)
{
    hv::setNotifying(m_game, std::move(game), this, &ArcadeStore::gameChanged);
}

void ArcadeStore::setBusy(bool busy)
{
    hv::setNotifying(m_busy, busy, this, &ArcadeStore::busyChanged);
}

void ArcadeStore::setLastError(std::optional<QString> sentence)
{
    hv::setNotifying(m_lastError, std::move(sentence), this, &ArcadeStore::lastErrorChanged);
}

void ArcadeStore::setClockOffsetMs(double offset)
{
    hv::setNotifying(m_clockOffsetMs, offset, this, &ArcadeStore::clockOffsetMsChanged);
}

} // namespace hv

#include "moc_ArcadeStore.cpp"
