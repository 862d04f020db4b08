#pragma once

#include "support/FakePortalRequest.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

namespace hv::test {

using namespace Qt::StringLiterals;

//! One inhibit the fake portal holds: its request object, which a Close ends.
class FakeInhibitRequest : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    explicit FakeInhibitRequest(std::function<void()> closed)
        : m_closed(std::move(closed))
    { }

public Q_SLOTS:
    Q_SCRIPTABLE void Close() { m_closed(); }

private:
    std::function<void()> m_closed;
};

//! The desktop portal's Inhibit interface as the real portal answers it: Inhibit returns the request object named
//! after the caller and its handle token, and the inhibit lasts until that object's Close, or until the caller's
//! connection ends; no Response is sent. The session monitor (CreateMonitor) answers on its request object, and the
//! test announces the session's states. Every call and every end of an inhibit is logged in `journal`, as a bus
//! monitor would show it.
class FakeInhibitPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

public:
    static constexpr auto kSession = "/org/freedesktop/portal/desktop/session/1_1/hovella";

    //! `bus` is the connection that owns the portal's name; it must outlive the portal.
    explicit FakeInhibitPortal(QDBusConnection &bus)
        : m_bus(bus)
        , m_callers(QString(), bus, QDBusServiceWatcher::WatchForUnregistration)
    {
        connect(&m_callers, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &caller) {
            for (auto it = m_inhibits.begin(); it != m_inhibits.end();) {
                if (it->second.caller == caller) {
                    journal << u"gone "_s + it->first;
                    m_bus.unregisterObject(it->first);
                    it = m_inhibits.erase(it);
                } else {
                    ++it;
                }
            }
        });
    }
    void announce(uint state)
    {
        auto signal = QDBusMessage::createSignal(u"/org/freedesktop/portal/desktop"_s,
                                                 u"org.freedesktop.portal.Inhibit"_s,
                                                 u"StateChanged"_s);
        signal << QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kSession)))
               << QVariantMap{{u"session-state"_s, state}};
        m_bus.send(signal);
    }
    //! The inhibits held now, by flags, as "<flags> <reason>".
    QStringList held() const
    {
        QStringList out;
        for (const auto &[path, inhibit] : m_inhibits) {
            out << QString::number(inhibit.flags) + u' ' + inhibit.reason;
        }
        return out;
    }

    QStringList acknowledged;
    QStringList journal;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusObjectPath Inhibit(const QString &window, uint flags, const QVariantMap &options)
    {
        const QString path = portalRequestPath(message(), options);
        journal << u"Inhibit window=\""_s + window + u"\" flags="_s + QString::number(flags) + u" reason=\""_s
                       + options.value(u"reason"_s).toString() + u"\" -> "_s + path;
        auto request = std::make_unique<FakeInhibitRequest>([this, path] {
            journal << u"Close "_s + path;
            // Unexported on a later turn: the call that closes it is still being answered.
            QTimer::singleShot(0, this, [this, path] {
                m_bus.unregisterObject(path);
                m_inhibits.erase(path);
            });
        });
        m_bus.registerObject(path, request.get(), QDBusConnection::ExportScriptableSlots);
        m_callers.addWatchedService(message().service());
        m_inhibits[path] = Held{message().service(), flags, options.value(u"reason"_s).toString(), std::move(request)};
        return QDBusObjectPath(path);
    }
    Q_SCRIPTABLE QDBusObjectPath CreateMonitor(const QString &, const QVariantMap &options)
    {
        // The answer follows the call's reply, as the portal sends it.
        return respondToPortalRequest(
            m_bus,
            this,
            message(),
            options,
            0,
            {{u"session_handle"_s, QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kSession)))}});
    }
    Q_SCRIPTABLE void QueryEndResponse(const QDBusObjectPath &session) { acknowledged << session.path(); }

private:
    struct Held
    {
        QString caller;
        uint flags = 0;
        QString reason;
        std::unique_ptr<FakeInhibitRequest> request;
    };

    QDBusConnection &m_bus;
    QDBusServiceWatcher m_callers;
    std::map<QString, Held> m_inhibits;
};

//! The screen saver's own inhibit (org.freedesktop.ScreenSaver), for desktops without the portal's: a cookie per
//! inhibit, ended by UnInhibit with it.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList journal;
    QMap<uint, QString> held;

public Q_SLOTS:
    Q_SCRIPTABLE uint Inhibit(const QString &application, const QString &reason)
    {
        const uint cookie = ++m_last;
        held.insert(cookie, reason);
        journal << u"Inhibit "_s + application + u" \""_s + reason + u"\" -> "_s + QString::number(cookie);
        return cookie;
    }
    Q_SCRIPTABLE void UnInhibit(uint cookie)
    {
        held.remove(cookie);
        journal << u"UnInhibit "_s + QString::number(cookie);
    }

private:
    uint m_last = 1000;
};

} // namespace hv::test
