// The main window's content as the app builds it, offscreen against the devserver: a user signs in through the root
// view, picks a friend on the first-friends screen and lands on the home with the create-hang sheet prefilled; the
// New Hang command opens the sheet again, and starting with the friend creates the hang that the home then shows.

#include "Async/SystemClock.h"
#include "ContactsKit/ContactsSource.h"
#include "ContactsKit/ContactsSourceAuthorizer.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Call/CallTransportFactory.h"
#include "Features/CreateHang/CreatePartySheetModel.h"
#include "Features/Home/HomeController.h"
#include "Features/Onboarding/ContactsSourcePrompt.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Onboarding/PermissionGates.h"
#include "Features/Onboarding/RootRouter.h"
#include "Features/PartyList/FriendInvite/FriendInviteShareModel.h"
#include "Features/PartyList/Profile/ProfilePhotoStore.h"
#include "Features/PartyList/Profile/ProfileSheetModel.h"
#include "Features/PartySession/PartySessionModel.h"
#include "Hovella/AppCommands.h"
#include "Hovella/CallSurfaces/SessionSurface.h"
#include "Hovella/CallSurfaces/SessionSurfacePorts.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/MainWindowHome.h"
#include "Hovella/Composition/RootRouterPorts.h"
#include "Hovella/Desktop/QuitController.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Media/SyntheticCaptureSource.h"
#include "Networking/Rest/APIClient.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Session/PendingFriendInviteVault.h"
#include "Session/SessionController.h"
#include "support/DevServer.h"
#include "support/DevServerMembers.h"
#include "support/FakeAddressBook.h"
#include "support/InMemoryTokenVault.h"
#include "support/QuietNotificationCenter.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QQmlContext>
#include <QTemporaryDir>
#include <QtQml/qqml.h>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using Screen = onboarding::RootRouter::Screen;

QCoro::Task<bool> constant(bool value)
{
    co_return value;
}

class MemoryFriendInviteVault final : public PendingFriendInviteVault
{
public:
    std::optional<QString> loadToken() override { return m_token; }
    void saveToken(const QString &value) override { m_token = value; }
    void clearToken() override { m_token.reset(); }

private:
    std::optional<QString> m_token;
};

