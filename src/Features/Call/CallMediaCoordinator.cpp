/*
 * Keeps the lease of the surface that shows the call and a weak pointer to the running engine, and
 * signals when either changes. The two are independent: surfaces acquire and release leases by id,
 * while the session controller sets and clears the engine.
 */
#include "Features/Call/CallMediaCoordinator.h"

#include "CoreModels/Notifying.h"
#include "Features/Call/CallEngine.h"

namespace hv {

CallMediaCoordinator::CallMediaCoordinator(QObject *parent)
    : QObject(parent)
{ }

void CallMediaCoordinator::setActiveLease(std::optional<CallMediaLease> lease)
{
    setNotifying(m_activeLease, std::move(lease), this, &CallMediaCoordinator::activeLeaseChanged);
}

CallMediaLease CallMediaCoordinator::acquire(const PartyID &party, CallSurfaceID surface)
{
    CallMediaLease lease{QUuid::createUuid(), party, std::move(surface)};
    setActiveLease(lease);
    return lease;
}

void CallMediaCoordinator::release(const QUuid &leaseID)
{
    // When the mini window acquires after the main one, the main window's late release carries the
    // old id and leaves the new lease alone.
    if (m_activeLease && m_activeLease->id == leaseID) {
        setActiveLease(std::nullopt);
    }
}

CallEngine *CallMediaCoordinator::activeEngine() const
{
    return m_activeEngine;
}

void CallMediaCoordinator::setActiveEngine(CallEngine *engine)
{
    if (m_activeEngine == engine) {
        return;
    }
    // Without this, the death of an engine already replaced would announce a change that did not
    // happen.
    disconnect(m_engineGone);
    m_activeEngine = engine;
    if (engine) {
        // Absent by itself once the engine is released.
        m_engineGone = connect(engine, &QObject::destroyed, this, [this] {
            Q_EMIT activeEngineChanged();
        });
    }
    Q_EMIT activeEngineChanged();
}

} // namespace hv

#include "moc_CallMediaCoordinator.cpp"
