#pragma once

#include "Platform/DesktopFileChooser.h"
#include "Platform/PortalRequest.h"
#include "support/FakePortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QObject>

namespace hv::test {

using FakePortalChoice = PortalPair<QString, QString>;
using FakePortalPattern = PortalPair<uint, QString>;
using FakePortalFilter = PortalPair<QString, QList<FakePortalPattern>>;

//! The desktop portal's file chooser as a test's own: records each OpenFile call and answers it as the desktop's
//! portal does (with its GTK chooser): a request object named after the caller and its token, then one Response
//! addressed to the caller, 0 with the files' URIs, the choices and the filter in use, 1 when the user pressed
//! Cancel, 2 when the chooser was closed another way (Escape, its window closed), both with no URIs.
class FakeFileChooserPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    //! How the user ends the chooser.
    enum Ending : uint { Chosen = 0, Cancelled = 1, Closed = 2 };

    struct Call
    {
        QString parentWindow;
        QString title;
        QVariantMap options;
    };

    explicit FakeFileChooserPortal(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
        qDBusRegisterMetaType<FakePortalChoice>();
        qDBusRegisterMetaType<QList<FakePortalChoice>>();
        qDBusRegisterMetaType<FakePortalPattern>();
        qDBusRegisterMetaType<QList<FakePortalPattern>>();
        qDBusRegisterMetaType<FakePortalFilter>();
        qDBusRegisterMetaType<QList<FakePortalFilter>>();
    }

    bool serve()
    {
        return m_bus.registerObject(QString::fromLatin1(kPortalPath), this, QDBusConnection::ExportAllSlots)
               && m_bus.registerService(QString::fromLatin1(kPortalService));
    }

    //! How the next chooser ends, and the files chosen when it ends with a choice (file:// URIs of real files).
    Ending ending = Chosen;
    QStringList answer;
    QList<Call> calls;

public Q_SLOTS:
    QDBusObjectPath
    OpenFile(const QString &parentWindow, const QString &title, const QVariantMap &options, const QDBusMessage &message)
    {
        calls.append({parentWindow, title, options});
        QVariantMap results{{QStringLiteral("uris"), ending == Chosen ? answer : QStringList()}};
        if (ending == Chosen) {
            // The portal passes on the backend's choices (none asked for: an empty list) and the filter shown, the
            // first of those asked for.
            results.insert(QStringLiteral("choices"), QVariant::fromValue(QList<FakePortalChoice>()));
            const auto filters = qdbus_cast<QList<FakePortalFilter>>(options.value(QStringLiteral("filters")));
            if (!filters.isEmpty()) {
                results.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.constFirst()));
            }
        }
        return respondToPortalRequest(m_bus, this, message, options, uint(ending), std::move(results));
    }

private:
    QDBusConnection m_bus;
};

} // namespace hv::test
