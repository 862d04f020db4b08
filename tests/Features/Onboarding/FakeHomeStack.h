#pragma once

#include "Features/Onboarding/HomeStack.h"

#include <QObject>

#include <functional>
#include <vector>

namespace hv::test {

//! A signed-in graph as the router sees it: records the create requests handed to it and lends the contacts
//! engine its test provides.
class FakeHomeStack : public QObject, public onboarding::HomeStack
{
public:
    QObject *homeObject() override { return this; }
    void requestCreatePartyWith(QSet<UserID> picks) override { createRequests.push_back(std::move(picks)); }
    std::shared_ptr<ContactsSyncEngine> contactsEngine() const override { return contactsOf ? contactsOf() : nullptr; }

    std::function<std::shared_ptr<ContactsSyncEngine>()> contactsOf;
    std::vector<QSet<UserID>> createRequests;
};

} // namespace hv::test
