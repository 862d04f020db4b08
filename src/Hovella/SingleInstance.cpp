/*
 * Decides at launch whether this process is the running instance, and carries a later launch's
 * message to the one that is. `acquire` tries the lock file first: whoever gets it listens on the
 * socket, and whoever does not sends its message there and waits for "ok". A message is one line
 * of JSON in each direction of `encode` and `decode`, with the newline as its end mark. The lock
 * is held as long as `m_lock` lives, so the object has to live as long as the application should
 * count as running.
 */
#include "Hovella/SingleInstance.h"

#include "Hovella/Logging.h"
#include "Platform/AppProfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

using namespace Qt::StringLiterals;

namespace hv {

QByteArray InstanceMessage::encode() const
{
    QJsonObject object{{u"arguments"_s, QJsonArray::fromStringList(arguments)},
                       {u"activationToken"_s, QString::fromUtf8(activationToken)}};
    // Compact JSON escapes line breaks inside strings, so the only raw newline is this last one,
    // and the reader can take it as the end of the message.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<InstanceMessage> InstanceMessage::decode(const QByteArray &line)
{
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const auto object = document.object();
    const auto arguments = object.value(u"arguments"_s);
    if (!arguments.isArray()) {
        return std::nullopt;
    }
    InstanceMessage message;
    // One argument that is no string refuses the whole message, so a partial list is never passed
    // on.
    for (const auto &argument : arguments.toArray()) {
        if (!argument.isString()) {
            return std::nullopt;
        }
        message.arguments.append(argument.toString());
    }
    // A missing token, or one that is no string, becomes an empty one; unlike the arguments it is
    // not required.
    message.activationToken = object.value(u"activationToken"_s).toString().toUtf8();
    return message;
}

SingleInstance::SingleInstance(QString directory, QObject *parent)
    : QObject(parent)
    , m_directory(std::move(directory))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultDirectory()
{
    auto runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    // Each profile is its own instance.
    return runtime + u'/' + AppProfile::qualified(u"hovella"_s);
}

QString SingleInstance::socketPath() const
{
    return m_directory + u"/instance.sock"_s;
}

SingleInstance::Role SingleInstance::acquire(const InstanceMessage &message, std::chrono::milliseconds timeout)
{
    if (!QDir().mkpath(m_directory)) {
        qCWarning(lcApp) << "cannot make the instance directory" << m_directory;
        return Role::Failed;
    }
    // Set on each launch, so a directory that was already there with wider permissions is narrowed
    // to its owner too.
    QFile::setPermissions(m_directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QDeadlineTimer deadline(timeout);
    m_lock = std::make_unique<QLockFile>(m_directory + u"/instance.lock"_s);
    // Never stale by age: only a lock whose process is gone is taken over.
    m_lock->setStaleLockTime(0);
    while (true) {
        // Does not wait for the lock: the waiting is done by this loop, which can hand the message
        // over in between.
        if (m_lock->tryLock(0)) {
            return listen() ? Role::Primary : Role::Failed;
        }
        // Anything but a lock held elsewhere, such as a missing permission, will not pass by
        // waiting, so it fails at once.
        if (m_lock->error() != QLockFile::LockFailedError) {
            qCWarning(lcApp) << "cannot take the instance lock" << m_lock->error();
            m_lock.reset();
            return Role::Failed;
        }
        // Someone holds the lock: the running instance, or one starting at this moment whose socket is not
        // up yet. Hand the message over, retrying until it listens.
        if (send(message, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)))) {
            m_lock.reset();
            return Role::Secondary;
        }
        if (deadline.hasExpired()) {
            m_lock.reset();
            return Role::Failed;
        }
        // The next round begins with the lock again: if its holder has gone in the meantime, this
        // launch becomes the primary itself.
        QThread::msleep(50);
    }
}

bool SingleInstance::send(const InstanceMessage &message, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    // Connecting gets at most 500 ms of the time left: with 2000 ms remaining it gives up after
    // 500, and with 200 remaining after 200. That leaves `acquire` time to try again.
    if (!socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 500)))) {
        return false;
    }
    socket.write(message.encode());
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) {
            return false;
        }
    }
    // The primary answers once it has taken the message, so this launch exits only after the handover.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            return false;
        }
    }
    return socket.readLine().trimmed() == "ok";
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file here is a leftover of an instance that died.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath())) {
        qCWarning(lcApp) << "cannot listen on" << socketPath() << m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    // One signal may stand for several waiting launches, so the queue is emptied each time.
    while (auto *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A message may arrive in pieces. Until its newline is there the bytes stay in the
            // socket's buffer and the next `readyRead` looks again; the size limit stops a sender
            // that never ends its line.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaximumMessageBytes) {
                    qCWarning(lcApp) << "dropped an oversized message from another launch";
                    socket->abort();
                }
                return;
            }
            const auto message = InstanceMessage::decode(socket->readLine(kMaximumMessageBytes));
            if (!message) {
                qCWarning(lcApp) << "dropped a malformed message from another launch";
                socket->abort();
                return;
            }
            // Answered before the signal is emitted, so the other launch need not wait for what
            // the slots do with the message. Closing the connection lets pending bytes go out
            // first, and the `disconnected` handler then deletes the socket.
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT messageReceived(*message);
        });
    }
}

} // namespace hv

#include "moc_SingleInstance.cpp"
