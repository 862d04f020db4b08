/*
 * Makes and retires the models behind the onboarding screens, as children of this object. Each
 * make method clears first, so at most one model is set; none of them signals, so announce() has
 * to follow or QML keeps its old pointers.
 */
#include "Features/Onboarding/RootScreenModels.h"

#include "Session/SessionController.h"

namespace hv::onboarding {

RootScreenModels::RootScreenModels(SessionController *session, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_clock(std::move(clock))
{ }

void RootScreenModels::clear()
{
    // QML may still hold the outgoing screen's model for its leaving transition.
    for (QObject *old : std::initializer_list<QObject *>{m_signInFlow, m_phoneStep, m_nameStep, m_firstFriends}) {
        if (old)
            old->deleteLater();
    }
    // Nulled at once although deletion waits for the event loop, so the getters stop handing out
    // the old model and a second clear() does not touch it again.
    m_signInFlow = nullptr;
    m_phoneStep = nullptr;
    m_nameStep = nullptr;
    m_firstFriends = nullptr;
}

void RootScreenModels::makeSignInFlow()
{
    clear();
    m_signInFlow = new SignInFlow(m_session, m_clock, this);
}

void RootScreenModels::makePhoneStep()
{
    clear();
    m_phoneStep = new PhoneStep(m_session, this);
}

void RootScreenModels::makeNameStep()
{
    clear();
    m_nameStep = new NameStep(m_session, this);
}

void RootScreenModels::makeFirstFriends(std::shared_ptr<ContactsSyncEngine> contacts)
{
    clear();
    m_firstFriends = new FirstFriendsPicker(std::move(contacts), this);
}

void RootScreenModels::announce()
{
    Q_EMIT changed();
}

} // namespace hv::onboarding

#include "moc_RootScreenModels.cpp"
