// The create-hang sheet on its main road against the devserver, with the real REST and signaling clients, the
// real parties store and the real contacts engine: a user with two friends opens New Hang, picks both and starts.

#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "CoreModels/AppConfig.h"
#include "DesignSystem/PlatformActions.h"
#include "Features/CreateHang/CreatePartySheetModel.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/Parties/PartiesStoreTestPeer.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Networking/Rest/APIClient.h"
#include "Networking/Signaling/SignalingClient.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/DevServerMembers.h"
#include "support/FakeAddressBook.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::createhang {
namespace {

using test::DevServer;
using test::runTask;
using test::runUntil;

// The fixture runs one signed-in client, Ann's, while Ben and Cat exist only as accounts on the
// server. SetUp builds from the server outwards to the store and the contacts engine, openNewHang
// adds the sheet, and TearDown takes them down in the reverse direction. The sheet holds plain
// pointers to the store and the contacts engine, so it must go before either of them.
class CreateHangDevServerTest : public ::testing::Test
{
protected:
    // A failed ASSERT or a skip here leaves the later members null. The test body is then not run,
    // but TearDown still is, so it has to cope with a half-built fixture.
    void SetUp() override
    {
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
        // Links on a base of their own, so a link the client built itself could not pass for the server's.
        ASSERT_EQ(
            server.request("POST", u"/_test/config"_s, R"({"invite_link_base":"https://links.example.test/h"})").status,
            200);
        me = makeUser(u"Ann"_s, u"+14155550140"_s, &token);
        ben = makeUser(u"Ben"_s, u"+14155550141"_s);
        cat = makeUser(u"Cat"_s, u"+14155550142"_s);
        // Ann's own id goes into the same list as the two friends. The check on the contacts
        // engine further down relies on this call: it expects exactly two friends after the sync.
        const QByteArray friends =
            QJsonDocument(
                QJsonObject{{u"user_ids"_s, QJsonArray{me.description(), ben.description(), cat.description()}}})
                .toJson(QJsonDocument::Compact);
        ASSERT_EQ(server.request("POST", u"/_test/friends"_s, friends).status, 200);

        test::DevServerChannels channels = test::connectChannels(server.baseUrl(), network);
        api = channels.api;
        signaling = std::move(channels.signaling);
        // The store gets this plain pointer, so the signaling client must outlive the store.
        auto *features = channels.features; // a child of its client
        // The token is copied into the two bearer callbacks, so neither of them reads the
        // fixture's field later.
        const QString bearer = token;
        PartiesStore::Dependencies deps;
        deps.api = api;
        deps.signaling = features;
        deps.viewerID = me;
        deps.bearer = [bearer] {
            return std::optional(bearer);
        };
        deps.clock = clock;
        store = std::make_unique<PartiesStore>(std::move(deps));
        // Nobody awaits the bootstrap. It runs on beside the test, and its only handle is the stop
        // token, which TearDown triggers.
        detach(store->bootstrap(run.get_token()));
        // The friends are found the way the app finds them: by their numbers in the address book.
        auto book = std::make_shared<test::FakeAddressBook>();
        // Ben's number is written the national way, without +1, so matching it to +14155550141
        // needs the United States locale handed to the engine below. Cat's number carries its
        // country code but has spaces in it.
        book->setContacts({{u"Ben Ito"_s, {u"(415) 555-0141"_s}}, {u"Cat"_s, {u"+1 415 555 0142"_s}}});
        contacts = std::make_unique<ContactsSyncEngine>(
            api,
            book,
            [bearer] {
                return std::optional(bearer);
            },
            *clock,
            nullptr,
            QLocale(QLocale::English, QLocale::UnitedStates));
        runTask(contacts->sync());
        // Both matches are required here because the tests address the friends by row and expect
        // two rows.
        ASSERT_EQ(contacts->results()->friends().size(), 2);
        // Being connected is not enough: a resync still running could change the store's parties
        // under a test. The wait ends only when the channel is realtime and no resync is left.
        ASSERT_TRUE(runUntil(
            [this] {
                return store->socket().isRealtime() && !peerOf(*store).isResyncRunning();
            },
            10s));
    }
    // The order matters: first the sheet that points at the store, then a stop for the bootstrap,
    // then the store, and last the signaling client whose features the store was given.
    void TearDown() override
    {
        sheet.reset();
        run.request_stop();
        // The condition is never true, so this just turns the event loop for 50 ms and lets the
        // stopped bootstrap unwind while the store still exists.
        runUntil(
            [] {
                return false;
            },
            50ms);
        store.reset();
        // The client is null when SetUp skipped or failed before the channels were made.
        if (signaling) {
            runTask(signaling->stop());
        }
    }

    // The token is handed out only on request. Ann's is needed for her client, while Ben and Cat
    // never sign in here.
    UserID makeUser(const QString &name, const QString &phone, QString *tokenOut = nullptr)
    {
        const test::Member member = test::addMember(server, {name, phone});
        if (tokenOut) {
            *tokenOut = member.token;
        }
        return member.id();
    }

    //! New Hang from outside the home: a request with nobody picked, taken once by the presenter.
    CreatePartySheetModel &openNewHang()
    {
        CreatePartyRequestBuffer request{QUuid::createUuid(), {}};
        // A request with no picks must still give a value, an empty set, which is different from
        // having no request to take.
        const auto picks = request.consume(*request.id);
        EXPECT_TRUE(picks.has_value());
        CreatePartySheetModel::Inputs inputs;
        inputs.store = store.get();
        inputs.contacts = contacts.get();
        inputs.initialPicks = picks.value_or(QSet<UserID>());
        sheet = std::make_unique<CreatePartySheetModel>(std::move(inputs));
        // The sheet is also the context object, so the connection ends with it. Counting the
        // signals, instead of setting a flag, lets a test notice a second dismissal.
        QObject::connect(sheet.get(), &CreatePartySheetModel::dismissRequested, sheet.get(), [this] {
            ++dismissals;
        });
        // No view is loaded in these tests, so the helper does the seeding itself.
        sheet->picks()->seedPicks();
        return *sheet;
    }
    // Rows are toggled, not set, so this picks everyone only on a sheet with nothing picked yet. A
    // row already on would be switched off.
    void pickEveryone(CreatePartySheetModel &model)
    {
        for (int i = 0; i < model.picks()->people()->count(); ++i) {
            model.picks()->toggleRow(i);
        }
    }
    // Reads the devserver's own record of POST requests to the parties path, so a test can check
    // what was really sent and how often.
    QJsonArray createRequests()
    {
        return server.request("GET", u"/_test/requests?method=POST&path=/v1/parties"_s)
            .json()
            .object()
            .value(u"requests"_s)
            .toArray();
    }
    // Gives an empty object when the server has no party. A loop over its rings then runs zero
    // times, so callers must also compare the collected ids.
    QJsonObject serverParty()
    {
        const auto parties = server.request("GET", u"/_test/state"_s).json().object().value(u"parties"_s).toArray();
        return parties.isEmpty() ? QJsonObject() : parties.first().toObject();
    }

    // Members are destroyed from the last to the first, so the server and the network manager
    // outlast the clients, the store and the sheet built on them.
    DevServer server;
    QNetworkAccessManager network;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    QString token;
    UserID me, ben, cat;
    std::shared_ptr<APIClient> api;
    std::unique_ptr<SignalingClient> signaling;
    std::unique_ptr<PartiesStore> store;
    std::unique_ptr<ContactsSyncEngine> contacts;
    std::unique_ptr<CreatePartySheetModel> sheet;
    std::stop_source run;
    int dismissals = 0;
};

TEST_F(CreateHangDevServerTest, PickingBothFriendsStartsAHangThatRingsThem)
{
    auto &model = openNewHang();
    ASSERT_EQ(model.picks()->people()->count(), 2);
    pickEveryone(model);
    model.start();
    // No event loop has run since the start, so this shows that the sheet closes at once and does
    // not wait for the server's answer.
    EXPECT_EQ(dismissals, 1);

    // Both conditions are needed, as the party being current does not by itself say that the start
    // action has finished.
    ASSERT_TRUE(runUntil(
        [this] {
            return store->hasCurrentParty() && !store->actions().isStartingSession();
        },
        10s))
        << store->actions().actionErrorText().toStdString();
    EXPECT_FALSE(store->actions().actionError());

    const QJsonArray creates = createRequests();
    ASSERT_EQ(creates.size(), 1);
    QSet<QString> members;
    for (const auto &id :
         creates.first().toObject().value(u"body"_s).toObject().value(u"member_user_ids"_s).toArray()) {
        // Ids are lowered before comparing, so the letter case used in the JSON does not matter.
        members.insert(id.toString().toLower());
    }
    // Only the two friends are named in the request; the creator's own id is not among the
    // members.
    EXPECT_EQ(members, (QSet<QString>{ben.description(), cat.description()}));

    QSet<QString> rung;
    for (const auto &ring : serverParty().value(u"rings"_s).toArray()) {
        EXPECT_EQ(ring.toObject().value(u"state"_s).toString(), u"ringing"_s);
        rung.insert(ring.toObject().value(u"user_id"_s).toString().toLower());
    }
    // Comparing the whole set also catches an empty rings list, which the loop above would pass
    // without a single check.
    EXPECT_EQ(rung, (QSet<QString>{ben.description(), cat.description()}));

    // The presenters lay the call surface over the home while the store has a current party with the viewer in it.
    const auto &session = store->current()->liveSession;
    ASSERT_TRUE(session);
    EXPECT_TRUE(
        std::any_of(session->participants.begin(), session->participants.end(), [this](const ParticipantDTO &p) {
            return p.userID == me;
        }));
}

TEST_F(CreateHangDevServerTest, StartAndCopyPutsExactlyTheServersInviteURLOnTheClipboard)
{
    design::PlatformActions::copyToPasteboard(u"before"_s);
    auto &model = openNewHang();
    // One friend is enough here, as this test is about the link and not about who is rung.
    model.picks()->toggleRow(0);
    model.startAndCopyLink();
    ASSERT_TRUE(runUntil(
        [this] {
            return dismissals == 1;
        },
        10s))
        << store->actions().actionErrorText().toStdString();

    const auto invites = server.request("GET", u"/_test/state"_s).json().object().value(u"party_invites"_s).toArray();
    ASSERT_EQ(invites.size(), 1);
    const QString tokenText = invites.first().toObject().value(u"token"_s).toString();
    // The expected text is the base configured in SetUp, then /i/, then the token read from the
    // server's state, so neither half comes from the client.
    EXPECT_EQ(design::PlatformActions::pasteboardString(), u"https://links.example.test/h/i/"_s + tokenText);
    EXPECT_FALSE(model.isCopyingLink());
}

TEST_F(CreateHangDevServerTest, AStoreErrorKeepsTheSheetOpenWithItsMessage)
{
    // The fault makes the server answer the create call with a 403, so the flow fails before there
    // is a party to invite to.
    ASSERT_EQ(server
                  .request("POST",
                           u"/_test/faults"_s,
                           R"({"faults":[{"scope":"http","path":"/v1/parties","method":"POST","action":"status",)"
                           R"("status":403,"code":"not_a_friend","message":"not a friend"}]})")
                  .status,
              200);
    // A known text is put on the clipboard first, so the last check can tell that the failed flow
    // left it alone.
    design::PlatformActions::copyToPasteboard(u"before"_s);
    auto &model = openNewHang();
    pickEveryone(model);
    model.startAndCopyLink();
    ASSERT_TRUE(runUntil(
        [&model] {
            return !model.isCopyingLink();
        },
        10s));
    EXPECT_EQ(dismissals, 0);
    EXPECT_FALSE(model.actionError().isEmpty());
    // The sheet shows the store's sentence for the failure and does not word one of its own.
    EXPECT_EQ(model.actionError(), store->actions().actionErrorText());
    EXPECT_FALSE(model.isBusy());
    EXPECT_FALSE(store->hasCurrentParty());
    EXPECT_EQ(design::PlatformActions::pasteboardString(), u"before"_s);
}

} // namespace
} // namespace hv::createhang
