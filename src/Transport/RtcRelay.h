#pragma once

#include "Async/AsyncChannel.h"
#include "Transport/TransportRecords.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace hv {

//! A running subscription to the forwarding unit's own offers.
struct RtcOfferSubscription
{
    AsyncChannel<RtcRemoteOffer> stream; //!< in arrival order; ends when cancelled or dropped by the channel
    std::function<void()> cancelImpl; //!< callable from any thread

    void cancel() const
    {
        if (cancelImpl) {
            cancelImpl();
        }
    }
};

//! How the transport reaches the forwarding unit. Failures are passed to the caller unchanged.
class RtcRelay
{
public:
    virtual ~RtcRelay() = default;
    virtual QCoro::Task<RtcInitialAnswer> sendOffer(QString sdp) = 0;
    virtual QCoro::Task<RtcInitialAnswer> publishTrack(QString sdp, quint64 transportGeneration) = 0;
    //! The generation of the offer that will confirm the removal, or nothing.
    virtual QCoro::Task<std::optional<quint64>> unpublishTracks(quint64 transportGeneration, QList<QString> trackNames) = 0;
    virtual QCoro::Task<void> reportConnected(quint64 transportGeneration) = 0;
    virtual QCoro::Task<void> sendAnswer(RtcRemoteOffer offer, QString sdp) = 0;
    //! Subscribes to the server's offers for this party; does not fail.
    virtual QCoro::Task<RtcOfferSubscription> offers() = 0;
};

} // namespace hv
