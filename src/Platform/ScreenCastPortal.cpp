/*
 * Runs a screen cast negotiation as a coroutine on the session bus: create a session, choose
 * sources, start it, then fetch a PipeWire descriptor. The first three steps go through request(),
 * which turns a portal response code into results or an exception; the cursor query and the
 * descriptor call are plain D-Bus calls. The session handle from the first step ties the later
 * ones together, and a failure once that handle is known closes the session before the exception
 * travels on.
 */
#include "Platform/ScreenCastPortal.h"

#include "Async/Cancellation.h"
#include "Async/OneShot.h"
#include "Platform/PortalRequest.h"

#include <QCoroDBusPendingCall>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QUuid>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Bounds the two plain D-Bus calls in open(), which do not take the stop token. The steps sent
// through request() do not use this limit.
constexpr int kCallTimeoutMs = 10'000;
// Source types are bits that can be combined: 1 | 2 gives 3, offering both screens and windows.
constexpr uint kSourceMonitor = 1;
constexpr uint kSourceWindow = 2;
constexpr uint kCursorEmbedded = 2;

// Unpacks an array of (node, properties) structures in wire order. A missing or differently typed
// value gives an empty list, which open() treats as a failure.
std::vector<ScreenCastPortal::Stream> parseStreams(const QVariant &value)
{
    std::vector<ScreenCastPortal::Stream> streams;
    if (!value.canConvert<QDBusArgument>()) {
        return streams;
    }
    // Must stay const: on a non-const QDBusArgument, beginStructure() picks the overload that
    // writes instead of the one that reads.
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        ScreenCastPortal::Stream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.node >> properties;
        argument.endStructure();
        const QVariant size = properties.value(u"size"_s);
        if (size.canConvert<QDBusArgument>()) {
            const auto pair = size.value<QDBusArgument>();
            int w = 0, h = 0;
            pair.beginStructure();
            pair >> w >> h;
            pair.endStructure();
            stream.size = QSize(w, h);
        }
        streams.push_back(stream);
    }
    argument.endArray();
    return streams;
}

// Accepts a handle sent as an object path or as a plain string. A missing value gives an empty
// string, which open() rejects.
QString pathText(const QVariant &value)
{
    return value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>()
               ? value.value<QDBusObjectPath>().path()
               : value.toString();
}

} // namespace

