#pragma once

#include "Async/AsyncChannel.h"
#include "Async/NextTurn.h"
#include "Async/OneShot.h"
#include "Networking/Signaling/ArcadeSignaling.h"

#include <QStringList>

#include <exception>
#include <memory>

namespace hv::test {

using namespace Qt::StringLiterals;

//! Records every arcade request as one line and answers on a later turn with no state, as the store ignores
//! replies. `failNext` fails the next request; `hold` keeps every request in flight until `release`.
class FakeArcadeSignaling final : public ArcadeSignaling
{
public:
    QCoro::Task<std::optional<ArcadeGameDTO>>
    startArcade(PartyID party, ArcadeGameDTO::Kind game, std::stop_token token) override
    {
        const std::string_view name = json::enumRaw(game);
        return respond(u"start "_s + party.description() + u' ' + QString::fromUtf8(name.data(), name.size()), token);
    }
    QCoro::Task<std::optional<ArcadeGameDTO>>
    arcadeAction(PartyID, QUuid roundID, ArcadeAction action, std::stop_token token) override
    {
        return respond(u"action "_s + roundID.toString(QUuid::WithoutBraces) + u' '
                           + QString::fromStdString(arcadeActionJSON(action).serialize()),
                       token);
    }
    QCoro::Task<std::optional<ArcadeGameDTO>> nudgeArcade(PartyID, QUuid roundID, std::stop_token token) override
    {
        return respond(u"nudge "_s + roundID.toString(QUuid::WithoutBraces), token);
    }
    QCoro::Task<std::optional<ArcadeGameDTO>> endArcade(PartyID, QUuid roundID, std::stop_token token) override
    {
        return respond(u"end "_s + roundID.toString(QUuid::WithoutBraces), token);
    }
    //! A new feed each time, as the channel gives every consumer its own.
    AsyncChannel<ArcadeSignal> arcadeSignals() override
    {
        feed = AsyncChannel<ArcadeSignal>();
        return feed;
    }

    void hold() { gate = std::make_shared<OneShot<>>(); }
    void release()
    {
        if (auto open = std::exchange(gate, nullptr)) {
            open->resolve();
        }
    }

    AsyncChannel<ArcadeSignal> feed;
    QStringList calls;
    std::exception_ptr failNext;

private:
    QCoro::Task<std::optional<ArcadeGameDTO>> respond(QString call, std::stop_token token)
    {
        calls.append(call);
        auto failure = std::exchange(failNext, nullptr);
        if (auto waiting = gate) {
            co_await waiting->wait(token);
        } else {
            co_await nextTurn();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return std::nullopt;
    }

    std::shared_ptr<OneShot<>> gate;
};

} // namespace hv::test
