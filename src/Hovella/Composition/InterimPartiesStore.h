#pragma once

#include "Features/Shell/HomePorts.h"
#include "Features/Shell/HomeStack.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <deque>
#include <memory>
#include <optional>

namespace hv {

//! The parties store's place in the signed-in graph until the parties store itself lands: it keeps the
//! signaling channel of the signed-in user open while the graph runs, and takes rings in from the push ring
//! stream and the channel (the ring shown, up to three queued behind it, attempts resolved or cancelled).
//! It has no party list and never a current party.
class InterimPartiesStore : public QObject, public PartiesStoring
{
    Q_OBJECT
    Q_PROPERTY(bool hasIncomingRing READ hasIncomingRing NOTIFY incomingRingChanged)
    Q_PROPERTY(bool realtime READ isRealtime NOTIFY realtimeChanged)

public:
    static constexpr std::size_t kMaximumQueuedRings = 3;

    explicit InterimPartiesStore(HomeStackFactories::PartiesInputs inputs, QObject *parent = nullptr);
    ~InterimPartiesStore() override;

    //! The factory the graph uses by default.
    static std::unique_ptr<PartiesStoring> make(HomeStackFactories::PartiesInputs inputs);

    QCoro::Task<void> bootstrap(std::stop_token token) override;
    void shutdown(QString reason) override;
    std::optional<PartyID> currentPartyID() const override { return std::nullopt; }
    std::optional<QString> currentMemberName(UserID) const override { return std::nullopt; }
    void markAttemptResolved(QUuid attemptID) override;
    void insertExternallyReported(QUuid attemptID) override;
    QCoro::Task<void> handleIncomingRing(RingEventDTO ring, bool viaPush) override;
    QCoro::Task<void> handleRingCancel(RingCancelDTO cancel) override;
    void setSessionEndedHandler(std::function<void(PartyID)> handler) override { m_sessionEnded = std::move(handler); }
    void setCallStateChangedHandler(std::function<void()> handler) override { m_callStateChanged = std::move(handler); }

    const std::optional<RingEventDTO> &incomingRing() const { return m_incomingRing; }
    bool hasIncomingRing() const { return m_incomingRing.has_value(); }
    const std::deque<RingEventDTO> &queuedRings() const { return m_queuedRings; }
    const QSet<QUuid> &externallyReportedAttempts() const { return m_externallyReported; }
    bool isResolved(const QUuid &attemptID) const { return m_resolved.contains(attemptID); }
    bool isRealtime() const { return m_realtime; }
    const std::optional<QString> &shutdownReason() const { return m_shutdownReason; }

Q_SIGNALS:
    void incomingRingChanged();
    void realtimeChanged();

private:
    void setIncomingRing(std::optional<RingEventDTO> ring);
    void setRealtime(bool realtime);
    bool isOver(const RingEventDTO &ring) const;

    HomeStackFactories::PartiesInputs m_inputs;
    QPointer<QObject> m_signalingObject; // guards m_inputs.signaling, which the process owns
    std::optional<RingEventDTO> m_incomingRing;
    std::deque<RingEventDTO> m_queuedRings;
    QSet<QUuid> m_externallyReported;
    QSet<QUuid> m_resolved; // answered, declined, cancelled or expired attempts: never shown again
    bool m_realtime = false;
    std::optional<QString> m_shutdownReason;
    std::function<void(PartyID)> m_sessionEnded;
    std::function<void()> m_callStateChanged;
};

} // namespace hv
