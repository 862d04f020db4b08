/*
 * Drives a ContactsSyncEngine with a fake address book, a fake server and a virtual clock, so that
 * settling and staleness periods pass without real waiting. The fixture builds an engine with one
 * contact, a token and a US locale; a test then alters the fakes and either runs a sync to its end
 * or holds the upload to look at the engine in mid-run. Reads, answers and change signals arrive
 * through the event loop, so it has to spin before virtual time moves on. State kinds are recorded
 * in the order they are signalled, while the results are read from the engine afterwards.
 */
#include "Async/VirtualClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "Networking/Rest/APIFailure.h"
#include "support/FakeAddressBook.h"
#include "support/FakeContactsSyncAPI.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using State = ContactsSyncEngine::State;
using Kind = ContactsSyncEngine::StateKind;

// The user id is random, so two calls with the same n give unequal people. Tests therefore compare
// with the object they queued rather than build it again.
ContactMatchDTO person(int n, const QString &phone)
{
    return {phone, u"Contact "_s + QString::number(n), UserID(QUuid::createUuid()), u"User "_s + QString::number(n), n};
}

// Friends count from 0 and suggested users from 10, so names stay distinct up to ten friends. The
// index is the last digit of the phone: friend 2 gets +14155550102, and an index of 10 would make
// the number one digit too long.
ContactSyncResponseDTO response(int friends, int suggested, QList<ContactSuggestionDTO> suggestions = {})
{
    ContactSyncResponseDTO reply;
    for (int i = 0; i < friends; ++i) {
        reply.friends.append(person(i, u"+1415555010"_s + QString::number(i)));
    }
    for (int i = 0; i < suggested; ++i) {
        reply.suggestedUsers.append(person(10 + i, u"+1415555020"_s + QString::number(i)));
    }
    reply.suggestedContacts = std::move(suggestions);
    reply.uploaded = friends + suggested;
    // A fixed server time, unrelated to the virtual clock, lets a test tell the time in the answer
    // from the engine's own time of sync.
    reply.syncedAt = instantFromUnixSeconds(1700000000);
    return reply;
}

class ContactsSyncEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        book->setContacts({{u"Ann Lee"_s, {u"+1 (415) 555-0100"_s}}});
        makeEngine(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Replaces the current engine, so a test can call it again for another locale. It leaves the
    // recorded states alone.
    void makeEngine(const QLocale &locale)
    {
        engine = std::make_unique<ContactsSyncEngine>(
            api,
            book,
            [this] {
                // Read at call time through the captured fixture, so resetting the token after the
                // engine is built still takes effect.
                return token;
            },
            clock,
            &changes,
            locale);
        // The engine is also the context object, so the connection ends with it and a replaced
        // engine adds nothing to the list.
        QObject::connect(engine.get(), &ContactsSyncEngine::stateChanged, engine.get(), [this] {
            states.append(engine->stateKind());
        });
    }

    void syncAndWait() { test::runTask(engine->sync()); }
    //! Moves virtual time on, letting the pool thread's reads and the fake's answers arrive in between.
    void advance(std::chrono::milliseconds d)
    {
        clock.advance(d);
        test::spin(5ms);
    }
    //! The source's signal is queued to the engine: let it arrive before time moves.
    void notifyChange()
    {
        changes.fire();
        test::spin(1ms);
    }
    // An upload is counted when the fake receives it, not when it is answered. With hold set,
    // success here means that the run is still waiting inside its upload. More than n also passes,
    // so tests check the exact count separately.
    bool waitForUploads(qsizetype n)
    {
        return test::runUntil([&] {
            return api->uploads.size() >= n;
        });
    }

    // Members are destroyed in reverse order. The engine is declared last and so goes first, while
    // the clock, the change source and the token it was given access to are still alive.
    VirtualClock clock;
    std::shared_ptr<test::FakeContactsSyncAPI> api = std::make_shared<test::FakeContactsSyncAPI>();
    std::shared_ptr<test::FakeAddressBook> book = std::make_shared<test::FakeAddressBook>();
    test::FakeChangeSource changes;
    std::optional<QString> token = u"tok-1"_s;
    QList<Kind> states;
    std::unique_ptr<ContactsSyncEngine> engine;
};

