#include "IncomingRingModel.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "IncomingRings.h"

#include <QCoreApplication>

namespace hv {

IncomingRingModel::IncomingRingModel(IncomingRings *rings, QObject *parent)
    : QObject(parent)
    , m_rings(rings)
{
    if (rings) {
        connect(rings, &IncomingRings::incomingRingChanged, this, &IncomingRingModel::follow);
    }
    follow();
}

void IncomingRingModel::follow()
{
    const std::optional<RingEventDTO> shown = m_rings ? m_rings->incomingRing() : std::nullopt;
    if (shown && *shown != m_ring) {
        const bool textChanged =
            shown->callerDisplayName != m_ring.callerDisplayName || shown->partyName != m_ring.partyName;
        m_ring = *shown;
        if (textChanged) {
            Q_EMIT ringChanged();
        }
    }
    hv::setNotifying(m_present, shown.has_value(), this, &IncomingRingModel::presentChanged);
}

// Names are compared exactly: a party named like its caller with other letter case is a party of its own.
QString IncomingRingModel::overlaySubtitle(const RingEventDTO &ring)
{
    if (ring.partyName == ring.callerDisplayName) {
        return tr("wants you to hop in");
    }
    return tr("wants you in %1").arg(ring.partyName);
}

QString IncomingRingModel::bannerSubtitle(const RingEventDTO &ring)
{
    if (ring.partyName == ring.callerDisplayName) {
        return tr("calling");
    }
    return ring.partyName;
}

QString IncomingRingModel::overlaySubtitle() const
{
    return overlaySubtitle(m_ring);
}

QString IncomingRingModel::bannerSubtitle() const
{
    return bannerSubtitle(m_ring);
}

QString IncomingRingModel::acceptLabel() const
{
    return tr("Accept call from %1").arg(m_ring.callerDisplayName);
}

QString IncomingRingModel::declineLabel() const
{
    return tr("Decline call from %1").arg(m_ring.callerDisplayName);
}

QString IncomingRingModel::acceptHint() const
{
    return tr("Leaves your current hang if needed, then joins this call");
}

QString IncomingRingModel::declineHint() const
{
    return tr("Declines this invite");
}

void IncomingRingModel::accept()
{
    // Each press is an answer of its own; the rings refuse a second one of the same attempt.
    if (m_rings) {
        detach(m_rings->answerRing(false));
    }
}

void IncomingRingModel::decline()
{
    if (m_rings) {
        detach(m_rings->declineRing(false, true));
    }
}

} // namespace hv

#include "moc_IncomingRingModel.cpp"