//! The objects main() makes for the main window, over the devserver, with the address book of the test.
class SignedInHomeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
        }
        ASSERT_TRUE(server.start({u"--fixed-code"_s, u"123456"_s}));
        // The address book was chosen at an earlier launch: the contacts gate is passed.
        ContactsSource::none().save(m_defaults);
        mediaUntouchedBefore = !gst_is_initialized() && qmlTypeId("QtMultimedia", 6, 0, "VideoOutput") < 0;
    }

    //! The home needs nothing of a call's media: GStreamer starts and Qt Multimedia's QML loads at the first use
    //! (a call, a camera preview, a video in the chat), not for the home's screens. Judged only when nothing that
    //! ran before in this process started them.
    void expectMediaUntouched()
    {
        if (!mediaUntouchedBefore) {
            return;
        }
        EXPECT_FALSE(gst_is_initialized()) << "the home started GStreamer";
        EXPECT_LT(qmlTypeId("QtMultimedia", 6, 0, "VideoOutput"), 0) << "the home's screens import Qt Multimedia";
    }
    void TearDown() override
    {
        ui.reset();
        quit.reset();
        home.reset();
        router.reset();
        calls.reset();
        services.reset();
        test::spin(200ms); // cancelled tasks end on later turns
    }

    UserID makeUser(const QString &name, const QString &phone, const QList<UserID> &friendsWith)
    {
        QStringList friends;
        for (const UserID &id : friendsWith) {
            friends.append(id.description());
        }
        return test::addMember(server, {name, phone, friends, false}).id();
    }

    //! Ada and her friend Bo, who is in her address book too; Bo's id.
    //! Ada and Bo use the app and Bo is in Ada's address book; they are friends unless `friends` is false.
    UserID adaWithFriendBo(bool friends = true)
    {
        const UserID bo = makeUser(u"Bo"_s, u"+15550100188"_s, {});
        makeUser(u"Ada"_s, u"+15550100177"_s, friends ? QList<UserID>{bo} : QList<UserID>{});
        book->setContacts({RawContact{u"Bo Brown"_s, {u"+1 (555) 010-0188"_s}}});
        contactsGate.refresh();
        permissions.refresh();
        return bo;
    }

    bool build(QSize size = {1180, 760})
    {
        AppServices::Environment environment;
        environment.network = &network;
        environment.clock = clock;
        environment.tokenVault = std::make_shared<test::InMemoryTokenVault>();
        environment.notifications = std::make_shared<test::QuietNotificationCenter>();
        environment.migrateLegacyDefaults = false;
        environment.info = std::nullopt;
        environment.home.contacts = [this](std::shared_ptr<APIClient> api, BearerProvider bearer) {
            return std::make_shared<ContactsSyncEngine>(std::move(api),
                                                        book,
                                                        std::move(bearer),
                                                        *clock,
                                                        nullptr,
                                                        QLocale(QLocale::English, QLocale::UnitedStates));
        };
        // Real call transports with a test picture and a tone, on loopback only, so a started hang has its call.
        CallTransportSettings call;
        call.makeCamera = [](const QString &label) {
            return std::make_shared<SyntheticCaptureSource>(label);
        };
        call.ice.localAddresses = {u"127.0.0.1"_s};
        call.audioSource = u"audiotestsrc is-live=true wave=sine freq=440 volume=0.3"_s;
        call.audioSink = u"fakesink"_s;
        environment.callTransports = makeCallTransportFactory(std::move(call));
        const AppConfig config(server.baseUrl(), QUrl(), QString(), QUrl());
        services = std::make_unique<AppServices>(config, nullptr, &permissions, &windows, std::move(environment));
        calls = std::make_unique<CallSurfaces>(services.get(), &windows, &leaseHosts, clock, QUrl());
        invite = std::make_unique<onboarding::FullAppInviteModel>(services->api(),
                                                                  std::make_shared<MemoryFriendInviteVault>());
        router = std::make_unique<onboarding::RootRouter>(services->session(),
                                                          &contactsGate,
                                                          &notificationsGate,
                                                          invite.get(),
                                                          m_defaults,
                                                          clock,
                                                          rootRouterPorts(services.get()));
        home = std::make_unique<MainWindowHome>(router.get(), services.get(), invite.get(), &photos, clock);
        commands = std::make_unique<AppCommands>(services.get(), AppCommands::CallPorts{});
        // Every quit is asked about, as in a hang; the loop is never ended.
        quit = std::make_unique<QuitController>(clock,
                                                QuitController::Hooks{[] {
                                                                          return true;
                                                                      },
                                                                      [](std::stop_token) -> QCoro::Task<void> {
                                                                          co_return;
                                                                      },
                                                                      [](int) {}});
        ui = std::make_unique<test::UiDriver>();
        ui->engine().rootContext()->setContextProperty(u"testRouter"_s, router.get());
        ui->engine().rootContext()->setContextProperty(u"testPrompt"_s, &prompt);
        ui->engine().rootContext()->setContextProperty(u"testHome"_s, home.get());
        ui->engine().rootContext()->setContextProperty(u"testCommands"_s, commands.get());
        ui->engine().rootContext()->setContextProperty(u"testCalls"_s, calls.get());
        ui->engine().rootContext()->setContextProperty(u"testQuit"_s, quit.get());
        // As Main.qml composes the window; the menu's New Hang command is its Ctrl+N.
        return ui->loadText(R"(
import QtQuick
import Hv.Onboarding
import Hv.AppViews
Item {
    RootView {
        anchors.fill: parent
        router: testRouter
        contactsPrompt: testPrompt
        homeComponent: Component { SignedInHome { host: testHome; calls: testCalls } }
    }
    Shortcut { sequence: "Ctrl+N"; onActivated: testCommands.newHang() }
    QuitConfirmationHost { anchors.fill: parent; quit: testQuit }
}
)",
                            size);
    }

    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR). A shot of the signed-in home shows it
    //! connected, as its user sees it a moment after it shows: the socket's greeting comes on its own time, and a
    //! shot taken before it would show the sidebar's "Reconnecting" or not by how the run's work happened to fall.
    void shoot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            return;
        }
        if (home && home->home()) {
            EXPECT_TRUE(test::runUntil([&] {
                return home->home() && home->home()->sidebar().realtime;
            })) << "the home never connected before the shot "
                << name.toStdString();
        }
        QDir().mkpath(dir);
        for (const bool dark : {false, true}) {
            ui->theme()->appearance()->setDesktopDark(dark);
            ui->grab().save(dir + u'/' + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
        }
        ui->theme()->appearance()->setDesktopDark(std::nullopt);
    }

    //! Signs in through the root view by phone and code (the devserver answers every number with 123456) and
    //! waits for the first-friends screen.
    //! Ada signs in by phone and code and reaches the first-friends picker with a person listed.
    bool signInToFirstFriends()
    {
        signIn(u"5550100177"_s);
        return !HasFatalFailure() && test::runUntil([&] {
            return ui->find(u"onboarding.firstFriends.match.0"_s) != nullptr;
        });
    }

    void signIn(const QString &nationalNumber)
    {
        ASSERT_TRUE(test::runUntil([&] {
            return router->screen() == Screen::SignIn;
        }));
        ui->click(ui->item(u"onboarding.continue"_s));
        QQuickItem *number = ui->item(u"onboarding.auth.phone.field"_s);
        ASSERT_TRUE(test::runUntil([&] {
            return number->hasActiveFocus();
        }));
        ui->typeText(nationalNumber);
        ui->keyClick(Qt::Key_Return);
        ASSERT_TRUE(test::runUntil([&] {
            return ui->find(u"onboarding.auth.code.field"_s) != nullptr;
        }));
        QQuickItem *code = ui->item(u"onboarding.auth.code.field"_s);
        ASSERT_TRUE(test::runUntil([&] {
            return code->hasActiveFocus();
        }));
        ui->typeText(u"123456"_s);
        ASSERT_TRUE(test::runUntil([&] {
            return router->screen() == Screen::FirstFriends;
        }));
    }

    //! Ada, a newcomer with no friends, signs in and reaches the first-friends screen.
    void signInAsAda()
    {
        ASSERT_TRUE(buildForAda());
        signIn(u"5550100177"_s);
    }

    //! Ada, a newcomer with no friends, and the window at `size` on its first screen.
    bool buildForAda(QSize size = {1180, 760})
    {
        makeUser(u"Ada"_s, u"+15550100177"_s, {});
        contactsGate.refresh();
        permissions.refresh();
        return build(size);
    }

    //! Ada signs in, skips the first friends and reaches the home.
    void signInAsAdaToTheHome()
    {
        signInAsAda();
        if (HasFatalFailure()) {
            return;
        }
        ui->click(ui->item(u"onboarding.firstFriends.skip"_s));
        ASSERT_TRUE(test::runUntil([&] {
            return visible(u"mac.home"_s);
        }));
    }

    //! Cy, nobody's friend yet, and the web link of a friend invite from Cy, as the back end hands it out.
    QString friendLinkFromCy()
    {
        const QJsonObject cy =
            server.request("POST", u"/_test/users"_s, R"({"display_name":"Cy","phone":"+15550100166"})")
                .json()
                .object();
        return server.request("POST", u"/v1/friend-invites"_s, {}, cy.value(u"token"_s).toString().toUtf8())
            .json()
            .object()
            .value(u"url"_s)
            .toString();
    }

    //! Opens an invite link as a launch with the link does; web links open on the devserver.
    void openInviteLink(const QString &link)
    {
        qputenv("HOVELLA_INVITE_LINK_BASE", server.baseUrl().toString().toUtf8());
        test::runTask(invite->openLink(link));
        qunsetenv("HOVELLA_INVITE_LINK_BASE");
    }

    //! Presses Tab until the control named `objectName` has the focus; false when Tab never reaches it.
    bool tabTo(const QString &objectName)
    {
        for (int i = 0; i < 40; ++i) {
            QQuickItem *focused = ui->focusedItem();
            if (focused && focused->objectName() == objectName)
                return true;
            ui->keyClick(Qt::Key_Tab);
        }
        return false;
    }

    //! Tabs to the control named `objectName` and presses Space on it, as a keyboard user does.
    void pressByKeyboard(const QString &objectName)
    {
        ASSERT_TRUE(test::runUntil([&] {
            return visible(objectName);
        })) << objectName.toStdString();
        ASSERT_TRUE(tabTo(objectName)) << "Tab never reaches " << objectName.toStdString();
        ui->keyClick(Qt::Key_Space);
    }

    //! Whether the control draws its keyboard focus outline.
    static bool showsFocusRing(QQuickItem *control)
    {
        const auto rings = control->findChildren<QQuickItem *>(u"focusRing"_s);
        return std::any_of(rings.begin(), rings.end(), [](QQuickItem *ring) {
            return ring->isVisible();
        });
    }

    bool visible(const QString &objectName) const
    {
        // As the user sees it: the call's screen is made, transparent, a little before it shows.
        QQuickItem *item = ui->find(objectName);
        return item && test::UiDriver::shown(item);
    }

    QJsonArray createRequests()
    {
        return server.request("GET", u"/_test/requests?method=POST&path=/v1/parties"_s)
            .json()
            .object()
            .value(u"requests"_s)
            .toArray();
    }

    MediaLeaseHosts leaseHosts; // outlives the screens, whose leases are released a turn after them
    test::DevServer server;
    QNetworkAccessManager network;
    QTemporaryDir m_dir;
    UserDefaults m_defaults = UserDefaults::atPath(m_dir.filePath(u"defaults.conf"_s));
    partylist::ProfilePhotoStore photos{m_dir.filePath(u"data"_s)};
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<test::FakeAddressBook> book = std::make_shared<test::FakeAddressBook>();
    WindowRouter windows{clock};
    onboarding::ContactsSourcePrompt prompt;
    onboarding::ContactsGateModel contactsGate{
        std::make_shared<ContactsSourceAuthorizer>(m_defaults, prompt.callback())};
    PermissionReadinessCoordinator permissions{[this] {
        return contactsGate.isFull();
    }};
    onboarding::NotificationsGateModel notificationsGate{m_defaults,
                                                         [] {
                                                             return constant(false);
                                                         },
                                                         [] {
                                                             return constant(true);
                                                         }};
    std::unique_ptr<AppServices> services;
    std::unique_ptr<CallSurfaces> calls;
    std::unique_ptr<onboarding::FullAppInviteModel> invite;
    std::unique_ptr<onboarding::RootRouter> router;
    std::unique_ptr<MainWindowHome> home;
    std::unique_ptr<AppCommands> commands;
    std::unique_ptr<QuitController> quit;
    std::unique_ptr<test::UiDriver> ui;
    //! Neither GStreamer nor Qt Multimedia's QML had been started in this process when the test began.
    bool mediaUntouchedBefore = false;
};

