#include "Hovella/Desktop/SingleInstance.h"

#include "Async/SystemClock.h"
#include "Hovella/Common/Logging.h"
#include "Platform/AppProfile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace hv {

QByteArray InstanceMessage::encode() const
{
    QJsonObject object{{u"arguments"_s, QJsonArray::fromStringList(arguments)},
                       {u"activationToken"_s, QString::fromUtf8(activationToken)}};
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
    for (const auto &argument : arguments.toArray()) {
        if (!argument.isString()) {
            return std::nullopt;
        }
        message.arguments.append(argument.toString());
    }
    message.activationToken = object.value(u"activationToken"_s).toString().toUtf8();
    return message;
}

//! One connection of a later launch to the primary: the message taken and awaiting the launch's "go", and the
//! deadline by which the exchange must be over. Dies with its socket.
class SingleInstance::Handover final : public QObject
{
public:
    explicit Handover(QLocalSocket *socket)
        : QObject(socket)
    { }

    std::optional<InstanceMessage> message;
    bool finished = false;
    std::unique_ptr<TimerHandle> deadline;
};

//! The instance lock: an advisory lock on "instance.lock" that the kernel lets go of when the process ends, so
//! a lock left by a crash is never taken for a live instance. The file names its holder in the lines Qt's lock
//! files use (process id, program, host, machine, boot), so that a build that still reads it as such a file sees
//! a live instance. It is not flushed to disk: it means something only while its holder runs, and a launch does
//! not wait for the disk.
class SingleInstance::InstanceLock
{
public:
    enum class Result { Taken, Held, Failed };

    explicit InstanceLock(const QString &path)
        : m_path(QFile::encodeName(path))
    { }
    ~InstanceLock()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    //! Never waits. The file stays when the lock goes: removing it would let a launch lock a new file while
    //! another still waits on the old one.
    Result tryLock()
    {
        if (m_fd < 0) {
            m_fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (m_fd < 0) {
                m_error = errno;
                return Result::Failed;
            }
        }
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            m_error = errno;
            return m_error == EWOULDBLOCK ? Result::Held : Result::Failed;
        }
        const QByteArray holder = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                                  + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
                                  + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
                                  + QSysInfo::bootUniqueId() + '\n';
        // The names are for readers only: the lock holds whether or not they are written.
        if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, holder.constData(), size_t(holder.size()), 0) < 0) {
            qCDebug(lcApp) << "cannot write the instance lock's holder:" << qt_error_string(errno);
        }
        return Result::Taken;
    }

    QString errorString() const { return qt_error_string(m_error); }

private:
    QByteArray m_path;
    int m_fd = -1;
    int m_error = 0;
};

SingleInstance::SingleInstance(QString directory, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_directory(std::move(directory))
    , m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{ }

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

qsizetype SingleInstance::openConnections() const
{
    if (!m_server) {
        return 0;
    }
    qsizetype open = 0;
    for (const auto *socket : m_server->findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly)) {
        for (const auto *child : socket->children()) {
            const auto *handover = dynamic_cast<const Handover *>(child);
            open += handover && !handover->finished ? 1 : 0;
        }
    }
    return open;
}

