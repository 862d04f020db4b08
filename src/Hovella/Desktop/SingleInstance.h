#pragma once

#include "Async/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace hv {

//! What a later launch hands to the running instance: its arguments (a hovella: link among them) and the
//! activation token the desktop gave it, so the running instance may take the focus in its place.
struct InstanceMessage
{
    QStringList arguments;
    QByteArray activationToken;

    QByteArray encode() const;
    //! None for anything that is not a message of this form.
    static std::optional<InstanceMessage> decode(const QByteArray &line);
    bool operator==(const InstanceMessage &) const = default;
};

//! One running instance per user session. The first launch takes a lock file and listens on a local socket
//! in the user's runtime directory (readable by the user only); a later launch finds the lock taken, hands
//! its message over the socket and exits. A held lock means a live instance, even one that is starting up or
//! stalled: a later launch waits for it to answer and never runs beside it. A lock or socket left by a crashed
//! instance is taken over: the kernel lets go of the lock when its process ends, however it ends, and the socket
//! file is replaced. Two first launches at once serialise on the lock.
//!
//! The handover is acted on only once the later launch confirms it is still waiting (message, "ok", "go"), so a
//! launch that gave up on a stalled instance is never acted on when that instance comes back.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        Primary,
        //! The running instance took the message.
        Secondary,
        //! Another instance runs but did not take the message in time (stopped, or stalled for long).
        Busy,
        //! The instance folder or lock cannot be used: the app runs alone.
        Failed,
    };

    //! Messages above this size are refused.
    static constexpr qsizetype kMaximumMessageBytes = 64 * 1024;
    //! How long a later launch waits for the running instance to take its message by default.
    static constexpr std::chrono::milliseconds kHandoverTimeout = std::chrono::seconds(30);
    //! A connection to the instance socket that has not finished its handover by then is closed.
    static constexpr std::chrono::milliseconds kConnectionTimeout = std::chrono::seconds(5);

    //! `directory` holds "instance.lock" and "instance.sock"; made (user only) when missing. The primary's
    //! connection deadlines run on `clock` (the system clock when none is given).
    explicit SingleInstance(QString directory, std::shared_ptr<Clock> clock = nullptr, QObject *parent = nullptr);
    ~SingleInstance() override;

    //! "$XDG_RUNTIME_DIR/hovella", or Qt's runtime location when the variable is missing.
    static QString defaultDirectory();

    //! Becomes the primary instance, or hands `message` to the running one, waiting up to `timeout` for it to
    //! answer. Blocks: call before the event loop runs.
    Role acquire(const InstanceMessage &message, std::chrono::milliseconds timeout = kHandoverTimeout);

    QString socketPath() const;
    //! Connections from later launches whose handover is under way (for diagnostics and tests).
    qsizetype openConnections() const;

Q_SIGNALS:
    //! A later launch handed this over.
    void messageReceived(const hv::InstanceMessage &message);

private:
    class Handover;
    class InstanceLock;

    bool listen();
    void accept();

    QString m_directory;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<InstanceLock> m_lock;
    QLocalServer *m_server = nullptr; // child
};

} // namespace hv