TEST_F(SignedInHomeTest, SignInPickAFriendAndStartAHangFromTheHome)
{
    const UserID bo = adaWithFriendBo();
    ASSERT_TRUE(contactsGate.isFull());
    ASSERT_TRUE(build());

    // Sign in by phone and code. First friends: Bo is picked, and the home opens the create-hang sheet with him.
    ASSERT_TRUE(signInToFirstFriends());
    EXPECT_TRUE(visible(u"root.backdrop"_s)) << "the onboarding screens stand on the window's backdrop";
    ui->click(ui->item(u"onboarding.firstFriends.match.0"_s));
    ui->click(ui->item(u"onboarding.firstFriends.continue"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::Home && home->home() != nullptr;
    }));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.home"_s);
    }));
    // The home paints its whole area: the backdrop under it would only be drawn again at every frame.
    EXPECT_FALSE(visible(u"root.backdrop"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"parties.createSheet"_s);
    }));
    expectMediaUntouched();
    ASSERT_NE(home->createSheet(), nullptr);
    EXPECT_EQ(home->createSheet()->picks()->picked(), QSet<UserID>{bo});
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"parties.member.0"_s);
    }));
    shoot(u"home-first-friends-sheet"_s);

    // Cancel closes it without a hang.
    ui->click(ui->item(u"parties.cancelCreate"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"parties.createSheet"_s);
    }));
    EXPECT_FALSE(home->home()->hangPicker()->isPresented());
    EXPECT_TRUE(createRequests().isEmpty());
    shoot(u"home-overview"_s);

    // The sidebar's New Hang opens an empty sheet; so does Ctrl+N, once that one is closed.
    ui->click(ui->item(u"mac.home.newHang"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"parties.createSheet"_s);
    }));
    EXPECT_TRUE(home->createSheet()->picks()->picked().isEmpty());
    ui->keyClick(Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"parties.createSheet"_s);
    }));
    EXPECT_EQ(home->createSheet(), nullptr);
    ui->keyClick(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"parties.createSheet"_s);
    }));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"parties.member.0"_s);
    }));
    EXPECT_TRUE(home->createSheet()->picks()->picked().isEmpty());

    // Pick Bo and start: the server gets the hang with him, the sheet closes and the home shows it live.
    ui->click(ui->item(u"parties.member.0"_s));
    EXPECT_EQ(home->createSheet()->picks()->picked(), QSet<UserID>{bo});
    ui->click(ui->item(u"parties.confirmCreate"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"parties.createSheet"_s);
    }));
    ASSERT_TRUE(test::runUntil([&] {
        return createRequests().size() == 1;
    }));
    const QJsonArray members =
        createRequests().first().toObject().value(u"body"_s).toObject().value(u"member_user_ids"_s).toArray();
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members.first().toString().toLower(), bo.description());
    ASSERT_TRUE(test::runUntil([&] {
        return home->home()->lists()->liveRows()->rowCount() == 1;
    }));
    // The sidebar lists the hang; a moment later the call covers the columns and hides them, so the row is
    // looked for, not required to be on screen.
    ASSERT_TRUE(test::runUntil([&] {
        return ui->find(u"mac.home.live.0"_s) != nullptr;
    }));

    // Being in the hang, the home lays the in-call screen over its columns, and the call connects there.
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.session"_s);
    }));
    QQuickItem *slot = ui->item(u"mac.home.call"_s);
    for (const auto &name : {u"party.surface"_s, u"party.popOut"_s, u"party.mute"_s, u"party.leave"_s}) {
        QQuickItem *item = ui->find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        EXPECT_TRUE(item->isVisible() && slot->isAncestorOf(item)) << name.toStdString();
    }
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"party.status"_s);
    })) << "the call never connected";
    // The call is the media's first use: GStreamer is started by then.
    EXPECT_TRUE(!mediaUntouchedBefore || gst_is_initialized());
    // The camera's picture fills the stage, with the test's renderer (Qt Quick's software one) too: the backdrop
    // under it is no longer drawn.
    EXPECT_TRUE(test::runUntil([&] {
        return !visible(u"party.backdrop"_s);
    }));
    shoot(u"home-live-hang"_s);

    EXPECT_TRUE(ui->missingSymbols().isEmpty()) << ui->missingSymbols().join(u", "_s).toStdString();
    EXPECT_TRUE(ui->warnings().isEmpty()) << ui->warnings().join(u"\n"_s).toStdString();
}