// Both entry points give up before touching the book or the server. Having no token is not a
// failure: the state stays idle and no state change is signalled.
TEST_F(ContactsSyncEngineTest, WithoutATokenNothingHappens)
{
    token.reset();
    syncAndWait();
    test::runTask(engine->refreshPeople());
    EXPECT_EQ(engine->state(), State::idle());
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(book->reads(), 0);
    EXPECT_TRUE(api->uploads.isEmpty());
    EXPECT_TRUE(api->peopleCalls.isEmpty());
}

TEST_F(ContactsSyncEngineTest, UploadsEveryNumberOfEveryEntryAndKeepsNamedOnesSortedByName)
{
    // The upload keeps the book's order, the spelling of each number and even the blank name. The
    // number shared by bob and Alice is sent twice, once under each name. The list kept locally is
    // different: it is sorted and drops the entry whose name is only white space.
    book->setContacts({
        {u"Émile"_s, {u"+33 6 12 34 56 78"_s}},
        {u" \t"_s, {u"555-0101"_s}},
        {u"bob"_s, {u"(415) 555-0102"_s, u"415.555.0103"_s, u"+1 415 555 0104"_s}},
        {u"Alice"_s, {u"(415) 555-0102"_s}},
    });
    syncAndWait();

    ASSERT_EQ(api->uploads.size(), 1);
    const QList<ContactEntry> expected{
        {u"+33 6 12 34 56 78"_s, u"Émile"_s},
        {u"555-0101"_s, u" \t"_s},
        {u"(415) 555-0102"_s, u"bob"_s},
        {u"415.555.0103"_s, u"bob"_s},
        {u"+1 415 555 0104"_s, u"bob"_s},
        {u"(415) 555-0102"_s, u"Alice"_s},
    };
    EXPECT_EQ(api->uploads[0].contacts, expected);
    EXPECT_EQ(api->uploads[0].country, u"US"_s);
    EXPECT_EQ(api->uploads[0].bearer, u"tok-1"_s);

    QStringList names;
    for (const RawContact &contact : engine->results()->rawContacts()) {
        names.append(contact.name);
    }
    EXPECT_EQ(names, (QStringList{u"Alice"_s, u"bob"_s, u"Émile"_s}));
}

TEST_F(ContactsSyncEngineTest, LocaleWithoutRegionSendsNoCountry)
{
    // The C locale names no territory, so the country has to be absent rather than an empty or
    // made-up code.
    makeEngine(QLocale::c());
    syncAndWait();
    ASSERT_EQ(api->uploads.size(), 1);
    EXPECT_FALSE(api->uploads[0].country.has_value());
}

TEST_F(ContactsSyncEngineTest, AppliesTheAnswerAndRanksTwoSpellingsOfOneNumberOnce)
{
    // The first two numbers share the key 4155550100, because the leading 1 falls away. The
    // British number has twelve digits, 442079460000, and is kept by its last ten. For the shared
    // key the table holds {2, 0}, the second entry's pair, and not {1, 4} or a sum of both.
    api->defaultReply =
        response(3, 2, {{u"+1 415 555 0100"_s, 1, 4}, {u"415-555-0100"_s, 2, 0}, {u"+44 20 7946 0000"_s, 0, 3}});
    clock.advance(10s);
    syncAndWait();

    EXPECT_EQ(engine->state(), State::synced(5, instantFromUnixSeconds(1700000000)));
    // Two times are kept apart: the state carries the server's syncedAt, while lastSync is the
    // local clock, here ten seconds after its start.
    EXPECT_EQ(engine->lastSync(), clock.wallNow());
    EXPECT_EQ(engine->results()->friends(), api->defaultReply.friends);
    EXPECT_EQ(engine->results()->suggestedUsers(), api->defaultReply.suggestedUsers);
    EXPECT_EQ(engine->results()->people().size(), 5);
    const InviteRankTable expected{{u"4155550100"_s, {2, 0}}, {u"2079460000"_s, {0, 3}}};
    EXPECT_EQ(engine->results()->suggestionRanks(), expected);
    EXPECT_EQ(states, (QList<Kind>{Kind::Syncing, Kind::Synced}));
    EXPECT_FALSE(engine->syncInProgress());
}

