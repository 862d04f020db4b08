/*
 * Stands in for the signaling client: a coroutine request writes one line to the call list, waits
 * a turn, then throws the scripted error or returns a canned result. Recording comes before the
 * wait, so a test can see a request whose answer is still pending, and failed requests are listed
 * too. Stop tokens are ignored, so cancelling does not cut a request short.
 */
#pragma once

#include "Async/Cancellation.h"
#include "Async/NextTurn.h"
#include "Networking/Signaling/RtcSignaling.h"

#include <QStringList>

namespace hv::test {

using namespace Qt::StringLiterals;

//! Records every request and answers on a later turn, as the real client does; `failNext` makes the next
//! request fail with that error.
class FakeRtcSignaling : public RtcSignaling
{
public:
    QCoro::Task<RtcOfferResult> rtcOffer(PartyID party, QString sdp, std::stop_token) override
    {
        calls.append(u"offer "_s + party.description() + u' ' + sdp);
        co_await nextTurn();
        throwIfScripted();
        // Generation 7 is fixed, so a caller that passes it on shows up as a 7 in its later lines.
        co_return RtcOfferResult{u"answer"_s, 7, {}};
    }
    QCoro::Task<void> rtcConnected(PartyID party, quint64 generation, std::stop_token) override
    {
        calls.append(u"connected "_s + party.description() + u' ' + QString::number(generation));
        co_await nextTurn();
        throwIfScripted();
    }
    QCoro::Task<RtcOfferResult> rtcPublish(PartyID party, QString sdp, quint64 generation, std::stop_token) override
    {
        calls.append(u"publish "_s + party.description() + u' ' + sdp + u' ' + QString::number(generation));
        co_await nextTurn();
        throwIfScripted();
        co_return RtcOfferResult{u"answer"_s, generation, {u"s-1"_s}};
    }
    QCoro::Task<RtcUnpublishResult>
    rtcUnpublish(PartyID party, quint64 generation, QList<QString> names, std::stop_token) override
    {
        // Generation 7 with names s-1 and s-2 ends the line in "7 s-1,s-2"; an empty list leaves a
        // trailing space.
        calls.append(u"unpublish "_s + party.description() + u' ' + QString::number(generation) + u' '
                     + names.join(u','));
        co_await nextTurn();
        throwIfScripted();
        co_return RtcUnpublishResult{generation, names, unpublishOfferGeneration};
    }
    QCoro::Task<void> sendRtcAnswer(PartyID party,
                                    QString sdp,
                                    quint64 transportGeneration,
                                    quint64 offerGeneration,
                                    std::stop_token) override
    {
        calls.append(u"answer "_s + party.description() + u' ' + sdp + u' ' + QString::number(transportGeneration)
                     + u' ' + QString::number(offerGeneration));
        co_await nextTurn();
        throwIfScripted();
    }
    AsyncChannel<RtcPayload> rtcOffers() override
    {
        // Each call replaces the channel, so a test has to yield through the member after the
        // subscription, not before. Only the newest unread offer is kept.
        offers = AsyncChannel<RtcPayload>(Buffering::newest(1));
        return offers;
    }

    QStringList calls;
    std::exception_ptr failNext;
    std::optional<quint64> unpublishOfferGeneration;
    AsyncChannel<RtcPayload> offers;

private:
    void throwIfScripted()
    {
        // Cleared before the throw, so one scripted error fails one request. With several in
        // flight, the first to resume takes it.
        if (auto error = std::exchange(failNext, nullptr)) {
            std::rethrow_exception(error);
        }
    }
};

} // namespace hv::test
