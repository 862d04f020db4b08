#pragma once

#include "CoreModels/Identifier.h"

#include <QSet>

#include <memory>

class QObject;

namespace hv {
class ContactsSyncEngine;
} // namespace hv

namespace hv::onboarding {

//! The signed-in user's graph as the router holds it: what the router asks of it, and the object that QML is given
//! as the signed-in content's `homeStack`. The composition's graph implements it; the router never learns its class.
class HomeStack
{
public:
    virtual ~HomeStack() = default;

    //! The graph as a QObject: what QML reads, and whose destruction ends the router's hold on it.
    virtual QObject *homeObject() = 0;
    //! Hands the first friends picked to the home, which opens the create-hang sheet with them.
    virtual void requestCreatePartyWith(QSet<UserID> picks) = 0;
    //! The graph's contacts engine; none when it has none.
    virtual std::shared_ptr<ContactsSyncEngine> contactsEngine() const = 0;
};

} // namespace hv::onboarding