TEST_F(SignedInHomeTest, ANewAccountStartsItsFirstHangWithSomeoneFromItsAddressBook)
{
    // Bo is in Ada's address book, but no friend yet: a new account has none.
    const UserID bo = adaWithFriendBo(false);
    ASSERT_TRUE(build());
    // "People you may know" offers Bo; the sheet he is handed to names him and starts the hang with him.
    ASSERT_TRUE(signInToFirstFriends());
    ui->click(ui->item(u"onboarding.firstFriends.match.0"_s));
    ui->click(ui->item(u"onboarding.firstFriends.continue"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"parties.createSheet"_s) && visible(u"parties.member.0"_s);
    }));
    ASSERT_NE(home->createSheet(), nullptr);
    const auto crew = home->createSheet()->picks()->crewEntries();
    ASSERT_EQ(crew.size(), 1);
    EXPECT_EQ(crew.first().name, u"Bo Brown"_s);
    EXPECT_FALSE(visible(u"parties.noPeople"_s));
    shoot(u"home-first-hang-with-a-contact"_s);

    ui->click(ui->item(u"parties.confirmCreate"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return home->home()->lists()->liveRows()->rowCount() == 1;
    })) << "the server refused the hang with someone from the address book";
    const QJsonArray members =
        createRequests().first().toObject().value(u"body"_s).toObject().value(u"member_user_ids"_s).toArray();
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members.first().toString().toLower(), bo.description());
}

TEST_F(SignedInHomeTest, ProfilePhotoFriendInviteAndSignOutFromTheHome)
{
    signInAsAdaToTheHome();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_FALSE(visible(u"parties.createSheet"_s)); // no picks, no sheet
    EXPECT_FALSE(visible(u"profilePhoto.image"_s));

    // Edit Profile opens the profile sheet; a picked picture becomes the photo the toolbar shows.
    ui->click(ui->item(u"mac.home.account"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.account.editProfile"_s);
    }));
    ui->click(ui->item(u"mac.account.editProfile"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"profile.sheet"_s);
    }));
    ASSERT_NE(home->profileSheet(), nullptr);
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    const QString file = m_dir.filePath(u"me.png"_s);
    ASSERT_TRUE(picture.save(file));
    home->profileSheet()->pickPhoto(QUrl::fromLocalFile(file));
    ASSERT_TRUE(test::runUntil([&] {
        return home->profileSheet() && home->profileSheet()->hasPreview() && !home->profileSheet()->isSaving();
    }));
    EXPECT_TRUE(home->profileSheet()->photoError().isEmpty());
    shoot(u"home-profile-sheet"_s);
    ui->click(ui->item(u"profile.done"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"profile.sheet"_s);
    }));
    EXPECT_EQ(home->profileSheet(), nullptr);
    EXPECT_EQ(home->home()->sheets()->avatarVersion(), 1);
    ASSERT_TRUE(test::runUntil([&] { return visible(u"profilePhoto.image"_s); }));
    const QImage shown = ui->grab();
    EXPECT_TRUE(test::UiDriver::regionMatches(shown,
                                              ui->rectOf(ui->item(u"profilePhoto.image"_s)).adjusted(8, 8, -8, -8),
                                              QColor(200, 40, 40),
                                              30));

    // Invite a Friend fetches an invite and shows the share sheet with it; Done closes it.
    ui->click(ui->item(u"mac.home.inviteFriend"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"friends.invite.sheet"_s);
    }));
    ASSERT_NE(home->inviteShare(), nullptr);
    EXPECT_TRUE(home->inviteShare()->url().startsWith(u"http"_s)) << home->inviteShare()->url().toStdString();
    shoot(u"home-friend-invite"_s);
    ui->click(ui->item(u"friends.invite.done"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"friends.invite.sheet"_s);
    }));
    EXPECT_EQ(home->inviteShare(), nullptr);

    // Signing out drops the home with the graph and goes back to the welcome screen.
    ui->click(ui->item(u"mac.home.account"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.account.signOut"_s);
    }));
    ui->click(ui->item(u"mac.account.signOut"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::SignIn;
    }));
    EXPECT_EQ(home->home(), nullptr);
    ASSERT_TRUE(test::runUntil([&] {
        return ui->find(u"mac.home"_s) == nullptr;
    }));
    EXPECT_TRUE(visible(u"root.backdrop"_s)) << "the welcome screen stands on the backdrop again";

    EXPECT_TRUE(ui->missingSymbols().isEmpty()) << ui->missingSymbols().join(u", "_s).toStdString();
    EXPECT_TRUE(ui->warnings().isEmpty()) << ui->warnings().join(u"\n"_s).toStdString();
}

