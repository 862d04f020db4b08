#pragma once

#include "CoreModels/Identifier.h"
#include "Features/Call/CallControlIntent.h"
#include "Features/Call/CallMediaCoordinator.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"

#include <QObject>

#include <memory>
#include <optional>
#include <unordered_map>

namespace hv {

//! The call scenes of one signed-in user: the control intent of each party (so every engine, window and
//! retained party state shares one wish), which surface shows a party's call and which engine runs (`media`),
//! and which window presents the call. Main thread only.
class CallSceneCoordinator : public QObject, public CallSceneAccess
{
    Q_OBJECT

public:
    explicit CallSceneCoordinator(QObject *parent = nullptr);

    CallPresentationCoordinator *presentation() const { return m_presentation; }
    CallMediaCoordinator *media() const override { return m_media; }
    //! The party's intent, created (unmuted, camera on, front camera) on first use; always the same object.
    //! Intents are not evicted: only `reset` drops them.
    std::shared_ptr<CallControlIntent> controlIntent(const PartyID &party) override;
    bool hasControlIntent(const PartyID &party) const { return m_intents.contains(party); }
    //! Drops every control intent; the next user starts with fresh ones.
    void reset();
    //! After the preferred camera changed: every party's wish goes back to the front camera, and the running
    //! call switches at once through its engine.
    void resetCameraPositions();

    //! The party whose surface holds the call's media now, if any.
    std::optional<PartyID> activeLeaseParty() const;

Q_SIGNALS:
    void activeLeaseChanged();
    void controlIntentsChanged();

private:
    CallPresentationCoordinator *m_presentation;
    CallMediaCoordinator *m_media;
    // Shared with the engines, which keep theirs until they have ended; retained party states reach theirs
    // through the coordinator.
    std::unordered_map<PartyID, std::shared_ptr<CallControlIntent>> m_intents;
};

} // namespace hv
