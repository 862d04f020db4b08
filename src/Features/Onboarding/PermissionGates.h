#pragma once

#include "ContactsKit/ContactsAuthorizing.h"
#include "Platform/UserDefaults.h"

#include <QCoroTask>
#include <QObject>
#include <QtQmlIntegration>

#include <functional>
#include <memory>

namespace hv::onboarding {

//! The contacts gate: passed exactly while access is full. Its status is stored only on a change.
class ContactsGateModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum class Status { NotDetermined, Full, Blocked };
    Q_ENUM(Status)

    //! Takes the first status from `authorizer` at once, so the first screen already knows it.
    explicit ContactsGateModel(std::shared_ptr<ContactsAuthorizing> authorizer, QObject *parent = nullptr);

    Status status() const { return m_status; }
    bool isFull() const { return m_status == Status::Full; }

    //! Asks the user when nothing is decided yet and stores what stands afterwards. Never fails.
    QCoro::Task<void> requestAccess();
    //! "Connect contacts": the request in a task of its own.
    Q_INVOKABLE void allow();
    //! Reads the status again (on every activation of the app).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void statusChanged();

private:
    void setStatus(ContactsAccessStatus status);

    std::shared_ptr<ContactsAuthorizing> m_authorizer;
    Status m_status = Status::NotDetermined;
};

//! The notifications gate: shown only while the desktop has never been asked and the user did not skip it.
class NotificationsGateModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the root view")
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum class Status { Unknown, Ask, Resolved };
    Q_ENUM(Status)

    static inline const QString kSkippedKey = QStringLiteral("hovella.onboarding.notifications-skipped.v1");

    //! True when the desktop has never been asked about alerts.
    using NeedsAuthorization = std::function<QCoro::Task<bool>()>;
    //! Asks for alert permission; whether it was granted.
    using Register = std::function<QCoro::Task<bool>()>;

    NotificationsGateModel(UserDefaults defaults,
                           NeedsAuthorization needsAuthorization,
                           Register registerForAlerts,
                           QObject *parent = nullptr);

    Status status() const { return m_status; }

    QCoro::Task<void> refresh();
    //! "Not now": for good.
    Q_INVOKABLE void skip();
    //! "Enable notifications": asks, then reads the status from the desktop alone.
    Q_INVOKABLE void allow();
    Q_INVOKABLE void startRefresh();

Q_SIGNALS:
    void statusChanged();

private:
    static QCoro::Task<void> allowThenRefresh(QPointer<NotificationsGateModel> self, Register registerForAlerts);
    void setStatus(Status status);

    UserDefaults m_defaults;
    NeedsAuthorization m_needsAuthorization;
    Register m_register;
    Status m_status = Status::Unknown;
};

} // namespace hv::onboarding