// A screen with nothing changing draws no frames and runs nothing, with the views' animations on as the app runs
// them: the welcome screen, the home signed in, a sheet on it, and the home after a hang has ended (what a call
// leaves behind must stop with it). Nothing may run even where it is hidden: a hardware render loop draws every
// frame while any animation of the window runs.
TEST_F(SignedInHomeTest, StillScreensDrawNoFrames)
{
    adaWithFriendBo();
    ASSERT_TRUE(build());
    ui->theme()->setAnimationsEnabled(true);
    const auto expectStill = [&](const char *screen) {
        EXPECT_TRUE(ui->settles()) << screen << " keeps drawing";
        const QStringList running = ui->runningObjects();
        EXPECT_TRUE(running.isEmpty()) << screen << " runs " << running.join(u", "_s).toStdString();
    };

    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::SignIn;
    }));
    expectStill("the welcome screen");

    signIn(u"5550100177"_s);
    if (HasFatalFailure()) {
        return;
    }
    ui->click(ui->item(u"onboarding.firstFriends.skip"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.home"_s);
    }));
    expectStill("the signed-in home");

    ui->click(ui->item(u"mac.home.account"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.account.editProfile"_s);
    }));
    ui->click(ui->item(u"mac.account.editProfile"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"profile.sheet"_s);
    }));
    expectStill("the profile sheet");
    ui->click(ui->item(u"profile.done"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"profile.sheet"_s);
    }));

    // A hang with Bo, connected, then left from the call's own Leave.
    ui->click(ui->item(u"mac.home.newHang"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"parties.member.0"_s);
    }));
    ui->click(ui->item(u"parties.member.0"_s));
    ui->click(ui->item(u"parties.confirmCreate"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.session"_s);
    }));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"party.status"_s);
    })) << "the call never connected";
    ui->click(ui->item(u"party.leave"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"party.session"_s);
    }));
    ASSERT_TRUE(visible(u"mac.home"_s));
    expectStill("the home after the hang ended");

    EXPECT_TRUE(ui->warnings().isEmpty()) << ui->warnings().join(u"\n"_s).toStdString();
}

// A newcomer with no address book accepts a friend's link (in the web form the back end hands out): the friend is
// at once in the home's sidebar and in New Hang, with no Refresh.
TEST_F(SignedInHomeTest, AFriendMadeByLinkShowsAtOnceWithoutAnAddressBook)
{
    const test::Member cy = test::addMember(server, {u"Cy"_s, u"+15550100166"_s});
    const QJsonObject link = server.request("POST", u"/v1/friend-invites"_s, {}, cy.token.toUtf8()).json().object();
    const QString webLink = link.value(u"url"_s).toString();
    ASSERT_TRUE(webLink.startsWith(u"http"_s)) << webLink.toStdString();
    signInAsAda();
    if (HasFatalFailure()) {
        return;
    }
    // Nobody to pick yet, and the page says so.
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"onboarding.firstFriends.nobody"_s);
    }));
    shoot(u"first-friends-nobody"_s);
    ui->click(ui->item(u"onboarding.firstFriends.skip"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.home"_s);
    }));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.home.hint"_s);
    })); // nobody yet
    EXPECT_EQ(home->home()->lists()->friendRows()->rowCount(), 0);

    // Web links open as invites on the configured base, here the devserver.
    qputenv("HOVELLA_INVITE_LINK_BASE", server.baseUrl().toString().toUtf8());
    test::runTask(invite->openLink(webLink));
    qunsetenv("HOVELLA_INVITE_LINK_BASE");
    ASSERT_NE(invite->phaseKind(), onboarding::FullAppInviteModel::PhaseKind::Failed)
        << invite->failureText().toStdString();
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"invite.friend.accept"_s);
    }));
    ui->click(ui->item(u"invite.friend.accept"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"invite.friend.confirmation"_s);
    }));
    EXPECT_EQ(ui->item(u"invite.friend.confirmation"_s)->property("text").toString(), u"You and Cy are now friends."_s);
    ui->click(ui->item(u"invite.friend.done"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"invite.sheet"_s);
    }));

    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.home.friend.0"_s);
    }));
    EXPECT_EQ(ui->item(u"mac.home.friend.0"_s)->property("text").toString(), u"Cy"_s);
    EXPECT_FALSE(visible(u"mac.home.hint"_s));
    shoot(u"home-friend-by-link"_s);
    ui->keyClick(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"parties.member.0"_s);
    }));
    EXPECT_TRUE(test::UiDriver::accessibleName(ui->item(u"parties.member.0"_s)).contains(u"Cy"_s))
        << test::UiDriver::accessibleName(ui->item(u"parties.member.0"_s)).toStdString();
    EXPECT_EQ(ui->find(u"parties.member.1"_s), nullptr);
    shoot(u"home-friend-by-link-new-hang"_s);
    // Only the people request after the accept listed Cy: no upload was needed.
    EXPECT_EQ(server.request("GET", u"/_test/requests?method=GET&path=/v1/contacts"_s)
                  .json()
                  .object()
                  .value(u"requests"_s)
                  .toArray()
                  .size(),
              1);

    EXPECT_TRUE(ui->missingSymbols().isEmpty()) << ui->missingSymbols().join(u", "_s).toStdString();
    EXPECT_TRUE(ui->warnings().isEmpty()) << ui->warnings().join(u"\n"_s).toStdString();
}

// Ada's own link, accepted by Bo on his device: the server's push brings Bo to Ada's home, with no Refresh.
TEST_F(SignedInHomeTest, AFriendWhoAcceptsYourLinkElsewhereShowsAtOnce)
{
    signInAsAdaToTheHome();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(test::runUntil([&] {
        return home->home()->sidebar().realtime;
    }));
    ASSERT_EQ(home->home()->lists()->friendRows()->rowCount(), 0);
    const std::optional<QString> ada = services->session()->bearerToken();
    ASSERT_TRUE(ada);
    const QString token =
        server.request("POST", u"/v1/friend-invites"_s, {}, ada->toUtf8()).json().object().value(u"token"_s).toString();
    const test::Member bo = test::addMember(server, {u"Bo"_s, u"+15550100188"_s});
    ASSERT_EQ(server.request("POST", u"/v1/friend-invites/"_s + token + u"/accept"_s, {}, bo.token.toUtf8()).status,
              200);

    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.home.friend.0"_s);
    }));
    EXPECT_EQ(ui->item(u"mac.home.friend.0"_s)->property("text").toString(), u"Bo"_s);
    EXPECT_FALSE(home->home()->refresh()->isRunning());
    EXPECT_TRUE(ui->warnings().isEmpty()) << ui->warnings().join(u"\n"_s).toStdString();
}

