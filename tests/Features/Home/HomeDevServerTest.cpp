// The home against the devserver with the real REST and signaling clients, parties store and contacts engine:
// a signed-in user with two friends and an earlier hang sees them, and a hang a friend starts with the user
// shows up live without a manual refresh.

#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "CoreModels/AppConfig.h"
#include "FakeHomePorts.h"
#include "Features/Home/HomeAdapters.h"
#include "Features/Home/HomeController.h"
#include "Features/Parties/PartiesStore.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallScenes/RoutedCallPresentation.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Networking/Rest/APIClient.h"
#include "Networking/Signaling/SignalingClient.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/DevServerMembers.h"
#include "support/FakeAddressBook.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::home {
namespace {

using test::DevServer;
using test::runTask;
using test::runUntil;

// One signed-in user of the devserver with a REST client, signaling client and store of its own.
// The store is handed a plain pointer to the features object that belongs to the signaling client,
// so the store must go first; declaring it after signaling gives that order on destruction too.
// The stop source ends the store's detached bootstrap.
struct HomeMember
{
    QString name;
    QString token;
    UserID id;
    std::shared_ptr<APIClient> api;
    std::unique_ptr<SignalingClient> signaling;
    std::unique_ptr<PartiesStore> store;
    std::stop_source run;
};

class HomeDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here leaves the three members unfilled, and TearDown still runs afterwards, so
        // it has to cope with null stores and signaling clients.
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
        // Mia comes first because her id, filled in by this call, is what makes Ana and Bo her
        // friends. Ana and Bo are not friends of each other.
        makeMember(mia, u"Mia"_s, u"+14155550101"_s, {});
        makeMember(ana, u"Ana"_s, u"+14155550102"_s, {mia.id});
        makeMember(bo, u"Bo"_s, u"+14155550103"_s, {mia.id});
        // Mia's address book knows both, Bo under a name of her own.
        book->setContacts({{u"Ana"_s, {u"+1 415 555 0102"_s}}, {u"Bo Brown"_s, {u"+1 415 555 0103"_s}}});
    }
    void TearDown() override
    {
        // The home goes first, since it was given plain pointers to the adapters, and the parties
        // adapter was built on Mia's store, which is reset below.
        home.reset();
        for (HomeMember *m : {&mia, &ana, &bo}) {
            m->run.request_stop();
        }
        // The condition is never true, so this just runs the event loop for 50 ms, giving the
        // detached bootstraps a chance to see the stop request before their stores are destroyed.
        runUntil(
            [] {
                return false;
            },
            50ms);
        for (HomeMember *m : {&mia, &ana, &bo}) {
            m->store.reset();
            if (m->signaling) {
                runTask(m->signaling->stop());
            }
        }
    }

    // Registers the user on the devserver, connects its channels and builds a store on them. The
    // server must already be running, and each id in friendsWith must come from an earlier call.
    void makeMember(HomeMember &m, const QString &name, const QString &phone, const QList<UserID> &friendsWith)
    {
        QStringList friends;
        for (const UserID &id : friendsWith) {
            friends.append(id.description());
        }
        const test::Member member = test::addMember(server, {name, phone, friends});
        ASSERT_FALSE(member.token.isEmpty());
        m.name = name;
        m.token = member.token;
        m.id = member.id();
        test::DevServerChannels channels = test::connectChannels(server.baseUrl(), network);
        m.api = channels.api;
        m.signaling = std::move(channels.signaling);
        // Read after the client was moved out of channels, which is fine: moving the owning
        // pointer leaves the client and its child where they are.
        auto *features = channels.features; // a child of its client
        PartiesStore::Dependencies deps;
        deps.api = m.api;
        deps.signaling = features;
        deps.viewerID = m.id;
        const QString token = m.token;
        // Captures a copy of the token, so the callback does not depend on the member it came
        // from.
        deps.bearer = [token] {
            return std::optional(token);
        };
        deps.clock = clock;
        m.store = std::make_unique<PartiesStore>(std::move(deps));
        // Ana and Bo go online at once. Mia's bootstrap waits for showHome, so the hang Ana starts
        // and leaves before that has to reach Mia through her store's own start.
        if (&m != &mia) {
            detach(m.store->bootstrap(m.run.get_token()));
        }
    }

    //! Mia signs in: her store starts, and her home is shown.
    void showHome()
    {
        detach(mia.store->bootstrap(mia.run.get_token()));
        const QString token = mia.token;
        engine = std::make_shared<ContactsSyncEngine>(
            mia.api,
            book,
            [token] {
                return std::optional(token);
            },
            *clock,
            nullptr,
            QLocale(QLocale::English, QLocale::UnitedStates));
        // The adapters put the real store and engine behind the ports the controller takes. The
        // fixture owns them, because the controller gets only plain pointers.
        parties = std::make_unique<StoreParties>(mia.store.get());
        contacts = std::make_unique<EngineContacts>(engine);
        HomeController::Dependencies deps;
        deps.user = UserDTO{mia.id, mia.name, std::nullopt, u"full"_s, {}};
        deps.parties = parties.get();
        deps.contacts = contacts.get();
        deps.createRequests = &requests;
        deps.presentation = &routedPresentation;
        deps.account = account;
        deps.clock = clock;
        home = std::make_unique<HomeController>(std::move(deps));
        home->start();
    }

    // Reads the title of each row in model order; an empty model gives an empty list.
    static QStringList titles(const KeyedListModel *model)
    {
        QStringList out;
        for (int row = 0; row < model->rowCount(); ++row) {
            out.append(model->value(row, u"title"_s).toString());
        }
        return out;
    }

    DevServer server;
    QNetworkAccessManager network;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<test::FakeAddressBook> book = std::make_shared<test::FakeAddressBook>();
    HomeMember mia;
    HomeMember ana;
    HomeMember bo;
    std::shared_ptr<ContactsSyncEngine> engine;
    std::unique_ptr<StoreParties> parties;
    std::unique_ptr<EngineContacts> contacts;
    test::FakeCreateRequests requests;
    std::shared_ptr<test::FakeHomeAccount> account = std::make_shared<test::FakeHomeAccount>();
    WindowRouter router{clock};
    CallPresentationCoordinator presentation;
    RoutedCallPresentation routedPresentation{&presentation, &router};
    // Declared last so that it is destroyed first, before the adapters, fakes and presentation
    // objects it points to.
    std::unique_ptr<HomeController> home;
};

