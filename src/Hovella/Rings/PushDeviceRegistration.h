#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "Networking/Rest/PushDeviceAPI.h"
#include "Networking/Rest/RequestBodies.h"

#include <QCoroTask>

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

//! Keeps the back end told which push device tokens belong to this installation while a user is signed in,
//! and withdraws the installation's registration at sign-out. One per process, main thread only.
//!
//! Uploads run on a retry schedule of four attempts (waits of 0, 1, 3 and 8 s before them); each `syncTokens`
//! or `unregister` raises the generation, and a run that finds the generation moved on stops at its next check.
//!
//! The withdrawal is bounded, because sign-out waits for it: an installation the back end does not know (404,
//! 410) counts as withdrawn, and the whole withdrawal gives up after `kWithdrawalLimit`.
class PushDeviceRegistration : public QObject
{
    Q_OBJECT

public:
    using BearerProvider = std::function<std::optional<QString>()>;

    static constexpr std::array<std::chrono::seconds, 4> kRetryDelays{std::chrono::seconds(0),
                                                                      std::chrono::seconds(1),
                                                                      std::chrono::seconds(3),
                                                                      std::chrono::seconds(8)};
    //! Sign-out must not wait on an unreachable back end for the whole schedule of timed-out requests.
    static constexpr auto kWithdrawalLimit = std::chrono::seconds(5);

    PushDeviceRegistration(std::shared_ptr<PushDeviceAPI> api, std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~PushDeviceRegistration() override;

    //! Set once by the composition root: the signed-in session's access token, or none.
    void setBearerProvider(BearerProvider provider) { m_bearerProvider = std::move(provider); }
    //! Stores `token` for `kind`, replacing an earlier one. Entries are never removed: a later sign-in registers
    //! them again. Call `syncTokens` afterwards.
    void setToken(DeviceTokenKind kind, QString token) { m_tokens[kind] = std::move(token); }
    const std::map<DeviceTokenKind, QString> &tokens() const { return m_tokens; }

    //! Starts a fresh upload run when a bearer and at least one token exist; stops any earlier run. Returns at once.
    void syncTokens();
    //! Stops any upload, then withdraws this installation's registration with `bearer` on the retry schedule.
    //! Returns when that succeeded or gave up; never throws.
    QCoro::Task<void> unregister(QString bearer);

    bool isUploading() const { return m_uploading; }
    quint64 generation() const { return m_generation; }

private:
    QCoro::Task<void> uploadRun(quint64 generation, std::stop_token token);
    static QCoro::Task<void>
    withdraw(std::shared_ptr<PushDeviceAPI> api, std::shared_ptr<Clock> clock, QString bearer, std::stop_token token);
    std::optional<QString> currentBearer() const;

    std::shared_ptr<PushDeviceAPI> m_api;
    std::shared_ptr<Clock> m_clock;
    BearerProvider m_bearerProvider;
    std::map<DeviceTokenKind, QString> m_tokens;
    quint64 m_generation = 0;
    bool m_uploading = false; // an upload run is current
    TaskHandle m_retryTask;
};

} // namespace hv