// A newcomer who uses only the keyboard: signs in, chooses no address book, accepts a friend's link, starts a hang
// with that friend from New Hang and leaves it. Every sheet takes the focus when it opens, keeps Tab inside, closes
// with Escape and gives the focus back; the friend shows without Refresh; the call screen's Tab order visits only
// what is on screen.
TEST_F(SignedInHomeTest, AKeyboardAloneBefriendsByLinkStartsAndLeavesAHang)
{
    const QString webLink = friendLinkFromCy();
    makeUser(u"Ada"_s, u"+15550100177"_s, {});
    m_defaults.remove(u"hovella.contacts.source"_s); // asked at this launch
    contactsGate.refresh();
    permissions.refresh();
    ASSERT_TRUE(build());
    ui->focus(ui->item(u"root.view"_s));

    // Sign in by phone and code.
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::SignIn;
    }));
    pressByKeyboard(u"onboarding.continue"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return ui->item(u"onboarding.auth.phone.field"_s)->hasActiveFocus();
    }));
    ui->typeText(u"5550100177"_s);
    ui->keyClick(Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *code = ui->find(u"onboarding.auth.code.field"_s);
        return code && code->hasActiveFocus();
    }));
    ui->typeText(u"123456"_s);

    // No address book, and nobody to pick yet.
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::ContactsGate;
    }));
    pressByKeyboard(u"gate.contacts.allow"_s);
    // A text-only button shows where Tab went, as every other control does.
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"gate.contacts.source.none"_s);
    }));
    ASSERT_TRUE(tabTo(u"gate.contacts.source.none"_s));
    EXPECT_TRUE(showsFocusRing(ui->item(u"gate.contacts.source.none"_s)));
    ui->keyClick(Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"onboarding.firstFriends.nobody"_s);
    }));
    pressByKeyboard(u"onboarding.firstFriends.skip"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.home"_s);
    }));

    // Cy's link opens its sheet, which takes the focus on its own button: Space adds the friend, Space again
    // closes the confirmation.
    openInviteLink(webLink);
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"invite.friend.accept"_s);
    }));
    ASSERT_TRUE(test::runUntil([&] {
        return ui->item(u"invite.friend.accept"_s)->hasActiveFocus();
    }));
    QQuickItem *inviteSheet = ui->popupItem(u"invite.sheet"_s);
    ASSERT_NE(inviteSheet, nullptr);
    EXPECT_EQ(test::UiDriver::accessibleRole(inviteSheet), QAccessible::Dialog);
    EXPECT_EQ(test::UiDriver::accessibleName(inviteSheet), u"Friend invite"_s);
    for (QQuickItem *stop : ui->tabCycle()) {
        EXPECT_TRUE(inviteSheet->isAncestorOf(stop))
            << "Tab leaves the invite for " << stop->objectName().toStdString();
    }
    ASSERT_TRUE(tabTo(u"invite.friend.accept"_s));
    ui->keyClick(Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([&] {
        return ui->item(u"invite.friend.done"_s)->hasActiveFocus();
    }));
    ui->keyClick(Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([&] {
        return !inviteSheet->isVisible();
    }));

    // Cy is listed at once; New Hang's sheet takes the focus, keeps Tab inside, and Escape gives it back.
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.home.friend.0"_s);
    }));
    EXPECT_EQ(ui->item(u"mac.home.friend.0"_s)->property("text").toString(), u"Cy"_s);
    pressByKeyboard(u"mac.home.newHang"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"parties.member.0"_s);
    }));
    QQuickItem *createSheet = ui->popupItem(u"mac.home.createHangSheet"_s);
    ASSERT_NE(createSheet, nullptr);
    EXPECT_EQ(test::UiDriver::accessibleRole(createSheet), QAccessible::Dialog);
    EXPECT_EQ(test::UiDriver::accessibleName(createSheet), u"Start a hang"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return ui->focusedItem() && createSheet->isAncestorOf(ui->focusedItem());
    }));
    QStringList stops;
    for (QQuickItem *stop : ui->tabCycle()) {
        EXPECT_TRUE(createSheet->isAncestorOf(stop)) << "Tab leaves New Hang for " << stop->objectName().toStdString();
        stops << stop->objectName();
    }
    for (const QString &name :
         {u"parties.cancelCreate"_s, u"parties.member.0"_s, u"parties.copyLink"_s, u"parties.confirmCreate"_s}) {
        EXPECT_TRUE(stops.contains(name)) << "Tab never reaches " << name.toStdString();
    }
    ui->keyClick(Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"parties.createSheet"_s);
    }));
    EXPECT_EQ(ui->focusedItem(), ui->item(u"mac.home.newHang"_s));

    // Again, picking Cy and starting the hang by keyboard.
    ui->keyClick(Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"parties.member.0"_s);
    }));
    pressByKeyboard(u"parties.member.0"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return home->createSheet() && home->createSheet()->picks()->picked().size() == 1;
    }));
    pressByKeyboard(u"parties.confirmCreate"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.session"_s);
    }));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"parties.createSheet"_s);
    }));

    // In the call, Tab visits only what is on screen: nothing of the columns under the call.
    QQuickItem *columns = ui->item(u"mac.home.columns"_s);
    ui->focus(ui->item(u"mac.home.refresh"_s));
    const QList<QQuickItem *> callStops = ui->tabCycle();
    QStringList callNames;
    for (QQuickItem *stop : callStops) {
        callNames << stop->objectName();
        EXPECT_TRUE(test::UiDriver::shown(stop)) << stop->objectName().toStdString() << " is hidden";
        EXPECT_FALSE(columns->isAncestorOf(stop)) << stop->objectName().toStdString() << " is under the call";
    }
    EXPECT_TRUE(callNames.contains(u"party.leave"_s)) << callNames.join(u", "_s).toStdString();
    shoot(u"keyboard-call"_s);

    // The in-call invite sheet takes the focus too and closes with Escape.
    pressByKeyboard(u"party.invite"_s);
    QQuickItem *inviteDialog = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        inviteDialog = ui->popupItem(u"party.invite.dialog"_s);
        return inviteDialog && inviteDialog->isVisible() && ui->focusedItem()
               && inviteDialog->isAncestorOf(ui->focusedItem());
    }));
    EXPECT_EQ(test::UiDriver::accessibleRole(inviteDialog), QAccessible::Dialog);
    EXPECT_EQ(test::UiDriver::accessibleName(inviteDialog), u"Invite people"_s);
    shoot(u"keyboard-call-invite"_s);
    ui->keyClick(Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] {
        return !inviteDialog->isVisible();
    }));
    EXPECT_EQ(ui->focusedItem(), ui->item(u"party.invite"_s));

    // Quitting in the hang asks first; cancelling, by Escape or by its Cancel button, gives the focus back.
    for (const bool byEscape : {true, false}) {
        quit->requestQuit();
        QQuickItem *confirmation = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            confirmation = ui->popupItem(u"app.quitConfirmation"_s);
            QQuickItem *focused = ui->focusedItem();
            return confirmation && confirmation->isVisible() && focused
                   && focused->objectName() == u"app.quitConfirmation.cancel"_s;
        }));
        EXPECT_EQ(test::UiDriver::accessibleRole(confirmation), QAccessible::Dialog);
        EXPECT_EQ(test::UiDriver::accessibleName(confirmation), quit->confirmationTitle());
        if (byEscape) {
            ui->keyClick(Qt::Key_Escape);
        } else {
            ui->keyClick(Qt::Key_Space);
        }
        ASSERT_TRUE(test::runUntil([&] {
            return ui->findObject(u"app.quitConfirmation"_s) == nullptr;
        })) << (byEscape ? "Escape" : "Cancel");
        EXPECT_FALSE(quit->isConfirming());
        EXPECT_EQ(ui->focusedItem(), ui->item(u"party.invite"_s)) << (byEscape ? "Escape" : "Cancel");
    }

    pressByKeyboard(u"party.leave"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"party.session"_s);
    }));
    ASSERT_TRUE(visible(u"mac.home"_s));

    EXPECT_TRUE(ui->warnings().isEmpty()) << ui->warnings().join(u"\n"_s).toStdString();
}

