/*
 * Keeps settings in a map under group and key, answers reads of them over D-Bus and announces
 * changes made by the test. One mutex guards the map, so a test may change a value while Read runs
 * on another thread. Use preset() for values that should be there without an announcement, and
 * set() for a change the client should hear about.
 */
#pragma once

#include "DesignSystem/DesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QObject>

#include <map>

namespace hv::test {

//! A settings portal as xdg-desktop-portal serves it: Read answers with the value boxed twice (as the
//! portal's deprecated Read does), an unknown key is an error, and changes are broadcast.
class FakeSettingsPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakeSettingsPortal(QDBusConnection bus)
        : m_bus(std::move(bus))
    { }

    void preset(const QString &group, const QString &key, const QVariant &value)
    {
        const QMutexLocker lock(&m_mutex);
        m_values[{group, key}] = value;
    }

    void set(const QString &group, const QString &key, const QVariant &value)
    {
        // Stored before the signal goes out, so a client that reads on hearing it gets the new
        // value. The lock is already released by then.
        preset(group, key, value);
        auto signal = QDBusMessage::createSignal(QString::fromLatin1(design::DesktopAppearance::kPortalPath),
                                                 QString::fromLatin1(design::DesktopAppearance::kSettingsInterface),
                                                 QStringLiteral("SettingChanged"));
        // Boxed once here, unlike in Read's answer.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        const QMutexLocker lock(&m_mutex);
        const auto it = m_values.find({group, key});
        if (it == m_values.end()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            // Qt sends no normal reply after sendErrorReply, so this value is discarded.
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(it->second)));
    }

private:
    QDBusConnection m_bus;
    QMutex m_mutex;
    std::map<std::pair<QString, QString>, QVariant> m_values;
};

} // namespace hv::test
