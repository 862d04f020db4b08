#pragma once

#include "../Parties/FakePartiesPorts.h"
#include "Async/VirtualClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/Parties/PartiesStore.h"
#include "support/FakeAddressBook.h"
#include "support/FakeContactsSyncAPI.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <memory>

namespace hv::test {

//! What the home's views read, for their tests: a real parties store (REST faked, no channel) and a real contacts
//! engine (its people faked), on a virtual clock. A fixture derives from it to use the members directly.
struct FakedHomeStores
{
    FakedHomeStores()
    {
        api->listScript.fallback = [] {
            return QList<PartyDTO>{};
        };
        PartiesStore::Dependencies deps;
        deps.api = api;
        deps.viewerID = viewer;
        deps.bearer = [] {
            return std::optional(QStringLiteral("token"));
        };
        deps.clock = clock;
        store = std::make_unique<PartiesStore>(std::move(deps));
        contacts = std::make_unique<ContactsSyncEngine>(
            contactsAPI,
            std::make_shared<FakeAddressBook>(),
            [] {
                return std::optional(QStringLiteral("token"));
            },
            *clock);
    }

    //! The contacts engine's next people sync returns these.
    void offer(QList<ContactMatchDTO> friends, QList<ContactMatchDTO> suggested = {})
    {
        contactsAPI->peopleReplies.push_back(ContactPeopleDTO{std::move(friends), std::move(suggested)});
        runTask(contacts->refreshPeople());
    }
    //! The store's list, refreshed to these parties.
    void listParties(QList<PartyDTO> parties)
    {
        api->listScript.push(std::move(parties));
        EXPECT_TRUE(runTask(store->refresh()));
    }

    UserID viewer{QUuid::createUuid()};
    std::shared_ptr<FakePartiesAPI> api = std::make_shared<FakePartiesAPI>();
    std::shared_ptr<FakeContactsSyncAPI> contactsAPI = std::make_shared<FakeContactsSyncAPI>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::unique_ptr<PartiesStore> store;
    std::unique_ptr<ContactsSyncEngine> contacts;
};

} // namespace hv::test