// Every sheet of the home at the smallest window the app allows (900 × 560, less a menu bar of about 30), in both
// schemes: each lies inside the home, clear of the window's top edge where the menu bar is.
TEST_F(SignedInHomeTest, EverySheetFitsTheSmallestWindow)
{
    const QString webLink = friendLinkFromCy();
    ASSERT_TRUE(buildForAda({900, 530}));
    signIn(u"5550100177"_s);
    if (HasFatalFailure()) {
        return;
    }
    ui->click(ui->item(u"onboarding.firstFriends.skip"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mac.home"_s);
    }));
    const QRectF window(QPointF(0, 0), ui->window()->size());
    const auto expectInside = [&](const QString &name) {
        QQuickItem *sheet = ui->popupItem(name);
        ASSERT_NE(sheet, nullptr) << name.toStdString();
        ASSERT_TRUE(test::runUntil([&] {
            return sheet->isVisible() && sheet->opacity() == 1;
        })) << name.toStdString();
        const QRectF at = sheet->mapRectToScene(QRectF(0, 0, sheet->width(), sheet->height()));
        EXPECT_TRUE(window.adjusted(8, 8, -8, -8).contains(at))
            << name.toStdString() << " lies at " << at.x() << "," << at.y() << " " << at.width() << "×" << at.height();
    };

    // Each sheet: opened, inside the window, shot, and closed with Escape.
    const auto sheet =
        [&](const std::function<void()> &open, const QString &content, const QString &name, const QString &shot) {
            open();
            ASSERT_TRUE(test::runUntil([&] {
                return visible(content);
            })) << content.toStdString();
            expectInside(name);
            shoot(shot);
            ui->keyClick(Qt::Key_Escape);
            ASSERT_TRUE(test::runUntil([&] {
                return !visible(content);
            })) << content.toStdString();
        };
    sheet(
        [&] {
            ui->keyClick(Qt::Key_N, Qt::ControlModifier);
        },
        u"parties.createSheet"_s,
        u"mac.home.createHangSheet"_s,
        u"smallest-new-hang"_s);
    sheet(
        [&] {
            ui->click(ui->item(u"mac.home.inviteFriend"_s));
        },
        u"friends.invite.sheet"_s,
        u"mac.home.friendInviteSheet"_s,
        u"smallest-add-a-friend"_s);
    sheet(
        [&] {
            ui->click(ui->item(u"mac.home.account"_s));
            ASSERT_TRUE(test::runUntil([&] {
                return visible(u"mac.account.editProfile"_s);
            }));
            shoot(u"smallest-account"_s);
            ui->click(ui->item(u"mac.account.editProfile"_s));
        },
        u"profile.sheet"_s,
        u"mac.home.profileSheet"_s,
        u"smallest-profile"_s);
    sheet(
        [&] {
            openInviteLink(webLink);
        },
        u"invite.friend.accept"_s,
        u"invite.sheet"_s,
        u"smallest-friend-invite"_s);
    // A link cut short: titled as the friend invite it was meant to be, with nothing to try again.
    sheet(
        [&] {
            openInviteLink(webLink.left(webLink.lastIndexOf(u'/') + 4));
            ASSERT_TRUE(test::runUntil([&] {
                return visible(u"invite.full.error"_s);
            }));
            // The warning icon sits just before its text, the two centred in the sheet.
            const auto rect = [&](const QString &name) {
                QQuickItem *item = ui->item(name);
                return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            };
            QQuickItem *sheetItem = ui->popupItem(u"invite.sheet"_s);
            const QRectF whole = sheetItem->mapRectToScene(QRectF(0, 0, sheetItem->width(), sheetItem->height()));
            const double middle =
                (rect(u"invite.full.error.symbol"_s).left() + rect(u"invite.full.error.text"_s).right()) / 2;
            EXPECT_NEAR(middle, whole.center().x(), 2);
            const double gap = rect(u"invite.full.error.text"_s).left() - rect(u"invite.full.error.symbol"_s).right();
            EXPECT_GE(gap, 0);
            EXPECT_LE(gap, 12);
        },
        u"invite.full.error"_s,
        u"invite.sheet"_s,
        u"smallest-wrong-link"_s);

    EXPECT_TRUE(ui->warnings().isEmpty()) << ui->warnings().join(u"\n"_s).toStdString();
}

