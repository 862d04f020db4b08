/*
 * Runs one desktop portal request from the method call to its later Response signal. The method's
 * reply only names a request object; the real answer comes as a signal on that object, which
 * ResponseListener turns into something a coroutine can await. The object's path is worked out
 * beforehand from the caller's bus name and a fresh token, so that listening can begin before the
 * call is sent.
 */
#include "Platform/PortalRequest.h"

#include "Async/Cancellation.h"
#include "Async/OneShot.h"

#include <QCoroDBusPendingCall>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QUuid>

#include <memory>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Limits only the wait for the method's own reply. The response may depend on a user at a dialog,
// so the wait for it has no time limit.
constexpr int kRequestTimeoutMs = 10'000;

// Receives one Request.Response.
class ResponseListener : public QObject
{
    Q_OBJECT
public:
    OneShot<PortalResponse> answer;

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap &results) { answer.resolve(PortalResponse{code, results}); }
};

QString requestObjectPath(const QDBusConnection &bus, const QString &token)
{
    // The portal names a request after the caller's unique name: ":1.42" becomes "1_42".
    QString sender = bus.baseService();
    // Drops the leading colon, then replaces the dots, since an object path element may hold only
    // letters, digits and underscores.
    sender.remove(0, 1).replace(u'.', u'_');
    return u"/org/freedesktop/portal/desktop/request/%1/%2"_s.arg(sender, token);
}

QString handlePathText(const QVariant &value)
{
    // Accepts the handle as an object path or as plain text; an empty result means that no handle
    // came back.
    return value.userType() == qMetaTypeId<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path()
                                                              : value.toString();
}

} // namespace

QString portalHandleToken()
{
    // Id128 writes the UUID as 32 hex digits without braces or dashes, which an object path could
    // not contain.
    return u"hovella"_s + QUuid::createUuid().toString(QUuid::Id128);
}

QCoro::Task<PortalResponse>
portalRequest(QDBusConnection bus, QString interface, QString method, QVariantList arguments, std::stop_token token)
{
    const QString handleToken = portalHandleToken();
    const QString expectedPath = requestObjectPath(bus, handleToken);
    // Owned by the coroutine frame. Its destruction on any exit also ends the signal
    // subscriptions.
    auto listener = std::make_unique<ResponseListener>();
    // Subscribed before the call, so a response that comes at once is not missed.
    bus.connect(QString::fromLatin1(kPortalService),
                expectedPath,
                u"org.freedesktop.portal.Request"_s,
                u"Response"_s,
                listener.get(),
                SLOT(onResponse(uint, QVariantMap)));
    // The argument list must not be empty, and its last entry must be the options map. The
    // caller's other options are kept, but a handle_token of its own is replaced, because the
    // subscription above depends on this one.
    QVariantMap options = arguments.takeLast().toMap();
    options.insert(u"handle_token"_s, handleToken);
    arguments.append(options);

    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                  QString::fromLatin1(kPortalPath),
                                                  interface,
                                                  method);
    message.setArguments(arguments);
    QDBusPendingCall call = bus.asyncCall(message, kRequestTimeoutMs);
    const QDBusMessage reply = co_await call;
    // A timeout arrives as an error message too, and so ends in the same exception as a missing
    // portal.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw PortalUnavailable(reply.errorMessage().toStdString());
    }
    const QString handle = reply.arguments().isEmpty() ? QString() : handlePathText(reply.arguments().constFirst());
    // When the paths agree the first subscription already covers the request, and a second would
    // deliver the response twice.
    if (!handle.isEmpty() && handle != expectedPath) {
        // Portals older than the handle_token convention answer on a path of their own.
        bus.connect(QString::fromLatin1(kPortalService),
                    handle,
                    u"org.freedesktop.portal.Request"_s,
                    u"Response"_s,
                    listener.get(),
                    SLOT(onResponse(uint, QVariantMap)));
    }
    try {
        // The token is first used here, so a stop during the method call takes effect only after
        // its reply.
        auto waiting = listener->answer.wait(token);
        // Awaited inside the try block, since only then does a cancellation reach the handler
        // below.
        co_return co_await waiting;
    } catch (const CancelledError &) {
        // Sent without waiting for a reply: co_await is not allowed in a handler, and the caller
        // gets the cancellation either way.
        bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                     handle,
                                                     u"org.freedesktop.portal.Request"_s,
                                                     u"Close"_s));
        throw;
    }
}

} // namespace hv

#include "PortalRequest.moc"
