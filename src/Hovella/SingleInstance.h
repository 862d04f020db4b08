#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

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
//! its message over the socket and exits. A lock or socket left by a crashed instance is taken over: the lock
//! names a dead process and the socket file is replaced. Two first launches at once serialise on the lock.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role { Primary, Secondary, Failed };

    //! Messages above this size are refused.
    static constexpr qsizetype kMaximumMessageBytes = 64 * 1024;

    //! `directory` holds "instance.lock" and "instance.sock"; made (user only) when missing.
    explicit SingleInstance(QString directory, QObject *parent = nullptr);
    ~SingleInstance() override;

    //! "$XDG_RUNTIME_DIR/hovella", or Qt's runtime location when the variable is missing.
    static QString defaultDirectory();

    //! Becomes the primary instance, or hands `message` to the primary within `timeout`. Blocks: call before
    //! the event loop runs. Failed when neither worked (the app then runs alone).
    Role acquire(const InstanceMessage &message, std::chrono::milliseconds timeout = std::chrono::seconds(2));

    QString socketPath() const;

Q_SIGNALS:
    //! A later launch handed this over.
    void messageReceived(const hv::InstanceMessage &message);

private:
    bool send(const InstanceMessage &message, std::chrono::milliseconds timeout);
    bool listen();
    void accept();

    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr; // child
};

} // namespace hv
