#pragma once

#include "CoreModels/Identifier.h"
#include "Features/Shell/CallPresentationCoordinator.h"

#include <QObject>

#include <memory>
#include <optional>
#include <unordered_map>

namespace hv {

//! The desired mute, camera and zoom of one party's call; it outlives engine restarts.
struct CallControlIntent
{
    bool muted = false;
    bool cameraOn = true;
    bool frontCamera = true;
    double zoom = 1.0;

    bool operator==(const CallControlIntent &) const = default;
};

//! The call scenes of one signed-in user: the control intent of each party, which party's surface holds the
//! call's media, and which window presents the call. Main thread only.
class CallSceneCoordinator : public QObject
{
    Q_OBJECT

public:
    explicit CallSceneCoordinator(QObject *parent = nullptr);

    CallPresentationCoordinator *presentation() const { return m_presentation; }
    //! The party's intent, created (unmuted, camera on, front camera) on first use.
    CallControlIntent &controlIntent(const PartyID &party);
    bool hasControlIntent(const PartyID &party) const { return m_intents.contains(party); }
    //! Drops every control intent.
    void reset();

    //! The party whose surface holds the call's media now, if any.
    const std::optional<PartyID> &activeLeaseParty() const { return m_activeLeaseParty; }
    void setActiveLeaseParty(std::optional<PartyID> party);

Q_SIGNALS:
    void activeLeaseChanged();

private:
    CallPresentationCoordinator *m_presentation;
    std::unordered_map<PartyID, CallControlIntent> m_intents;
    std::optional<PartyID> m_activeLeaseParty;
};

} // namespace hv