SingleInstance::Role SingleInstance::acquire(const InstanceMessage &message, std::chrono::milliseconds timeout)
{
    if (!QDir().mkpath(m_directory)) {
        qCWarning(lcApp) << "cannot make the instance directory" << m_directory;
        return Role::Failed;
    }
    QFile::setPermissions(m_directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QDeadlineTimer deadline(timeout);
    m_lock = std::make_unique<InstanceLock>(m_directory + u"/instance.lock"_s);
    const QByteArray encoded = message.encode();
    // The one connection the message went over while its answer is awaited: sending it again on another would
    // hand it over twice once a stalled instance comes back.
    std::unique_ptr<QLocalSocket> socket;
    while (true) {
        const auto locking = m_lock->tryLock();
        if (locking == InstanceLock::Result::Taken) {
            // The instance that held it is gone (or was never up): this launch is the instance now.
            return listen() ? Role::Primary : Role::Failed;
        }
        if (locking == InstanceLock::Result::Failed) {
            qCWarning(lcApp).noquote() << "cannot take the instance lock:" << m_lock->errorString();
            m_lock.reset();
            return Role::Failed;
        }
        // Someone holds the lock: the running instance, one starting at this moment whose socket is not up yet,
        // or one that is stalled. Hand the message over, however long it takes up to the deadline, never
        // running beside it.
        if (deadline.hasExpired()) {
            qCWarning(lcApp) << "the running instance did not take this launch's message";
            m_lock.reset();
            return Role::Busy;
        }
        // In short steps, so that an instance that dies meanwhile is seen by its lock.
        const int step = int(std::clamp<qint64>(deadline.remainingTime(), 1, 200));
        if (!socket) {
            socket = std::make_unique<QLocalSocket>();
            socket->connectToServer(socketPath());
            if (!socket->waitForConnected(step)) {
                socket.reset();
                QThread::msleep(50);
                continue;
            }
            socket->write(encoded);
        }
        if (socket->bytesToWrite() > 0) {
            socket->waitForBytesWritten(step);
        } else if (!socket->canReadLine()) {
            socket->waitForReadyRead(step);
        }
        if (socket->canReadLine()) {
            if (socket->readLine().trimmed() == "ok") {
                // Still waiting: the instance may act on the message now.
                socket->write("go\n");
                while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(1000)) { }
                socket->disconnectFromServer();
                m_lock.reset();
                return Role::Secondary;
            }
            socket->abort();
        }
        if (socket->state() != QLocalSocket::ConnectedState) {
            // The instance closed the connection without taking the message (it was quitting, or timed the
            // connection out while it stalled): hand it over again.
            socket.reset();
            QThread::msleep(50);
        }
    }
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
    while (auto *socket = m_server->nextPendingConnection()) {
        auto *handover = new Handover(socket);
        const auto drop = [socket](const char *why) {
            qCWarning(lcApp).noquote() << "closed a connection from another launch:" << why;
            socket->abort();
            socket->deleteLater();
        };
        // Reads what has arrived: the message (answered "ok"), then the launch's "go", on which it is acted.
        const auto process = [this, socket, handover, drop] {
            while (!handover->finished && socket->canReadLine()) {
                const QByteArray line = socket->readLine(kMaximumMessageBytes);
                if (!handover->message) {
                    handover->message = InstanceMessage::decode(line);
                    if (!handover->message) {
                        handover->finished = true;
                        drop("malformed message");
                        return;
                    }
                    socket->write("ok\n");
                    socket->flush();
                    continue;
                }
                handover->finished = true;
                if (line.trimmed() != "go") {
                    drop("unexpected answer");
                    return;
                }
                handover->deadline.reset();
                socket->disconnectFromServer();
                socket->deleteLater();
                Q_EMIT messageReceived(*handover->message);
                return;
            }
            if (!handover->finished && !socket->canReadLine() && socket->bytesAvailable() > kMaximumMessageBytes) {
                handover->finished = true;
                drop("oversized message");
            }
        };
        connect(socket, &QLocalSocket::readyRead, handover, process);
        connect(socket, &QLocalSocket::disconnected, handover, [socket, handover, process] {
            process();
            if (!handover->finished && handover->message) {
                qCInfo(lcApp) << "another launch gave up before its message was taken";
            }
            handover->finished = true;
            socket->deleteLater();
        });
        // A connection that sends nothing, or stops half-way, would otherwise hold a descriptor for ever.
        handover->deadline = m_clock->schedule(m_clock->now() + kConnectionTimeout, [handover, process, drop] {
            // What came in while this instance stalled is read before the deadline is judged.
            process();
            if (!handover->finished) {
                handover->finished = true;
                drop("no handover in time");
            }
        });
        // The launch may have written before this instance came round to accepting it.
        process();
    }
}

} // namespace hv

#include "moc_SingleInstance.cpp"