TEST_F(HomeDevServerTest, FriendsAndHangsShowAndAFriendsNewHangAppearsLiveWithoutARefresh)
{
    // An earlier hang: Ana started one with Mia and left it.
    ASSERT_TRUE(runUntil(
        [this] {
            // Ana's socket has to be live before she creates the hang.
            return ana.store->socket().isRealtime();
        },
        10s));
    runTask(ana.store->createParty(std::nullopt, {mia.id}));
    // The result of createParty is not looked at; a current party is the proof that it worked, and
    // the store's action error explains a failure.
    ASSERT_TRUE(ana.store->current()) << ana.store->actions().actionErrorText().toStdString();
    ASSERT_TRUE(runTask(ana.store->leave(false)));

    showHome();
    ASSERT_TRUE(runUntil(
        [this] {
            // Both are needed: the list can be loaded while the socket is not yet live, and the
            // other way round.
            return home->sidebar().realtime && home->overview().listState == HomeKinds::ListState::Loaded;
        },
        10s));
    ASSERT_TRUE(runUntil(
        [this] {
            return home->lists()->friendRows()->rowCount() == 2;
        },
        10s))
        << engine->failureText().toStdString();
    QStringList friends = titles(home->lists()->friendRows());
    // Sorted so that the check covers which friends are listed, not their order.
    friends.sort();
    // Bo signed up as "Bo", but Mia's address book calls him "Bo Brown", and that name wins in her
    // friends list.
    EXPECT_EQ(friends, (QStringList{u"Ana"_s, u"Bo Brown"_s}));
    ASSERT_TRUE(runUntil(
        [this] {
            return home->lists()->recentRows()->rowCount() == 1;
        },
        10s))
        << mia.store->parties().size() << " parties";
    // The hang was created without a name, so it is titled after its other member, Ana.
    EXPECT_EQ(titles(home->lists()->recentRows()), QStringList{u"Ana"_s});
    EXPECT_EQ(home->lists()->liveRows()->rowCount(), 0);
    EXPECT_EQ(home->sidebar().connectionText, u"Connected"_s);

    // Bo starts a hang with Mia; her home shows it live as soon as the channel tells her, with no refresh asked for.
    ASSERT_TRUE(runUntil(
        [this] {
            return bo.store->socket().isRealtime();
        },
        10s));
    runTask(bo.store->createParty(std::nullopt, {mia.id}));
    ASSERT_TRUE(bo.store->current()) << bo.store->actions().actionErrorText().toStdString();
    ASSERT_TRUE(runUntil(
        [this] {
            return home->lists()->liveRows()->rowCount() == 1;
        },
        10s));
    EXPECT_EQ(titles(home->lists()->liveRows()), QStringList{u"Bo"_s});
    // Mia is a member of the hang but has not joined it, so only Bo counts: two members, one
    // person in the room.
    EXPECT_EQ(home->lists()->liveCards()->value(0, u"subtitle"_s), u"1 person in the room"_s);
    EXPECT_FALSE(home->refresh()->isRunning());
}

} // namespace
} // namespace hv::home
