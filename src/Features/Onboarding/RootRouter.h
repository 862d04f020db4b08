#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/UserRecords.h"
#include "Features/Onboarding/AppVersionGateModel.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Onboarding/HomeStack.h"
#include "Features/Onboarding/InvitePresentation.h"
#include "Features/Onboarding/KeyringNotice.h"
#include "Features/Onboarding/PermissionGates.h"
#include "Features/Onboarding/RootScreenModels.h"
#include "Platform/UserDefaults.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QtQmlIntegration>

#include <functional>
#include <memory>
#include <optional>

namespace hv {
class ContactsSyncEngine;
class SessionController;
} // namespace hv

namespace hv::onboarding {

//! Which one screen the main window shows, from the session's state, the two permission gates and the
//! per-user first-friends marker; re-evaluated on every change of them. It also has the model of the screen
//! it shows made afresh on each visit (`screens`), owns the onboarding focus, and tells the invite's
//! presentation (`invite`) of each change of the session's state. Main thread only.
class RootRouter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(hv::onboarding::RootRouter::Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(hv::onboarding::OnboardingInputField focusedField READ focusedField NOTIFY focusedFieldChanged)
    Q_PROPERTY(hv::onboarding::RootScreenModels *screens READ screens CONSTANT)
    Q_PROPERTY(hv::onboarding::ContactsGateModel *contactsGate READ contactsGate CONSTANT)
    Q_PROPERTY(hv::onboarding::NotificationsGateModel *notificationsGate READ notificationsGate CONSTANT)
    Q_PROPERTY(hv::onboarding::InvitePresentation *invite READ invite CONSTANT)
    Q_PROPERTY(QString userName READ userName NOTIFY userChanged)
    Q_PROPERTY(QObject *homeStack READ homeStack NOTIFY homeStackChanged)
    Q_PROPERTY(hv::onboarding::AppVersionGateModel *versionGate READ versionGate NOTIFY versionGateChanged)
    Q_PROPERTY(hv::onboarding::KeyringNotice *keyringNotice READ keyringNotice CONSTANT)

public:
    enum class Screen { Loading, SignIn, PhoneStep, NameStep, ContactsGate, FirstFriends, NotificationsGate, Home };
    Q_ENUM(Screen)

    //! The marker is this prefix and the user's id as a lower-case UUID string.
    static inline const QString kFirstFriendsKeyPrefix = QStringLiteral("hovella.onboarding.first-friends.v1.");

    //! What the router asks of the composition root. Empty members do nothing.
    struct Ports
    {
        //! Restores the session and reconciles, once per process; every caller awaits the one run.
        std::function<QCoro::Task<void>()> start;
        //! Builds the signed-in graph of a ready user and tears down the graph of a user who left.
        std::function<void()> reconcileSession;
        //! The signed-in graph of `user`, built when missing (the picker and the gates after it need it).
        std::function<HomeStack *(const UserDTO &user)> ensureSignedInGraph;
    };

    RootRouter(SessionController *session,
               ContactsGateModel *contactsGate,
               NotificationsGateModel *notificationsGate,
               FullAppInviteModel *invite,
               UserDefaults defaults,
               std::shared_ptr<Clock> clock,
               Ports ports,
               QObject *parent = nullptr);
    ~RootRouter() override;

    Screen screen() const { return m_screen; }
    OnboardingInputField focusedField() const { return m_focus; }
    //! The model of the screen in front, made afresh on each visit.
    RootScreenModels *screens() const { return m_screens; }
    ContactsGateModel *contactsGate() const { return m_contactsGate; }
    NotificationsGateModel *notificationsGate() const { return m_notificationsGate; }
    //! The friend invite's sheet, over a ready account only.
    InvitePresentation *invite() const { return m_invite; }
    QString userName() const;
    QObject *homeStack() const { return m_homeStack; }
    //! The signed-in graph behind `homeStack`, while it lives.
    HomeStack *homeStackPort() const { return m_homeStack ? m_homeStackPort : nullptr; }
    AppVersionGateModel *versionGate() const { return m_versionGate; }
    //! What the keyring could not do with the sign-in, over whichever screen shows.
    KeyringNotice *keyringNotice() const { return m_keyringNotice; }
    //! The app-version gate the whole window waits behind (not owned; none: no gate). Set before the view is
    //! made, which starts its check when it comes up.
    void setVersionGate(AppVersionGateModel *gate);

    //! Whether `user` finished the first-friends step: in this run, or in an earlier one on this machine.
    bool firstFriendsDone(const UserID &user) const;

    //! The window came up: start the services, resume a kept friend invite, settle the notifications gate.
    Q_INVOKABLE void appear();
    //! The app became active again: both gates are read afresh.
    Q_INVOKABLE void activate();
    //! The first-friends picker is done with `picks` (user ids); may be empty.
    Q_INVOKABLE void finishFirstFriends(const QStringList &picks);
    void finishFirstFriends(const QSet<UserID> &picks);
    Q_INVOKABLE void setFocusedField(hv::onboarding::OnboardingInputField field);
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void screenChanged();
    void focusedFieldChanged();
    void userChanged();
    void homeStackChanged();
    void versionGateChanged();

private:
    static QCoro::Task<void> refreshFriends(QPointer<RootRouter> self);
    void evaluate();
    void enter(Screen screen);
    QString markerKey(const UserID &user) const;

    QPointer<SessionController> m_session;
    QPointer<ContactsGateModel> m_contactsGate;
    QPointer<NotificationsGateModel> m_notificationsGate;
    InvitePresentation *m_invite = nullptr; // child
    KeyringNotice *m_keyringNotice = nullptr; // child
    UserDefaults m_defaults;
    Ports m_ports;
    Screen m_screen = Screen::Loading;
    bool m_entered = false;
    OnboardingInputField m_focus = OnboardingInputField::None;
    std::optional<UserID> m_completedFirstFriendsFor;
    QPointer<QObject> m_homeStack;
    HomeStack *m_homeStackPort = nullptr; // valid while m_homeStack lives
    QPointer<AppVersionGateModel> m_versionGate;
    RootScreenModels *m_screens = nullptr; // child
};

} // namespace hv::onboarding