TEST_F(ContactsSyncEngineTest, FailuresSayWhatWentWrongAndKeepTheLastSuccess)
{
    // A first success gives the later failures something to preserve. The values below are copies,
    // so changes in the engine can't alter what they are compared with.
    api->defaultReply = response(1, 1, {{u"+14155550100"_s, 1, 1}});
    syncAndWait();
    const auto lastSync = engine->lastSync();
    const auto friends = engine->results()->friends();
    const auto ranks = engine->results()->suggestionRanks();
    const auto raw = engine->results()->rawContacts();

    // Each case fails in one place, either at the server or while reading the book. The two 413
    // cases differ only in their error code, so the message depends on the code as well as on the
    // status; the 503 has no code and shows its number.
    const struct
    {
        std::exception_ptr error;
        bool bookFails;
        QString text;
    } cases[] = {
        {std::make_exception_ptr(APIFailure::status(503)), false, u"Sync failed (HTTP 503)."_s},
        {std::make_exception_ptr(APIFailure::status(507, u"contacts_storage_full"_s)),
         false,
         u"The server has no room for more contacts right now. Try again later."_s},
        {std::make_exception_ptr(APIFailure::status(413, u"too_many_contacts"_s)),
         false,
         u"Your address book has more numbers than the server takes at once (20,000)."_s},
        {std::make_exception_ptr(APIFailure::status(413, u"contacts_account_full"_s)),
         false,
         u"Your address book is larger than the server keeps for one account."_s},
        {std::make_exception_ptr(APIFailure::transport(u"refused"_s)),
         false,
         u"Can't reach the server. Check your connection."_s},
        {std::make_exception_ptr(APIFailure::decoding(u"bad"_s)),
         false,
         u"The server's answer couldn't be read. Try again in a moment."_s},
        {nullptr, true, u"Couldn't read your contacts."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        if (c.error) {
            // Only server errors are queued. The unreadable book fails before any upload, so a
            // reply queued for it would be left over.
            api->replies.push_back(c.error);
        }
        book->setFailing(c.bookFails);
        // Time moves before each attempt, so a failure that wrongly updated lastSync would show as
        // a different value.
        clock.advance(1s);
        syncAndWait();
        EXPECT_EQ(engine->state(), State::failed(c.text));
        EXPECT_EQ(engine->lastSync(), lastSync);
        EXPECT_EQ(engine->results()->friends(), friends);
        EXPECT_EQ(engine->results()->suggestionRanks(), ranks);
        EXPECT_EQ(engine->results()->rawContacts(), raw);
        EXPECT_FALSE(engine->syncInProgress());
    }
    // One upload from the first success and six from the server errors make seven; the seventh
    // case adds none.
    EXPECT_EQ(api->uploads.size(), 7) << "a book that cannot be read uploads nothing";
}

TEST_F(ContactsSyncEngineTest, SecondSyncDuringARunReturnsAtOnce)
{
    // Keeps the first run inside its upload until release() is called.
    api->hold = true;
    auto first = engine->sync();
    ASSERT_TRUE(waitForUploads(1));
    EXPECT_TRUE(engine->syncInProgress());
    // If this call waited for the first run it would never end, because the answer is only
    // released on the next line.
    test::runTask(engine->sync()); // returns without waiting for the first
    ASSERT_TRUE(api->release());
    test::runTask(std::move(first));
    EXPECT_EQ(api->uploads.size(), 1);
    EXPECT_EQ(book->reads(), 1);
    EXPECT_EQ(engine->stateKind(), Kind::Synced);
}

TEST_F(ContactsSyncEngineTest, SyncIfStaleWaitsFifteenSecondsAfterTheLastSuccess)
{
    test::runTask(engine->syncIfStale());
    EXPECT_EQ(api->uploads.size(), 1) << "before any success it always syncs";

    // The limit is inclusive: at 14.9 s nothing is sent, and another 0.1 s makes exactly 15 s and
    // syncs.
    clock.advance(14900ms);
    test::runTask(engine->syncIfStale());
    EXPECT_EQ(api->uploads.size(), 1);

    clock.advance(100ms);
    test::runTask(engine->syncIfStale());
    EXPECT_EQ(api->uploads.size(), 2);

    // A failure does not count as a sync: the age is still that of the last success.
    api->replies.push_back(std::make_exception_ptr(APIFailure::status(500)));
    // The failed attempt is the third upload. One second later the last success is 16 s old, so a
    // fourth is sent; had the failure counted, its age would be 1 s and the call would do nothing.
    clock.advance(15s);
    test::runTask(engine->syncIfStale());
    clock.advance(1s);
    test::runTask(engine->syncIfStale());
    EXPECT_EQ(api->uploads.size(), 4);
}

TEST_F(ContactsSyncEngineTest, BurstOfChangesSyncsOnceHalfASecondAfterTheLast)
{
    QSignalSpy observing(engine.get(), &ContactsSyncEngine::observingChanged);
    engine->startObserving();
    // Starting twice is harmless: the second call signals nothing.
    engine->startObserving();
    EXPECT_EQ(observing.count(), 1);

    // Changes come at 0, 100, 200, 300 and 400 ms, and the loop ends at 500 ms. Every change
    // restarts the wait, so the sync is due at 900 ms. A wait counted from the first change would
    // already have ended at 500 ms.
    for (int i = 0; i < 5; ++i) {
        notifyChange();
        advance(100ms);
    }
    // The last change came 0.1 s ago: nothing until 0.5 s after it.
    advance(300ms);
    EXPECT_TRUE(api->uploads.isEmpty());
    advance(100ms);
    ASSERT_TRUE(waitForUploads(1));
    test::spin(20ms);
    // Passing well beyond the delay shows that the earlier changes left no timers of their own
    // behind.
    advance(2s);
    EXPECT_EQ(api->uploads.size(), 1);
    EXPECT_EQ(engine->stateKind(), Kind::Synced);
}

TEST_F(ContactsSyncEngineTest, ChangesAreIgnoredUntilObservingStarts)
{
    // A change fired before observing starts is not remembered either: no sync is left pending for
    // later.
    notifyChange();
    advance(1s);
    EXPECT_TRUE(api->uploads.isEmpty());
    EXPECT_FALSE(engine->hasPendingChangeSync());
}

TEST_F(ContactsSyncEngineTest, ChangeDuringARunMakesExactlyOneMorePass)
{
    engine->startObserving();
    api->hold = true;
    auto viewSync = engine->sync();
    ASSERT_TRUE(waitForUploads(1));

    book->setContacts({{u"Ann Lee"_s, {u"+1 (415) 555-0100"_s}}, {u"Bo"_s, {u"+1 415 555 0199"_s}}});
    notifyChange();
    // Once the half second is over the change finds a run in progress, so it sets the follow-up
    // flag instead of starting a second run. The flag holds one request, however many changes
    // arrive.
    advance(500ms);
    EXPECT_TRUE(engine->needsChangeFollowUp());
    notifyChange(); // a second change during the same run is the same follow-up
    advance(500ms);

    // Drops the Syncing of the first pass, so that the list below starts with its end.
    states.clear();
    ASSERT_TRUE(api->release());
    ASSERT_TRUE(waitForUploads(2));
    EXPECT_TRUE(engine->syncInProgress()) << "the follow-up pass belongs to the same run";
    EXPECT_FALSE(engine->needsChangeFollowUp());
    // Hold is still set, so the follow-up upload waits for a release of its own. The caller's task
    // ends only after both passes.
    ASSERT_TRUE(api->release());
    test::runTask(std::move(viewSync));

    EXPECT_EQ(states, (QList<Kind>{Kind::Synced, Kind::Syncing, Kind::Synced}));
    EXPECT_EQ(api->uploads.size(), 2);
    EXPECT_EQ(api->uploads[1].contacts.size(), 2) << "the follow-up pass reads the book again";
    EXPECT_FALSE(engine->syncInProgress());
}

TEST_F(ContactsSyncEngineTest, ChangeThatOvertakesTheChangeSyncRunningSyncsAfterThatRunEnds)
{
    engine->startObserving();
    api->hold = true;
    // Here the run is started by the change itself, not by a caller as in the test above. That
    // matters because a newer change cancels the task the run belongs to.
    notifyChange();
    advance(500ms);
    ASSERT_TRUE(waitForUploads(1)) << "the first change's sync";

    book->setContacts({{u"Bo"_s, {u"+1 415 555 0199"_s}}});
    notifyChange(); // cancels the first change task, which is inside its run
    // The cancelled task's run is still waiting for its answer. It is allowed to finish, and the
    // newer change waits for it behind the follow-up flag.
    advance(500ms);
    EXPECT_TRUE(engine->needsChangeFollowUp());
    EXPECT_TRUE(engine->syncInProgress());

    states.clear();
    ASSERT_TRUE(api->release());
    // The overtaken run makes no further pass, but the newer change is not lost: its task syncs next.
    ASSERT_TRUE(waitForUploads(2));
    EXPECT_FALSE(engine->needsChangeFollowUp());
    EXPECT_EQ(api->uploads[1].contacts, (QList<ContactEntry>{{u"+1 415 555 0199"_s, u"Bo"_s}}));
    ASSERT_TRUE(api->release());
    // The engine started this sync itself, so there is no task to wait for and the test has to
    // poll.
    ASSERT_TRUE(test::runUntil([&] {
        return !engine->syncInProgress();
    }));
    EXPECT_EQ(states, (QList<Kind>{Kind::Synced, Kind::Syncing, Kind::Synced}));
    EXPECT_EQ(api->uploads.size(), 2);
}

TEST_F(ContactsSyncEngineTest, EqualAnswersNotifyNobody)
{
    // The same stored answer is given both times. Building it anew would change the random user
    // ids and make the lists differ.
    api->defaultReply = response(2, 1, {{u"+14155550100"_s, 1, 1}});
    syncAndWait();
    QSignalSpy friendsSpy(engine->results(), &ContactsSyncResults::friendsChanged);
    QSignalSpy suggestedSpy(engine->results(), &ContactsSyncResults::suggestedUsersChanged);
    QSignalSpy ranksSpy(engine->results(), &ContactsSyncResults::suggestionRanksChanged);
    QSignalSpy rawSpy(engine->results(), &ContactsSyncResults::rawContactsChanged);
    QSignalSpy lastSyncSpy(engine.get(), &ContactsSyncEngine::lastSyncChanged);
    syncAndWait();
    EXPECT_EQ(friendsSpy.count(), 0);
    EXPECT_EQ(suggestedSpy.count(), 0);
    EXPECT_EQ(ranksSpy.count(), 0);
    EXPECT_EQ(rawSpy.count(), 0);
    // lastSync follows the same rule: an equal time is not signalled, and one second more gives
    // exactly one signal.
    EXPECT_EQ(lastSyncSpy.count(), 0) << "virtual time did not move";
    clock.advance(1s);
    syncAndWait();
    EXPECT_EQ(lastSyncSpy.count(), 1);
}

TEST_F(ContactsSyncEngineTest, RefreshPeopleReplacesTheListsOnlyAndDropsFailures)
{
    // A people refresh is not a sync. It fills both lists but leaves the state idle and lastSync
    // unset, and a failed refresh keeps the lists it had.
    ContactPeopleDTO people{{person(1, u"+14155550101"_s)}, {person(2, u"+14155550102"_s)}};
    api->peopleReplies.push_back(people);
    test::runTask(engine->refreshPeople());
    EXPECT_EQ(engine->results()->friends(), people.friends);
    EXPECT_EQ(engine->results()->suggestedUsers(), people.suggestedUsers);
    EXPECT_EQ(engine->state(), State::idle());
    EXPECT_FALSE(engine->lastSync());

    api->peopleReplies.push_back(std::make_exception_ptr(APIFailure::status(500)));
    test::runTask(engine->refreshPeople());
    EXPECT_EQ(engine->results()->friends(), people.friends);
    EXPECT_EQ(engine->state(), State::idle());
}

TEST_F(ContactsSyncEngineTest, DeviceContactsAreEmptyWhenTheBookCannotBeRead)
{
    const QList<DeviceContact> device{{u"id-1"_s, u"Ann"_s, {{u"mobile"_s, u"+14155550100"_s}}}};
    book->setDevice(device);
    EXPECT_EQ(test::runTask(engine->deviceContacts()), device);
    // A failed read gives an empty list here, with no exception and no failed state, unlike a
    // failed read during a sync.
    book->setFailing(true);
    EXPECT_TRUE(test::runTask(engine->deviceContacts()).isEmpty());
    EXPECT_EQ(engine->state(), State::idle());
}

TEST_F(ContactsSyncEngineTest, EngineDestroyedDuringAnUploadEndsQuietly)
{
    engine->startObserving();
    api->hold = true;
    auto running = engine->sync();
    ASSERT_TRUE(waitForUploads(1));
    // Leaves a change waiting out its delay, so the engine is destroyed with both an upload and a
    // timer outstanding.
    notifyChange();
    test::spin(5ms);
    engine.reset();
    // The task outlives the engine and must still run to its end. One second then takes the clock
    // past the change's delay, and no second upload may follow.
    test::runTask(std::move(running));
    clock.advance(1s);
    EXPECT_EQ(api->uploads.size(), 1);
}

} // namespace
} // namespace hv
