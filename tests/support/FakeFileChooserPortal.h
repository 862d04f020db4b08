#pragma once

#include "Platform/DesktopFileChooser.h"
#include "Platform/PortalRequest.h"
#include "support/FakePortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

namespace hv::test {

//! The desktop portal's file chooser as a test's own: records each OpenFile call and answers it with the files it
//! is given, or as dismissed.
class FakeFileChooserPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    struct Call
    {
        QString parentWindow;
        QString title;
        QVariantMap options;
    };

    explicit FakeFileChooserPortal(QDBusConnection bus)
        : m_bus(std::move(bus))
    { }

    bool serve()
    {
        return m_bus.registerObject(QString::fromLatin1(kPortalPath), this, QDBusConnection::ExportAllSlots)
               && m_bus.registerService(QString::fromLatin1(kPortalService));
    }

    //! What the next call is answered with: the files chosen, none for a dismissed chooser.
    QStringList answer;
    QList<Call> calls;

public Q_SLOTS:
    QDBusObjectPath
    OpenFile(const QString &parentWindow, const QString &title, const QVariantMap &options, const QDBusMessage &message)
    {
        calls.append({parentWindow, title, options});
        return respondToPortalRequest(m_bus,
                                      this,
                                      message,
                                      options,
                                      answer.isEmpty() ? 1 : 0,
                                      answer.isEmpty() ? QVariantMap{} : QVariantMap{{QStringLiteral("uris"), answer}});
    }

private:
    QDBusConnection m_bus;
};

} // namespace hv::test
