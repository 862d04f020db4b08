#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"

#include <QCoroTask>

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class PartiesAPI;
class SystemCallReporting;

//! The one call engine that takes mute changes made on the desktop's call surface.
struct SystemMuteBinding
{
    SessionID sessionID;
    QUuid token;
    //! Applies the wanted mute; true when the engine did.
    std::function<QCoro::Task<bool>(bool)> handler;
};

//! The mute of the user's hang mirrored both ways: a change made in the app goes to the desktop's call surface and
//! then to the peers (through the server), and the desktop's changes reach the one engine bound to take them. Only
//! for the current party's live session; the peer sync is advisory. Owned by the parties store. Main thread only.
class PartyMuteMirror : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        std::shared_ptr<PartiesAPI> api;
        std::shared_ptr<SystemCallReporting> reporter; // optional
        //! The current access token, or none.
        std::function<std::optional<QString>()> bearer;
        //! The store's current party, or none.
        std::function<const std::optional<PartyDTO> &()> current;
    };

    explicit PartyMuteMirror(Dependencies dependencies, QObject *parent = nullptr);

    //! A mute change made in the app for `sessionID`: told to the desktop's call surface, then to the peers.
    QCoro::Task<void> reportAppMute(bool muted, SessionID sessionID);
    //! Sends the mute flag to the server for the current party; advisory (failures are only logged).
    void syncMuteToPeers(bool muted, SessionID sessionID);
    //! Installs the engine that takes the desktop's mute changes, replacing any other; its token.
    QUuid bindSystemMute(SessionID sessionID, std::function<QCoro::Task<bool>(bool)> handler);
    //! Removes the binding only when `token` is still the current one.
    void unbindSystemMute(const QUuid &token);
    const std::optional<SystemMuteBinding> &systemMuteBinding() const { return m_binding; }

private:
    Dependencies m_deps;
    std::optional<SystemMuteBinding> m_binding;
    // The latest peer sync; a newer one cancels it. Released, not cancelled, with the mirror.
    std::shared_ptr<std::stop_source> m_syncStop;
};

} // namespace hv