ScreenCastPortal::ScreenCastPortal(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{ }

QCoro::Task<QVariantMap> ScreenCastPortal::request(QString method, QVariantList arguments, std::stop_token token)
{
    PortalResponse answer;
    try {
        auto requesting = portalRequest(m_bus,
                                        QString::fromLatin1(kInterface),
                                        std::move(method),
                                        std::move(arguments),
                                        std::move(token));
        answer = co_await requesting;
    } catch (const PortalUnavailable &error) {
        throw Failed(error.what());
    }
    // Code 0 carries results, 1 means the user cancelled, and any other code, such as 2, becomes
    // Failed.
    if (answer.code == 1) {
        throw Cancelled();
    }
    if (answer.code != 0) {
        throw Failed("the portal refused the screen cast");
    }
    co_return answer.results;
}

QCoro::Task<ScreenCastPortal::Session> ScreenCastPortal::open(std::stop_token token)
{
    // The object may be destroyed while the coroutine is suspended, so this guarded pointer is
    // tested before members are used again.
    QPointer self(this);
    Session session;
    auto creating = request(u"CreateSession"_s, {QVariantMap{{u"session_handle_token"_s, portalHandleToken()}}}, token);
    const QVariantMap created = co_await creating;
    session.handle = pathText(created.value(u"session_handle"_s));
    if (!self || session.handle.isEmpty()) {
        throw Failed("no screen cast session");
    }
    m_bus.connect(QString::fromLatin1(kService),
                  session.handle,
                  u"org.freedesktop.portal.Session"_s,
                  u"Closed"_s,
                  this,
                  SLOT(onSessionClosed(QDBusMessage)));
    try {
        // Draw the cursor into the picture when the desktop can.
        auto cursorQuery = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                          QString::fromLatin1(kPath),
                                                          u"org.freedesktop.DBus.Properties"_s,
                                                          u"Get"_s);
        cursorQuery.setArguments({QString::fromLatin1(kInterface), u"AvailableCursorModes"_s});
        QDBusPendingCall cursorCall = m_bus.asyncCall(cursorQuery, kCallTimeoutMs);
        const QDBusMessage cursorReply = co_await cursorCall;
        QVariantMap selection{{u"types"_s, kSourceMonitor | kSourceWindow}, {u"multiple"_s, false}};
        if (cursorReply.type() == QDBusMessage::ReplyMessage && !cursorReply.arguments().isEmpty()) {
            // The property arrives wrapped in a D-Bus variant. The modes are bits: 7 & 2 is
            // non-zero, so the embedded cursor is requested, while 1 & 2 is 0 and the option is
            // left out. An error reply also leaves it out and the cast continues.
            const uint modes = cursorReply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
            if (modes & kCursorEmbedded) {
                selection.insert(u"cursor_mode"_s, kCursorEmbedded);
            }
        }
        if (!self) {
            throw CancelledError();
        }
        auto selecting =
            request(u"SelectSources"_s, {QVariant::fromValue(QDBusObjectPath(session.handle)), selection}, token);
        co_await selecting;
        auto starting = request(u"Start"_s,
                                {QVariant::fromValue(QDBusObjectPath(session.handle)), QString(), QVariantMap()},
                                token);
        const QVariantMap started = co_await starting;
        session.streams = parseStreams(started.value(u"streams"_s));
        if (session.streams.empty()) {
            throw Failed("the portal started no stream");
        }
        auto remote = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                     QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface),
                                                     u"OpenPipeWireRemote"_s);
        remote.setArguments({QVariant::fromValue(QDBusObjectPath(session.handle)), QVariantMap()});
        QDBusPendingCall remoteCall = m_bus.asyncCall(remote, kCallTimeoutMs);
        const QDBusMessage remoteReply = co_await remoteCall;
        if (remoteReply.type() != QDBusMessage::ReplyMessage || remoteReply.arguments().isEmpty()) {
            throw Failed("no PipeWire remote: " + remoteReply.errorMessage().toStdString());
        }
        const auto fd = remoteReply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
        // The reply's descriptor object closes its own copy when destroyed, so the caller gets a
        // duplicate. It is numbered 3 or higher, clear of the standard streams, and is not
        // inherited across exec. Being the last step that can fail, it leaves no open descriptor
        // for the catch block to release.
        session.pipeWireFd = fd.isValid() ? fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
        if (session.pipeWireFd < 0) {
            throw Failed("no PipeWire remote");
        }
    } catch (...) {
        // Closing needs this object's connection, so it happens only while the object still
        // exists.
        if (self) {
            closeSession(session.handle);
        }
        throw;
    }
    co_return session;
}

void ScreenCastPortal::closeSession(const QString &handle)
{
    if (handle.isEmpty()) {
        return;
    }
    // Unsubscribing comes first so that a session closed from here is not also reported through
    // sessionClosed.
    m_bus.disconnect(QString::fromLatin1(kService),
                     handle,
                     u"org.freedesktop.portal.Session"_s,
                     u"Closed"_s,
                     this,
                     SLOT(onSessionClosed(QDBusMessage)));
    // The reply is not awaited, so the call returns at once and a failed close goes unreported.
    m_bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                   handle,
                                                   u"org.freedesktop.portal.Session"_s,
                                                   u"Close"_s));
}

void ScreenCastPortal::onSessionClosed(const QDBusMessage &message)
{
    // The signal is emitted by the session object itself, so the message path is the handle that
    // open() returned.
    Q_EMIT sessionClosed(message.path());
}

} // namespace hv

#include "moc_ScreenCastPortal.cpp"
