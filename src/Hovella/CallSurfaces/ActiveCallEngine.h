#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

namespace hv {

class AppServices;
class CallEngine;
class CallMediaCoordinator;
class SignedInGraph;

//! The signed-in user's running call engine as the menus and the tray see it: its mute, and one change signal
//! for a new graph, a new or ended engine and a mute change. Main thread only.
class ActiveCallEngine : public QObject
{
    Q_OBJECT

public:
    //! `services` must outlive this object.
    explicit ActiveCallEngine(AppServices *services, QObject *parent = nullptr);
    ~ActiveCallEngine() override;

    CallEngine *engine() const;
    //! The engine's mute; none while no engine runs.
    std::optional<bool> muted() const;
    //! Toggles the engine's mute; nothing without an engine.
    void toggleMute();

Q_SIGNALS:
    void changed();

private:
    void watchHome();
    void watchEngine();

    QPointer<AppServices> m_services;
    QPointer<CallMediaCoordinator> m_media;
    QPointer<CallEngine> m_engine;
    QMetaObject::Connection m_mediaConnection;
    QMetaObject::Connection m_engineConnection;
};

} // namespace hv
