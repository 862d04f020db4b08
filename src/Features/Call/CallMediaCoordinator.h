#pragma once

#include "CoreModels/Identifier.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace hv {

class CallEngine;

//! A place that shows the call: the main window's call view ("mac.main") or the mini call window's
//! ("mac.mini"). Any other text is a valid surface too; the values keep the names the back end and logs know.
struct CallSurfaceID
{
    QString rawValue;

    static CallSurfaceID macMain() { return {QStringLiteral("mac.main")}; }
    static CallSurfaceID macMini() { return {QStringLiteral("mac.mini")}; }
    bool operator==(const CallSurfaceID &) const = default;
};

//! A surface's claim to show a party's call; releases name it by `id`.
struct CallMediaLease
{
    QUuid id;
    PartyID partyID;
    CallSurfaceID surface;

    bool operator==(const CallMediaLease &) const = default;
};

//! Which surface shows a party's call (the surface that appeared last holds the lease) and which engine runs,
//! so that commands and the tray reach the running call without knowing which window shows it. The engine is
//! held weakly: it reads absent once the engine is gone. Main thread only.
class CallMediaCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::CallEngine *activeEngine READ activeEngine NOTIFY activeEngineChanged)

public:
    explicit CallMediaCoordinator(QObject *parent = nullptr);

    const std::optional<CallMediaLease> &activeLease() const { return m_activeLease; }
    //! Notifies only when the lease differs from the stored one.
    void setActiveLease(std::optional<CallMediaLease> lease);
    //! A fresh lease for `party` on `surface`, replacing whatever lease was active.
    CallMediaLease acquire(const PartyID &party, CallSurfaceID surface);
    //! Clears the active lease only when it is the one named; a surface whose lease was replaced clears nothing.
    void release(const QUuid &leaseID);

    CallEngine *activeEngine() const;
    void setActiveEngine(CallEngine *engine);

Q_SIGNALS:
    void activeLeaseChanged();
    void activeEngineChanged();

private:
    std::optional<CallMediaLease> m_activeLease;
    QPointer<CallEngine> m_activeEngine;
    QMetaObject::Connection m_engineGone;
};

//! What the call session controller uses of the signed-in user's call scenes: the party's control intent
//! (created on first use and kept across engines) and the media coordinator.
class CallSceneAccess
{
public:
    virtual ~CallSceneAccess() = default;
    virtual std::shared_ptr<class CallControlIntent> controlIntent(const PartyID &party) = 0;
    virtual CallMediaCoordinator *media() const = 0;
};

} // namespace hv
