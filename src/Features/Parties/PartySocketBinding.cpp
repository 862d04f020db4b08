/*
 * Publishes which party the socket carries and the matching go-ahead for media, keeping the two in
 * step by setting or clearing them together. The party whose bind is in flight is separate and
 * untouched by both.
 */
#include "Features/Parties/PartySocketBinding.h"

#include "CoreModels/Notifying.h"

namespace hv {

PartySocketBinding::PartySocketBinding(QObject *parent)
    : QObject(parent)
{ }

void PartySocketBinding::setRealtime(bool realtime)
{
    hv::setNotifying(m_realtime, realtime, this, &PartySocketBinding::realtimeChanged);
}

void PartySocketBinding::publish(const PartyID &party)
{
    hv::setNotifying(m_bound, std::optional(party), this, &PartySocketBinding::boundChanged);
    // The counter rises on every call, so publishing the same party twice gives generations 1 and
    // 2: the bound party stays equal, but the readiness differs.
    hv::setNotifying(m_mediaReadiness,
                     std::optional(MediaReadiness{party, ++m_nextMediaReadinessGeneration}),
                     this,
                     &PartySocketBinding::mediaReadinessChanged);
}

// The counter isn't reset, so a go-ahead after a clear still differs from the one before it.
void PartySocketBinding::clearBound()
{
    hv::setNotifying(m_bound, std::optional<PartyID>(), this, &PartySocketBinding::boundChanged);
    hv::setNotifying(m_mediaReadiness,
                     std::optional<MediaReadiness>(),
                     this,
                     &PartySocketBinding::mediaReadinessChanged);
}

} // namespace hv

#include "moc_PartySocketBinding.cpp"
