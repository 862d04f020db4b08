/*
 * Holds the state of two permission steps, contacts and notifications, and runs their requests. In
 * both, allow() starts a detached request whose answer is not stored directly; the status is read
 * again afterwards and that reading is what reaches QML. The requests can outlast the gate that
 * started them, so the coroutines hold the gate through a QPointer and test it after waiting.
 */
#include "Features/Onboarding/PermissionGates.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"

#include <QPointer>

namespace hv::onboarding {

namespace {

ContactsGateModel::Status gateStatus(ContactsAccessStatus status)
{
    switch (status) {
    case ContactsAccessStatus::Full:
        return ContactsGateModel::Status::Full;
    case ContactsAccessStatus::Blocked:
        return ContactsGateModel::Status::Blocked;
    case ContactsAccessStatus::NotDetermined:
        break;
    }
    return ContactsGateModel::Status::NotDetermined;
}

// The shared pointer in this frame keeps the authorizer alive until it has answered, even if the
// gate is destroyed meanwhile.
QCoro::Task<void> requestAndStore(QPointer<ContactsGateModel> self, std::shared_ptr<ContactsAuthorizing> authorizer)
{
    auto asking = authorizer->requestAccess();
    const ContactsAccessStatus status = co_await std::move(asking);
    if (self)
        self->refresh();
    (void)status; // the authorizer's own reading afterwards is what the gate stores
}

} // namespace

// The authorizer must not be null, since its status is read during construction. That reading goes
// through m_authorizer, so the member has to be declared before m_status.
ContactsGateModel::ContactsGateModel(std::shared_ptr<ContactsAuthorizing> authorizer, QObject *parent)
    : QObject(parent)
    , m_authorizer(std::move(authorizer))
    , m_status(gateStatus(m_authorizer->status()))
{
}

QCoro::Task<void> ContactsGateModel::requestAccess()
{
    return requestAndStore(QPointer(this), m_authorizer);
}

void ContactsGateModel::allow() { detach(requestAccess()); }

void ContactsGateModel::refresh() { setStatus(m_authorizer->status()); }

void ContactsGateModel::setStatus(ContactsAccessStatus status)
{
    const Status mapped = gateStatus(status);
    hv::setNotifying(m_status, mapped, this, &ContactsGateModel::statusChanged);
}

NotificationsGateModel::NotificationsGateModel(UserDefaults defaults,
                                               NeedsAuthorization needsAuthorization,
                                               Register registerForAlerts,
                                               QObject *parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_needsAuthorization(std::move(needsAuthorization))
    , m_register(std::move(registerForAlerts))
{
}

QCoro::Task<void> NotificationsGateModel::refresh()
{
    // An earlier skip wins: the status resolves at once and the authorization check is not run.
    if (m_defaults.value(kSkippedKey).toBool()) {
        setStatus(Status::Resolved);
        co_return;
    }
    QPointer self(this);
    // The check is copied into this frame because the gate and its members may be gone while it
    // runs. After the wait, only self may be used.
    NeedsAuthorization check = m_needsAuthorization;
    auto checking = check();
    const bool needed = co_await std::move(checking);
    if (self)
        self->setStatus(needed ? Status::Ask : Status::Resolved);
}

void NotificationsGateModel::skip()
{
    // refresh() looks at this flag first, so a refresh after a skip resolves without asking.
    m_defaults.setValue(kSkippedKey, true);
    m_defaults.sync();
    setStatus(Status::Resolved);
}

void NotificationsGateModel::allow() { detach(allowThenRefresh(QPointer(this), m_register)); }

void NotificationsGateModel::startRefresh() { detach(refresh()); }

QCoro::Task<void> NotificationsGateModel::allowThenRefresh(QPointer<NotificationsGateModel> self,
                                                           Register registerForAlerts)
{
    auto asking = registerForAlerts();
    co_await std::move(asking); // the answer itself sets nothing: the refresh reads the desktop's status
    // The gate may have been destroyed while the user was being asked; there is then nothing left
    // to refresh.
    if (!self)
        co_return;
    auto refreshing = self->refresh();
    co_await std::move(refreshing);
}

void NotificationsGateModel::setStatus(Status status)
{
    hv::setNotifying(m_status, status, this, &NotificationsGateModel::statusChanged);
}

} // namespace hv::onboarding

#include "moc_PermissionGates.cpp"
