#pragma once

#include "Async/Clock.h"
#include "Features/Onboarding/FirstFriendsPicker.h"
#include "Features/Onboarding/ProfileSteps.h"
#include "Features/Onboarding/SignInFlow.h"

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

#include <memory>

namespace hv {
class ContactsSyncEngine;
class SessionController;
} // namespace hv

namespace hv::onboarding {

//! The models of the onboarding screen the router shows, made afresh on each visit to it so that a screen comes back
//! as new: at most one is set, the one of the screen in front. Main thread only.
class RootScreenModels : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the root router")
    Q_PROPERTY(hv::onboarding::SignInFlow *signInFlow READ signInFlow NOTIFY changed)
    Q_PROPERTY(hv::onboarding::PhoneStep *phoneStep READ phoneStep NOTIFY changed)
    Q_PROPERTY(hv::onboarding::NameStep *nameStep READ nameStep NOTIFY changed)
    Q_PROPERTY(hv::onboarding::FirstFriendsPicker *firstFriends READ firstFriends NOTIFY changed)

public:
    RootScreenModels(SessionController *session, std::shared_ptr<Clock> clock, QObject *parent = nullptr);

    SignInFlow *signInFlow() const { return m_signInFlow; }
    PhoneStep *phoneStep() const { return m_phoneStep; }
    NameStep *nameStep() const { return m_nameStep; }
    FirstFriendsPicker *firstFriends() const { return m_firstFriends; }

    //! Lets go of the models made so far, for a screen without one.
    void clear();
    //! Each lets go of the models made so far and makes its screen's.
    void makeSignInFlow();
    void makePhoneStep();
    void makeNameStep();
    void makeFirstFriends(std::shared_ptr<ContactsSyncEngine> contacts);
    //! Tells QML of the models made since the last call. The router calls it once it has told QML which screen they
    //! are for, so that the outgoing screen never meets its model gone and the incoming one finds its own.
    void announce();

Q_SIGNALS:
    void changed();

private:
    QPointer<SessionController> m_session;
    std::shared_ptr<Clock> m_clock;
    SignInFlow *m_signInFlow = nullptr;
    PhoneStep *m_phoneStep = nullptr;
    NameStep *m_nameStep = nullptr;
    FirstFriendsPicker *m_firstFriends = nullptr;
};

} // namespace hv::onboarding
