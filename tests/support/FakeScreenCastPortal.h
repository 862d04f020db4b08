/*
 * Plays the screen cast portal's side of the handshake from session creation to the handing over
 * of a descriptor. Creating a session, selecting sources and starting return a request path at
 * once, and their results follow in a Response signal sent by the shared request helper; the
 * descriptor is returned in the call's own reply. Each of these calls is logged by name in one
 * list, so a test can check their order, which the fake itself does not enforce. A test sets the
 * fields that script Start before the client calls it.
 */
#pragma once

#include "Platform/ScreenCastPortal.h"
#include "support/FakePortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>

#include <memory>

#include <unistd.h>

namespace hv::test {

using namespace Qt::StringLiterals;

using PortalSize = PortalPair<int, int>;
using PortalStream = PortalPair<uint, QVariantMap>;

// A portal session object, counting the closes it receives.
class FakePortalSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    int closes = 0;
public Q_SLOTS:
    void Close() { ++closes; }
};

// Answers like the desktop portal's screen cast, with a scripted answer to Start.
class FakeScreenCastPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint AvailableCursorModes READ availableCursorModes)

public:
    explicit FakeScreenCastPortal(QDBusConnection bus)
        : m_bus(std::move(bus))
    { }
    uint availableCursorModes() const { return 1 | 2 | 4; }
    //! The D-Bus types the fake's answers use; call once before serving.
    static void registerTypes()
    {
        // The stream list travels inside a QVariant, so Qt can marshal it and the size nested in
        // it only when these types are registered.
        qDBusRegisterMetaType<PortalSize>();
        qDBusRegisterMetaType<PortalStream>();
        qDBusRegisterMetaType<QList<PortalStream>>();
    }
    //! Serves the fake on its bus under the portal's own name and object path.
    bool serve()
    {
        // Exporting properties as well as slots is what lets a client read AvailableCursorModes.
        return m_bus.registerObject(QString::fromLatin1(ScreenCastPortal::kPath),
                                    this,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
            && m_bus.registerService(QString::fromLatin1(ScreenCastPortal::kService));
    }
    // Counts for the latest session alone: zero before the first CreateSession, and back to zero
    // when another replaces it.
    int sessionCloses() const { return session ? session->closes : 0; }

    uint startResponse = 0;
    // When false, Start still returns a request path, but no object is exported there and no
    // Response follows, so the client is left waiting.
    bool answerStart = true;
    QStringList calls;
    QVariantMap selection;
    QString sessionPath;
    std::unique_ptr<FakePortalSession> session;

public Q_SLOTS:
    // Qt fills in the trailing QDBusMessage itself; it is no part of the D-Bus signature and
    // serves here to learn the caller's name.
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message)
    {
        calls << u"CreateSession"_s;
        // A caller ":1.42" with the token "abc" gets the path ending in "session/1_42/abc".
        sessionPath =
            u"/org/freedesktop/portal/desktop/session/%1/%2"_s.arg(senderPart(message),
                                                                   options.value(u"session_handle_token"_s).toString());
        // This destroys any earlier session object, and Qt takes a destroyed object off the bus.
        session = std::make_unique<FakePortalSession>();
        m_bus.registerObject(sessionPath, session.get(), QDBusConnection::ExportAllSlots);
        return respond(message, options, 0, {{u"session_handle"_s, sessionPath}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath &, const QVariantMap &options, const QDBusMessage &message)
    {
        calls << u"SelectSources"_s;
        selection = options;
        return respond(message, options, 0, {});
    }
    QDBusObjectPath
    Start(const QDBusObjectPath &, const QString &, const QVariantMap &options, const QDBusMessage &message)
    {
        calls << u"Start"_s;
        const QList<PortalStream> streams{{42, {{u"size"_s, QVariant::fromValue(PortalSize{1512, 982})}}}};
        if (!answerStart) {
            return QDBusObjectPath(requestPath(message, options));
        }
        // Streams accompany code 0 only; any other code goes out with empty results.
        return respond(message,
                       options,
                       startResponse,
                       startResponse == 0 ? QVariantMap{{u"streams"_s, QVariant::fromValue(streams)}} : QVariantMap{});
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath &, const QVariantMap &)
    {
        calls << u"OpenPipeWireRemote"_s;
        int fds[2];
        if (::pipe(fds) != 0) {
            return {};
        }
        // Both original ends are closed below, so the client receives a read end with no writer,
        // where a read meets end of file at once.
        QDBusUnixFileDescriptor fd(fds[0]); // keeps a copy of its own
        ::close(fds[0]);
        ::close(fds[1]);
        return fd;
    }

private:
    static QString senderPart(const QDBusMessage &message)
    {
        QString sender = message.service();
        return sender.remove(0, 1).replace(u'.', u'_');
    }
    static QString requestPath(const QDBusMessage &message, const QVariantMap &options)
    {
        return portalRequestPath(message, options);
    }
    QDBusObjectPath respond(const QDBusMessage &message, const QVariantMap &options, uint code, QVariantMap results)
    {
        return respondToPortalRequest(m_bus, this, message, options, code, std::move(results));
    }

    QDBusConnection m_bus;
};

} // namespace hv::test
