/*
 * Runs ContactsSyncEngine end to end: it reads a vCard folder, uploads the entries through the
 * real APIClient to a development server and takes in the matches. The server's test routes inject
 * faults and list the requests received, so the tests can compare what was sent with what the
 * engine made of the reply. Network traffic and file notices take real time, while the debounce
 * runs on a virtual clock moved by hand.
 */
#include "Async/VirtualClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "ContactsKit/SystemAddressBook.h"
#include "ContactsKit/VCardFolderWatcher.h"
#include "Networking/Rest/APIClient.h"
#include "support/DevServer.h"
#include "support/DevServerMembers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Kind = ContactsSyncEngine::StateKind;

// The engine over the real REST client, a real vCard folder and its watcher, against the development back end.
class ContactsSyncDevServerTest : public ::testing::Test
{
protected:
    // The order counts: the server must be running before members are added and before its base
    // URL is read, and the book is written before the watcher exists, so that first write is not
    // reported as a change.
    void SetUp() override
    {
        if (!test::DevServer::available()) {
            // Skipping in SetUp also keeps the test body from running, so no test meets the engine
            // pointer while it is still null.
            GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
        }
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(dir.isValid());
        writeBook(test::fixture(u"contacts/book/people.vcf"_s));
        const test::Member ada = test::addMember(server, {u"Ada"_s, u"+14155550111"_s});
        token = ada.token;
        // Ann is registered with Ada's id and Acme without it. That is the difference that later
        // puts Ann among the friends and Acme among the suggested users.
        annId = test::addMember(server, {u"Ann"_s, u"+14155550142"_s, {ada.id().description()}}).id().description();
        acmeId = test::addMember(server, {u"Acme"_s, u"+14155550188"_s}).id().description();

        api = std::make_shared<APIClient>(server.baseUrl(), &network);
        watcher = std::make_unique<VCardFolderWatcher>(dir.path());
        engine = std::make_unique<ContactsSyncEngine>(
            api,
            std::make_shared<SystemAddressBook>(ContactsSource::vCardFolder(dir.path())),
            [this] {
                return std::optional<QString>(token);
            },
            clock,
            watcher.get(),
            QLocale(QLocale::English, QLocale::UnitedStates));
        // Records the kind at each change, in order, so a test can see passes that a look at the
        // final state would miss. The engine is also the context object, so the connection ends
        // with it.
        QObject::connect(engine.get(), &ContactsSyncEngine::stateChanged, engine.get(), [this] {
            states.append(engine->stateKind());
        });
    }