// What a screen reader meets on each screen of the main window, in both schemes: every control it can reach has a
// name, on the home, in each of its sheets and popovers, in the call, its chat, its game picker and invite sheet, and
// in the quit confirmation.
TEST_F(SignedInHomeTest, EveryControlOfTheMainWindowHasANameInBothSchemes)
{
    const QString webLink = friendLinkFromCy();
    ASSERT_TRUE(buildForAda({900, 530}));
    const auto expectNamed = [&](const QString &screen) {
        for (const bool dark : {false, true}) {
            ui->theme()->appearance()->setDesktopDark(dark);
            const QStringList unnamed = ui->unnamedControls();
            EXPECT_TRUE(unnamed.isEmpty())
                << screen.toStdString() << (dark ? " (dark): " : " (light): ") << unnamed.join(u"; "_s).toStdString();
        }
        ui->theme()->appearance()->setDesktopDark(std::nullopt);
    };
    const auto waitShown = [&](const QString &name) {
        return test::runUntil([&] {
            return visible(name);
        });
    };
    expectNamed(u"welcome"_s);
    signIn(u"5550100177"_s);
    if (HasFatalFailure()) {
        return;
    }
    expectNamed(u"first friends"_s);
    ui->click(ui->item(u"onboarding.firstFriends.skip"_s));
    ASSERT_TRUE(waitShown(u"mac.home"_s));
    expectNamed(u"home"_s);

    const std::pair<std::function<void()>, QString> sheets[] = {
        {[&] {
             ui->keyClick(Qt::Key_N, Qt::ControlModifier);
         },
         u"parties.createSheet"_s},
        {[&] {
             ui->click(ui->item(u"mac.home.inviteFriend"_s));
         },
         u"friends.invite.sheet"_s},
        {[&] {
             ui->click(ui->item(u"mac.home.account"_s));
         },
         u"mac.account.editProfile"_s},
        {[&] {
             ui->click(ui->item(u"mac.home.account"_s));
             ASSERT_TRUE(waitShown(u"mac.account.editProfile"_s));
             ui->click(ui->item(u"mac.account.editProfile"_s));
         },
         u"profile.sheet"_s},
        {[&] {
             openInviteLink(webLink);
         },
         u"invite.friend.accept"_s},
        {[&] {
             openInviteLink(u"hovella://invite/f/ab"_s);
         },
         u"invite.full.error"_s},
    };
    // Opens a sheet, walks it, and closes it with Escape.
    const auto walkSheet = [&](const std::function<void()> &open, const QString &content) {
        open();
        ASSERT_TRUE(waitShown(content)) << content.toStdString();
        expectNamed(content);
        ui->keyClick(Qt::Key_Escape);
        ASSERT_TRUE(test::runUntil([&] {
            return !visible(content);
        })) << content.toStdString();
    };
    for (const auto &[open, content] : sheets) {
        walkSheet(open, content);
    }
    QQuickItem *account = ui->popupItem(u"mac.account.popover"_s);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(test::UiDriver::accessibleName(account), u"Account"_s);

    // A hang of one's own: the call, its invite sheet, its chat and its game picker.
    ui->keyClick(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitShown(u"parties.confirmCreate"_s));
    ui->click(ui->item(u"parties.confirmCreate"_s));
    ASSERT_TRUE(waitShown(u"party.session"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"parties.createSheet"_s);
    }));
    expectNamed(u"call"_s);
    // Alone in a hang of one's own with none of one's contacts on the app, the call offers its invite sheet by
    // itself a moment after it opens, and a press outside the sheet closes it: a click of the walk's that met the
    // offer would close the sheet instead of opening one. The walk goes on once the offer has been made.
    auto *session = qobject_cast<partysession::PartySessionModel *>(
        ui->item(u"party.session"_s)->property("session").value<QObject *>());
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(test::runUntil([&] {
        return session->invite()->didAutoPresent() && visible(u"party.invite.sheet"_s);
    }));
    ui->keyClick(Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"party.invite.sheet"_s);
    }));
    const std::pair<QString, QString> callSheets[] = {
        {u"party.invite"_s, u"party.invite.sheet"_s},
        {u"party.chat"_s, u"party.chat.input"_s},
    };
    for (const auto &[button, content] : callSheets) {
        ASSERT_TRUE(waitShown(button)) << button.toStdString();
        walkSheet(
            [&] {
                ui->click(ui->item(button));
            },
            content);
    }
    if (QQuickItem *more = ui->find(u"party.more"_s); more && test::UiDriver::shown(more)) {
        ui->click(more);
    }
    if (waitShown(u"party.game.imposter"_s)) {
        ui->click(ui->item(u"party.game.imposter"_s));
        test::spin();
        expectNamed(u"game picker"_s);
        ui->keyClick(Qt::Key_Escape);
    }

    // The quit confirmation over the call.
    quit->requestQuit();
    ASSERT_TRUE(waitShown(u"app.quitConfirmation.cancel"_s));
    expectNamed(u"quit confirmation"_s);
    ui->click(ui->item(u"app.quitConfirmation.cancel"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return ui->findObject(u"app.quitConfirmation"_s) == nullptr;
    }));
    ui->click(ui->item(u"party.leave"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"party.session"_s);
    }));
}

} // namespace
} // namespace hv
