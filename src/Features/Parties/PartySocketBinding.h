#pragma once

#include "CoreModels/Identifier.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <utility>

namespace hv {

//! Tells the call engine that media may (re)start for a party: a new generation for the same party is a new
//! go-ahead (after a rebind on a fresh socket), so the engine compares whole values.
struct MediaReadiness
{
    PartyID partyID;
    std::uint64_t generation = 0;

    bool operator==(const MediaReadiness &) const = default;
};

//! The signaling channel as the parties store holds it: whether it carries the parties (realtime), the party whose
//! bind is in flight and the party it carries, and the go-ahead for media once it carries the current party. Only
//! the store writes it; each tells its own change. Main thread only.
class PartySocketBinding final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool realtime READ isRealtime NOTIFY realtimeChanged)

public:
    explicit PartySocketBinding(QObject *parent = nullptr);

    //! Whether the signaling channel is connected and carries the parties' states.
    bool isRealtime() const { return m_realtime; }
    //! The party whose bind on the socket is in flight.
    const std::optional<PartyID> &binding() const { return m_binding; }
    //! The party the socket carries.
    const std::optional<PartyID> &bound() const { return m_bound; }
    const std::optional<MediaReadiness> &mediaReadiness() const { return m_mediaReadiness; }

Q_SIGNALS:
    void realtimeChanged();
    void boundChanged();
    void mediaReadinessChanged();

private:
    friend class PartiesStore;

    void setRealtime(bool realtime);
    //! Notes a connection of the channel; true when it had connected before (this one is a reconnect).
    bool noteConnected() { return std::exchange(m_hasConnected, true); }
    void setBinding(std::optional<PartyID> party) { m_binding = std::move(party); }
    //! The socket carries `party`: a new go-ahead for its media.
    void publish(const PartyID &party);
    //! The socket carries no party, so media has no go-ahead either.
    void clearBound();

    bool m_realtime = false;
    bool m_hasConnected = false;
    std::optional<PartyID> m_binding;
    std::optional<PartyID> m_bound;
    std::optional<MediaReadiness> m_mediaReadiness;
    std::uint64_t m_nextMediaReadinessGeneration = 0;
};

} // namespace hv