    // WriteOnly alone truncates a QFile, so each write replaces the whole book.
    void writeBook(const QByteArray &bytes)
    {
        QFile file(dir.filePath(u"people.vcf"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Asks the server for its own log, limited to contact uploads. The filter does not look at who
    // sent them, so another member's upload would count as well.
    QJsonArray uploads()
    {
        return server.request("GET", u"/_test/requests?method=PUT&path=/v1/contacts"_s)
            .json()
            .object()
            .value(u"requests"_s)
            .toArray();
    }
    //! Writes the book again and waits until the watcher has told the engine.
    void touchBook(QSignalSpy &changed)
    {
        // Taken before the write so that a quick notice is not missed. One write can raise
        // several, hence the comparison with "greater than".
        const qsizetype before = changed.count();
        // The extra line break alters the file without adding a contact.
        writeBook(test::fixture(u"contacts/book/people.vcf"_s) + "\r\n");
        ASSERT_TRUE(test::runUntil([&] {
            return changed.count() > before;
        }));
        test::spin(20ms); // the same write's further notifications
    }

    // Members are destroyed in reverse order, so the engine goes before the watcher, the clock and
    // the network manager that it or its client points to.
    test::DevServer server;
    QNetworkAccessManager network;
    QTemporaryDir dir;
    VirtualClock clock;
    QString token;
    QString annId;
    QString acmeId;
    std::shared_ptr<APIClient> api;
    std::unique_ptr<VCardFolderWatcher> watcher;
    std::unique_ptr<ContactsSyncEngine> engine;
    QList<Kind> states;
};

TEST_F(ContactsSyncDevServerTest, UploadsTheBookAndFindsRegisteredUsersByTheirNumbers)
{
    // Called directly, so there is no debounce and the clock need not move.
    test::runTask(engine->sync());

    const QJsonArray sent = uploads();
    ASSERT_EQ(sent.size(), 1);
    const QJsonObject body = sent[0].toObject().value(u"body"_s).toObject();
    EXPECT_EQ(body.value(u"country"_s).toString(), u"US"_s);
    // A contact with two numbers gives two entries under the same name. Numbers go out as they are
    // spelled in the book, and an entry without a usable name is sent with an empty one.
    const QJsonArray expected{
        QJsonObject{{u"number"_s, u"+1 (415) 555-0142"_s}, {u"name"_s, u"Ann Lee"_s}},
        QJsonObject{{u"number"_s, u"+1 415 555 0100"_s}, {u"name"_s, u"Ann Lee"_s}},
        QJsonObject{{u"number"_s, u"+1 415 555 0177"_s}, {u"name"_s, QString()}},
        QJsonObject{{u"number"_s, u"(415) 555-0188"_s}, {u"name"_s, u"Acme Plumbing"_s}},
    };
    EXPECT_EQ(body.value(u"contacts"_s).toArray(), expected);

    // Asserted, not merely expected, because the lines below dereference results().
    ASSERT_EQ(engine->stateKind(), Kind::Synced) << engine->failureText().toStdString();
    // One friend and one suggested user. (415) 555-0188 finds Acme's +14155550188 although the
    // book leaves out the country code.
    EXPECT_EQ(engine->matchCount(), 2);
    ASSERT_EQ(engine->results()->friends().size(), 1);
    EXPECT_EQ(engine->results()->friends()[0].userId.description(), annId);
    // The name is the one in the address book, not "Ann" as she registered.
    EXPECT_EQ(engine->results()->friends()[0].contactName, u"Ann Lee"_s);
    ASSERT_EQ(engine->results()->suggestedUsers().size(), 1);
    EXPECT_EQ(engine->results()->suggestedUsers()[0].userId.description(), acmeId);
    EXPECT_EQ(engine->results()->rawContacts().size(), 2) << "the blank-named entry is uploaded but not listed";
    // The two unregistered numbers are suggestions, under their matching keys.
    EXPECT_TRUE(engine->results()->suggestionRanks().contains(u"4155550177"_s));
    EXPECT_TRUE(engine->results()->suggestionRanks().contains(u"4155550100"_s));

    test::runTask(engine->refreshPeople());
    EXPECT_EQ(engine->results()->people().size(), 2);
}

TEST_F(ContactsSyncDevServerTest, TwoSpellingsOfOneNumberGiveOneSuggestionRank)
{
    // Cal's 415.555.0177 is the number the book already holds as +1 415 555 0177, and both reduce
    // to the key 4155550177.
    writeBook(test::fixture(u"contacts/book/people.vcf"_s)
              + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cal\r\nTEL:415.555.0177\r\nEND:VCARD\r\n");
    // Someone else already has that number in their book.
    const QString carolToken = test::addMember(server, {u"Carol"_s, u"+14155550133"_s}).token;
    const QJsonObject carolBook{
        {u"country"_s, u"US"_s},
        {u"contacts"_s, QJsonArray{QJsonObject{{u"number"_s, u"4155550177"_s}, {u"name"_s, u"X"_s}}}}};
    // Carol's upload must be in place before the engine syncs, as the reply depends on what the
    // server knows by then. It carries her token, so it becomes her book and not Ada's.
    ASSERT_EQ(server.request("PUT", u"/v1/contacts"_s, QJsonDocument(carolBook).toJson(), carolToken.toUtf8()).status,
              200);

    test::runTask(engine->sync());
    ASSERT_EQ(engine->stateKind(), Kind::Synced) << engine->failureText().toStdString();
    EXPECT_EQ(engine->results()->suggestionRanks().value(u"4155550177"_s), (InviteSuggestionRank{0, 1}));
    // The keys ending in 0177 and 0100: the second spelling adds no entry of its own.
    EXPECT_EQ(engine->results()->suggestionRanks().size(), 2);
}

TEST_F(ContactsSyncDevServerTest, ServerErrorIsReportedInTheUsersWords)
{
    const QJsonObject fault{{u"scope"_s, u"http"_s},
                            {u"method"_s, u"PUT"_s},
                            {u"path"_s, u"/v1/contacts"_s},
                            {u"action"_s, u"status"_s},
                            {u"status"_s, 503}};
    // The fault has to be accepted before the sync starts, or the upload would go through
    // normally.
    ASSERT_EQ(
        server
            .request("POST", u"/_test/faults"_s, QJsonDocument(QJsonObject{{u"faults"_s, QJsonArray{fault}}}).toJson())
            .status,
        200);
    test::runTask(engine->sync());
    // Compares the whole state, so the wording and the status code in it are fixed too.
    EXPECT_EQ(engine->state(), ContactsSyncEngine::State::failed(u"Sync failed (HTTP 503)."_s));
}

TEST_F(ContactsSyncDevServerTest, AServerWithNoRoomForMoreContactsSaysSo)
{
    // With contact_bytes at 0 the upload is refused, and the user gets a specific sentence, not
    // the general one with an HTTP status.
    ASSERT_EQ(server.request("POST", u"/_test/config"_s, R"({"contact_bytes":0})").status, 200);
    test::runTask(engine->sync());
    EXPECT_EQ(
        engine->state(),
        ContactsSyncEngine::State::failed(u"The server has no room for more contacts right now. Try again later."_s));
}

TEST_F(ContactsSyncDevServerTest, FileTouchesInABurstGiveOneUploadHalfASecondAfterTheLast)
{
    // Must be attached before the first touch, since touchBook() waits on its count.
    QSignalSpy changed(watcher.get(), &AddressBookChangeSource::changed);
    engine->startObserving();
    // The touches fall at 0, 100, 200, 300 and 400 ms, and the loop ends at 500. The upload is due
    // at 900 ms, half a second after the last one, so each touch must restart the delay.
    for (int i = 0; i < 5; ++i) {
        touchBook(changed);
        clock.advance(100ms);
    }
    clock.advance(300ms); // 0.4 s after the last touch
    // Gives an upload sent too early the time to reach the server and show up in the count.
    test::spin(50ms);
    EXPECT_EQ(uploads().size(), 0);
    clock.advance(100ms);
    ASSERT_TRUE(test::runUntil([&] {
        return engine->stateKind() == Kind::Synced;
    })) << engine->failureText().toStdString();
    // Well past another debounce, so a second upload from the same burst would be seen.
    clock.advance(2s);
    test::spin(50ms);
    EXPECT_EQ(uploads().size(), 1);
}

TEST_F(ContactsSyncDevServerTest, ChangeDuringASyncGivesExactlyOneFollowUpPass)
{
    QSignalSpy changed(watcher.get(), &AddressBookChangeSource::changed);
    engine->startObserving();
    // The delay is in real time and holds the first upload open. It must outlast the touch and the
    // wait below, or the change would no longer fall inside a running sync.
    const QJsonObject delay{{u"scope"_s, u"http"_s},
                            {u"method"_s, u"PUT"_s},
                            {u"path"_s, u"/v1/contacts"_s},
                            {u"action"_s, u"delay"_s},
                            {u"delay_ms"_s, 1500}};
    ASSERT_EQ(
        server
            .request("POST", u"/_test/faults"_s, QJsonDocument(QJsonObject{{u"faults"_s, QJsonArray{delay}}}).toJson())
            .status,
        200);
    auto running = engine->sync();
    touchBook(changed);
    // Ends the debounce while the first pass is still waiting for its reply. The engine must note
    // that a follow-up is needed and not start a second pass beside the first.
    clock.advance(500ms);
    ASSERT_TRUE(test::runUntil([&] {
        return engine->needsChangeFollowUp();
    }));
    test::runTask(std::move(running));

    // Both passes are over when the one task returned by the first sync() ends, so the follow-up
    // runs within it, strictly after the first.
    EXPECT_EQ(states, (QList<Kind>{Kind::Syncing, Kind::Synced, Kind::Syncing, Kind::Synced}));
    EXPECT_EQ(uploads().size(), 2);
    EXPECT_FALSE(engine->syncInProgress());
}

} // namespace
} // namespace hv
