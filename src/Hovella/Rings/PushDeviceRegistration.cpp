#include "Hovella/Rings/PushDeviceRegistration.h"

#include "Async/Cancellation.h"
#include "Async/NextTurn.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Async/WithTimeout.h"
#include "Hovella/Common/Logging.h"
#include "Networking/Rest/APIFailure.h"

#include <QPointer>

namespace hv {

PushDeviceRegistration::PushDeviceRegistration(std::shared_ptr<PushDeviceAPI> api,
                                               std::shared_ptr<Clock> clock,
                                               QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_clock(std::move(clock))
{ }

PushDeviceRegistration::~PushDeviceRegistration() = default;

std::optional<QString> PushDeviceRegistration::currentBearer() const
{
    return m_bearerProvider ? m_bearerProvider() : std::nullopt;
}

void PushDeviceRegistration::syncTokens()
{
    const quint64 generation = ++m_generation;
    m_retryTask.cancel();
    if (!currentBearer() || m_tokens.empty()) {
        m_uploading = false;
        return;
    }
    m_uploading = true;
    m_retryTask.start([this, generation](std::stop_token token) {
        return uploadRun(generation, token);
    });
}

QCoro::Task<void> PushDeviceRegistration::uploadRun(quint64 generation, std::stop_token token)
{
    QPointer self(this);
    // The run keeps what it needs, so a registration destroyed meanwhile is only noticed at the checks.
    std::shared_ptr<PushDeviceAPI> api = m_api;
    std::shared_ptr<Clock> clock = m_clock;
    // Begins on a later turn: a second sync right after this one overtakes it before it sends anything.
    co_await nextTurn();
    for (const auto delay : kRetryDelays) {
        if (delay.count() > 0) {
            try {
                auto sleeping = sleepFor(delay, token, *clock);
                co_await sleeping;
            } catch (const CancelledError &) {
                // Not an error: the checks below end the run.
            }
        }
        if (token.stop_requested() || !self || m_generation != generation) {
            co_return;
        }
        const auto bearer = currentBearer();
        if (!bearer) {
            co_return;
        }
        const auto snapshot = m_tokens;
        bool failed = false;
        // A request already in flight completes even when the run is stopped meanwhile.
        for (const auto &[kind, deviceToken] : snapshot) {
            auto registering = api->registerDevice(deviceToken, kind, *bearer);
            const auto registered = co_await settled(registering);
            if (!registered) {
                failed = true;
                break;
            }
        }
        if (!self) {
            co_return;
        }
        if (!failed) {
            break;
        }
    }
    if (m_generation == generation) {
        m_uploading = false;
    }
}

QCoro::Task<void> PushDeviceRegistration::unregister(QString bearer)
{
    ++m_generation;
    m_retryTask.cancel();
    m_uploading = false;
    std::shared_ptr<PushDeviceAPI> api = m_api;
    std::shared_ptr<Clock> clock = m_clock;
    try {
        auto bounded = withTimeout(
            [api, clock, bearer](std::stop_token token) {
                return withdraw(api, clock, bearer, token);
            },
            kWithdrawalLimit,
            *clock);
        co_await bounded;
    } catch (const TimeoutError &) {
        qCInfo(lcPush, "device withdrawal gave up after %llds", static_cast<long long>(kWithdrawalLimit.count()));
    } catch (...) {
        // Never fails: sign-out goes on whatever happened here.
    }
}

QCoro::Task<void> PushDeviceRegistration::withdraw(std::shared_ptr<PushDeviceAPI> api,
                                                   std::shared_ptr<Clock> clock,
                                                   QString bearer,
                                                   std::stop_token token)
{
    for (const auto delay : kRetryDelays) {
        if (delay.count() > 0) {
            auto sleeping = sleepFor(delay, token, *clock);
            co_await sleeping; // a stop ends the withdrawal here
        }
        throwIfCancelled(token);
        try {
            auto removing = api->unregisterDevice(bearer, token);
            co_await removing;
            co_return;
        } catch (const APIFailure &failure) {
            // The back end no longer knows this installation (404, 410): there is nothing left to withdraw. It
            // no longer takes the token (401): no later attempt with it can succeed, and the sign-out that waits
            // for this one need not wait for the whole schedule.
            if (failure.kind() == APIFailure::Kind::Status
                && (failure.httpStatus() == 401 || failure.httpStatus() == 404 || failure.httpStatus() == 410)) {
                co_return;
            }
        } catch (const CancelledError &) {
            throw;
        } catch (...) { }
    }
}

} // namespace hv

#include "moc_PushDeviceRegistration.cpp"
