/*
 * Runs the real RootView offscreen and uses it as a person would, with clicks and typing, over a
 * router whose surroundings the harness supplies. One test goes from sign-in to sign-out against
 * the development server and checks what the server recorded; the others use scripted fakes for
 * screens such an account does not pass, for a failing keyring and for the version gate. Focus,
 * animation and replies arrive through the event loop, so steps wait for a condition before they
 * act on it. Screenshots are written on the way only if a directory is set.
 */
#include "Async/VirtualClock.h"
#include "ContactsKit/ContactsSourceAuthorizer.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "FakeAppVersionChecker.h"
#include "FakeHomeStack.h"
#include "Features/Onboarding/AppVersionGateModel.h"
#include "Features/Onboarding/ContactsSourcePrompt.h"
#include "Features/Onboarding/PermissionGates.h"
#include "Features/Onboarding/RootRouter.h"
#include "Features/Onboarding/UserDefaultsAppVersionPolicyCache.h"
#include "Networking/Rest/APIClient.h"
#include "Session/KeychainTokenVault.h"
#include "Session/PendingFriendInviteVault.h"
#include "Session/SessionController.h"
#include "support/DevServer.h"
#include "support/DevServerMembers.h"
#include "support/FakeAddressBook.h"
#include "support/FakeContactsSyncAPI.h"
#include "support/FakeIdentityAPI.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryTokenVault.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QQmlContext>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

using Screen = RootRouter::Screen;

// Wraps a fixed answer in the task type that the notifications gate's callables return.
QCoro::Task<bool> constant(bool value)
{
    co_return value;
}

// Keeps the friend invite's token in memory only, so the link can outlast the sign-in without
// touching a real keyring.
class MemoryFriendInviteVault final : public PendingFriendInviteVault
{
public:
    std::optional<QString> loadToken() override { return token; }
    void saveToken(const QString &value) override { token = value; }
    void clearToken() override { token.reset(); }
    std::optional<QString> token;
};

//! The main window's content offscreen, over a session and gates the test provides.
class RootViewHarness
{
public:
    // By default no prompt is outstanding, there is no invite model and tokens stay in memory;
    // each test replaces just what it is about. The flag becomes the gate's constant answer, so it
    // does not change after a press on "allow".
    explicit RootViewHarness(std::shared_ptr<IdentityAPI> api,
                             bool alertsUndecided = false,
                             FullAppInviteModel *invite = nullptr,
                             std::shared_ptr<TokenVault> vault = std::make_shared<test::InMemoryTokenVault>())
        : m_defaults(UserDefaults::atPath(m_dir.filePath(u"defaults.conf"_s)))
        , session(std::move(api), std::move(vault), {})
        , contactsGate(std::make_shared<ContactsSourceAuthorizer>(m_defaults, prompt.callback()))
        , notificationsGate(
              m_defaults,
              [alertsUndecided] {
                  return constant(alertsUndecided);
              },
              [] {
                  return constant(true);
              })
    {
        RootRouter::Ports ports;
        ports.start = [this] { return session.restore(); };
        // Reads the member when it is called, so a test can assign contacts after constructing the
        // harness, as long as it does so before the picker asks for it.
        stack.contactsOf = [this] { return contacts; };
        // Every account gets the same stack. The harness owns it, and its requests can be read
        // after a sign-out too.
        ports.ensureSignedInGraph = [this](const UserDTO &) -> HomeStack * { return &stack; };
        router = std::make_unique<RootRouter>(&session, &contactsGate, &notificationsGate, invite, m_defaults,
                                              clock, std::move(ports));
        // The loaded text names both objects, so they must be in the context before load(). The
        // context does not take ownership of them.
        ui.engine().rootContext()->setContextProperty(u"testRouter"_s, router.get());
        ui.engine().rootContext()->setContextProperty(u"testPrompt"_s, &prompt);
    }
    bool load()
    {
        return ui.loadText(R"(
import QtQuick
import Hv.Onboarding
RootView { router: testRouter; contactsPrompt: testPrompt }
)",
                           {720, 620});
    }
    // Hands back whether the screen came up in time, so callers can stop with an assertion that
    // points at their own line.
    bool reach(Screen screen)
    {
        return test::runUntil([&] { return router->screen() == screen; });
    }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR), the background checked.
    //! With a modal sheet up the window behind it is dimmed: `dimmed` skips the background check.
    void shoot(const QString &name, bool dimmed = false)
    {
        for (const bool dark : {false, true}) {
            // Overrides the desktop's setting for this pass. The background is read from the theme
            // afterwards, so the expected colour follows the appearance just set.
            ui.theme()->appearance()->setDesktopDark(dark);
            const QImage image = ui.grab();
            // Compares a small square near the top left corner, where only the window's background
            // shows, with a tolerance of 3. A window that ignored the switch would fail in one of
            // the two passes.
            EXPECT_TRUE(dimmed || test::UiDriver::regionMatches(image, {4, 4, 8, 8}, ui.theme()->windowBackground(), 3))
                << name.toStdString() << (dark ? " dark" : " light");
            // Without the variable nothing is written and only the check remains. Otherwise the
            // name "root-name" gives root-name-light.png and root-name-dark.png.
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u'/' + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        // The loop ends on dark, so the override is dropped to keep the rest of the test from
        // running in that appearance.
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }
    // Belongs at the end of a test, so that the missing symbols and warnings from all the screens
    // visited have been gathered.
    void expectClean()
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }

private:
    // These two come first because members are initialized in the order of declaration: the
    // defaults need the directory, and the contacts gate further down needs the defaults.
    QTemporaryDir m_dir;
    UserDefaults m_defaults;

public:
    SessionController session;
    // Stands still until a test advances it, so countdowns can be checked to the second.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // Must come before contactsGate, whose authorizer takes this prompt's callback during
    // construction.
    ContactsSourcePrompt prompt;
    ContactsGateModel contactsGate;
    NotificationsGateModel notificationsGate;
    std::unique_ptr<RootRouter> router;
    std::shared_ptr<ContactsSyncEngine> contacts;
    test::FakeHomeStack stack;
    // A reference into the stack, so it has to be declared after it.
    std::vector<QSet<UserID>> &createRequests = stack.createRequests;
    // Declared last so that the QML engine goes first on destruction, while the router and prompt
    // its bindings read are still alive.
    test::UiDriver ui;
};

//! The code is taken for `id`, an account with neither name nor phone yet.
void verifyAsUserWithoutPhone(RootViewHarness &root, test::FakeIdentityAPI &api, const UserID &id)
{
    // Queued before the call that takes it. With neither name nor phone the account lands on the
    // phone step.
    api.verifyScript.push(
        SessionDTO{u"tok"_s,
                   instantFromUnixSeconds(1800000000),
                   UserDTO{id, QString(), std::nullopt, u"user"_s, instantFromUnixSeconds(1700000000)}});
    test::runTask(root.session.verifyPhoneSignIn(u"5550100001"_s, u"US"_s, u"123456"_s));
}

// A new user from the welcome screen to the signed-in window and back out, against the development back end.
TEST(RootViewTest, NewUserSignsInThroughEveryScreenAndSignsOut)
{
    // The server is a separate binary; where it has not been built the test is skipped and not
    // reported as failed.
    if (!test::DevServer::available())
        GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
    test::DevServer server;
    ASSERT_TRUE(server.start());
    QNetworkAccessManager network;
    auto api = std::make_shared<APIClient>(server.baseUrl(), &network);
    // Cy sent a friend link, which is opened before anyone signs in.
    const test::Member cy = test::addMember(server, {u"Cy"_s, u"+15550100166"_s});
    // Declared before the harness, whose router keeps a pointer to it, so it also outlives that
    // router.
    FullAppInviteModel invite(api, std::make_shared<MemoryFriendInviteVault>());
    // Created with Cy's token, which makes Cy the sender whose name the preview shows later.
    const FriendInviteDTO link = test::runTask(invite.createFriendInvite(cy.token));
    RootViewHarness root(api, false, &invite);
    test::UiDriver &ui = root.ui;
    // Ada's address book knows Cy's number.
    auto book = std::make_shared<test::FakeAddressBook>();
    // Written the way address books often hold numbers. It is the same number as Cy's
    // +15550100166, so the match depends on the formatting being ignored.
    book->setContacts({RawContact{u"Cy"_s, {u"+1 (555) 010-0166"_s}}});
    // The token is looked up on each call because nobody is signed in yet; a value taken now would
    // be empty.
    root.contacts = std::make_shared<ContactsSyncEngine>(
        api, book, [&root] { return root.session.bearerToken(); }, *root.clock);
    ASSERT_TRUE(root.load());
    ASSERT_TRUE(root.reach(Screen::SignIn));
    test::runTask(invite.openLink(u"hovella://invite/f/"_s + link.token));
    ASSERT_TRUE(invite.isPresented());
    EXPECT_FALSE(root.router->invite()->isPresented()); // it waits for a ready account

    ui.click(ui.item(u"onboarding.continue"_s));
    QQuickItem *number = ui.item(u"onboarding.auth.phone.field"_s);
    // Typed keys go to the item with focus, so typing any earlier could lose the first digits.
    ASSERT_TRUE(test::runUntil([&] { return number->hasActiveFocus(); }));
    ui.typeText(u"5550100177"_s);
    ui.keyClick(Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return ui.find(u"onboarding.auth.code.field"_s) != nullptr; }));
    // No message is really delivered, so the code is fetched from the server's test route for the
    // number just entered.
    const auto issued = server.request("GET", u"/_test/sign-in-codes?number=5550100177&country=US"_s).json().object();
    const QString right = issued.value("latest"_L1).toObject().value("code"_L1).toString();
    // Six digits fill the boxes exactly. The wrong code typed below is 000000, or 111111 in the
    // rare case that the issued code is 000000 itself.
    ASSERT_EQ(right.size(), 6);
    QQuickItem *code = ui.item(u"onboarding.auth.code.field"_s);
    ASSERT_TRUE(test::runUntil([&] { return code->hasActiveFocus(); }));
    // The countdown runs on the virtual clock and starts at 20 seconds: after 2 of them the label
    // must say 18.
    root.clock->advance(2s);
    EXPECT_EQ(ui.item(u"onboarding.auth.code.resend"_s)->property("text").toString(), u"Resend in 18s"_s);

    // A wrong code first: the sign-in's own words, the boxes emptied, the field still focused for the next try.
    ui.typeText(right == "000000"_L1 ? u"111111"_s : u"000000"_s);
    // No key follows the digits: the sixth one submits the code by itself, for the wrong code here
    // and for the right one below.
    QQuickItem *error = ui.item(u"onboarding.error"_s);
    ASSERT_TRUE(test::runUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->property("text").toString(), u"That code didn't work. Try again."_s);
    ASSERT_TRUE(test::runUntil([&] { return code->property("text").toString().isEmpty(); }));
    // The boxes only display the field's text, so the first one is checked as well: an emptied
    // field with old digits still on show would confuse the user.
    EXPECT_EQ(ui.item(u"onboarding.auth.code.box0"_s)->findChild<QQuickItem *>()->property("text").toString(), QString());
    ASSERT_TRUE(test::runUntil([&] { return code->hasActiveFocus(); }));
    ui.typeText(right);

    // The devserver's new accounts have the number and no name yet.
    ASSERT_TRUE(root.reach(Screen::NameStep));
    QQuickItem *name = ui.item(u"onboarding.name.field"_s);
    ASSERT_TRUE(test::runUntil([&] { return name->hasActiveFocus(); }));
    EXPECT_TRUE(ui.item(u"onboarding.name.placeholder"_s)->isVisible()) << "the hint stays while the field is focused";
    // The button is off for a blank name, but Return still reaches the step, which is why the step
    // needs a refusal of its own.
    EXPECT_FALSE(ui.item(u"onboarding.name.continue"_s)->isEnabled());
    // Return on a blank name sends nothing and says why; typing takes the sentence away.
    QQuickItem *nameError = ui.item(u"onboarding.name"_s)->findChild<QQuickItem *>(u"onboarding.error"_s);
    // Searched for inside the name step because the sign-in screens use the same object name for
    // their error line.
    ASSERT_NE(nameError, nullptr);
    ui.keyClick(Qt::Key_Return);
    EXPECT_TRUE(nameError->isVisible());
    EXPECT_EQ(nameError->property("text").toString(), u"Enter your name to continue."_s);
    root.shoot(u"root-name-blank"_s);
    ui.typeText(u"  Ada  "_s);
    EXPECT_FALSE(nameError->isVisible());
    EXPECT_FALSE(ui.item(u"onboarding.name.placeholder"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"onboarding.name.continue"_s)->isEnabled());
    root.shoot(u"root-name"_s);
    ui.click(ui.item(u"onboarding.name.continue"_s));

    ASSERT_TRUE(root.reach(Screen::ContactsGate));
    // The session holds the trimmed name, although blanks were typed on both sides of it.
    EXPECT_EQ(root.session.currentUser()->displayName, u"Ada"_s);

    // Ready: the kept friend invite shows over the gate, and "Add friend" makes Ada and Cy friends.
    ASSERT_TRUE(test::runUntil([&] { return ui.find(u"invite.friend.preview"_s) != nullptr
                                            && ui.find(u"invite.friend.preview"_s)->isVisible(); }));
    EXPECT_EQ(ui.item(u"invite.friend.preview"_s)->property("text").toString(), u"Cy wants to add you"_s);
    // The invite is a modal sheet that dims the window, so the background check is left out for
    // this picture.
    root.shoot(u"root-invite-friend"_s, true);
    ui.click(ui.item(u"invite.friend.accept"_s));
    // The model reaches its accepted phase first and the view follows, so the two are waited for
    // one after the other. A timeout prints the model's failure text.
    ASSERT_TRUE(test::runUntil([&] { return invite.phaseKind() == FullAppInviteModel::PhaseKind::FriendAccepted; }))
        << invite.failureText().toStdString();
    ASSERT_TRUE(test::runUntil([&] { return ui.find(u"invite.friend.confirmation"_s)->isVisible(); }));
    EXPECT_EQ(ui.item(u"invite.friend.confirmation"_s)->property("text").toString(), u"You and Cy are now friends."_s);
    root.shoot(u"root-invite-friend-accepted"_s, true);
    ui.click(ui.item(u"invite.friend.done"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !root.router->invite()->isPresented();
    }));
    // Asks the server and not the window: the friendship has to exist there, whatever the
    // confirmation says.
    const QJsonArray users = server.request("GET", u"/_test/state"_s).json().object().value("users"_L1).toArray();
    QStringList adaFriends;
    for (const auto &entry : users) {
        const QJsonObject o = entry.toObject();
        // The state lists all users, Cy among them, so Ada's entry is picked out by her id.
        if (o.value("user"_L1).toObject().value("id"_L1).toString() == root.session.currentUser()->id.description()) {
            for (const auto &f : o.value("friends"_L1).toArray())
                adaFriends.append(f.toString());
        }
    }
    EXPECT_EQ(adaFriends, QStringList{cy.id().description()});

    EXPECT_EQ(root.router->focusedField(), OnboardingInputField::None);
    // The settings button is for blocked access; at this point nothing has been decided yet.
    EXPECT_EQ(ui.find(u"gate.contacts.openSettings"_s), nullptr);
    root.shoot(u"root-contacts-gate"_s);
    ui.click(ui.item(u"gate.contacts.allow"_s));
    // Allowing does not pass the gate by itself: it first opens the question which contacts source
    // to use.
    ASSERT_TRUE(test::runUntil([&] { return root.prompt.isAsking(); }));
    EXPECT_TRUE(ui.item(u"gate.contacts.source"_s)->isVisible());
    root.shoot(u"root-contacts-source"_s);
    // Declining a source is an answer too, and it lets the user through to the next screen.
    ui.click(ui.item(u"gate.contacts.source.none"_s));

    ASSERT_TRUE(root.reach(Screen::FirstFriends));
    // The picker uploads the address book and lists Cy, a friend by now.
    ASSERT_TRUE(test::runUntil([&] {
        return ui.find(u"onboarding.firstFriends.match.0"_s) != nullptr;
    })) << root.router->screens()->firstFriends()->failureText().toStdString()
        << " " << int(root.router->screens()->firstFriends()->content()) << " "
        << root.router->screens()->firstFriends()->rowCount();
    // The address book has a single contact, so a second row would mean a duplicate or a stranger.
    EXPECT_EQ(ui.find(u"onboarding.firstFriends.match.1"_s), nullptr);
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"onboarding.firstFriends.match.0"_s)), u"Cy"_s);
    const QJsonArray uploads =
        server.request("GET", u"/_test/requests?method=PUT&path=/v1/contacts"_s).json().object().value("requests"_L1).toArray();
    // Exactly one upload: opening the picker must not send the address book twice.
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads.at(0).toObject().value("status"_L1).toInt(), 200);
    root.shoot(u"root-first-friends"_s);
    ui.click(ui.item(u"onboarding.firstFriends.skip"_s));
    ASSERT_TRUE(root.reach(Screen::Home));
    EXPECT_EQ(ui.item(u"root.signedIn.name"_s)->property("text").toString(), u"Ada"_s);
    root.shoot(u"root-signed-in"_s);

    // Lists path and status in the order of arrival, so the comparison covers the sequence too:
    // one start, the wrong code with 401, then the right one with 200. A code submitted twice
    // would show up as an extra entry.
    QStringList signIn;
    for (const auto &entry :
         server.request("GET", u"/_test/requests?method=POST&path=/v1/auth/phone/*"_s).json().object().value("requests"_L1).toArray()) {
        const QJsonObject o = entry.toObject();
        signIn.append(o.value("path"_L1).toString() + u' ' + QString::number(o.value("status"_L1).toInt()));
    }
    EXPECT_EQ(signIn, (QStringList{u"/v1/auth/phone/start 200"_s, u"/v1/auth/phone/verify 401"_s, u"/v1/auth/phone/verify 200"_s}));
    const QJsonArray requests =
        server.request("GET", u"/_test/requests?method=PUT&path=/v1/me"_s).json().object().value("requests"_L1).toArray();
    ASSERT_FALSE(requests.isEmpty());
    // The last request counts, as it decides the stored name. The body must already carry the
    // trimmed text.
    EXPECT_EQ(requests.last().toObject().value("body"_L1).toObject().value("display_name"_L1).toString(), u"Ada"_s);

    ui.click(ui.item(u"root.signedIn.signOut"_s));
    ASSERT_TRUE(root.reach(Screen::SignIn));
    // The flow starts over at the welcome page and not at the code page where the previous sign-in
    // ended.
    ASSERT_TRUE(test::runUntil([&] { return ui.find(u"onboarding.welcome"_s) != nullptr; }));
    root.expectClean();
}

// The screens a devserver account does not pass through: the phone step, the blocked contacts gate and the
// notifications gate.
TEST(RootViewTest, PhoneStepAndGatesOverScriptedAccounts)
{
    auto api = std::make_shared<test::FakeIdentityAPI>();
    // With alerts undecided the notifications gate stands between the picker and the home.
    RootViewHarness root(api, /*alertsUndecided=*/true);
    test::UiDriver &ui = root.ui;
    auto contactsAPI = std::make_shared<test::FakeContactsSyncAPI>();
    auto book = std::make_shared<test::FakeAddressBook>();
    book->setContacts({RawContact{u"Cy"_s, {u"5550100002"_s}}});
    // Number and id both end in n, so n = 4 gives +15550100004 and an id ending in 4. Only a
    // single digit keeps the id at its proper length.
    const auto match = [](int n, const QString &contactName, const QString &displayName) {
        return ContactMatchDTO{u"+1555010000%1"_s.arg(n), contactName,
                               UserID(QUuid(u"00000000-0000-4000-8000-00000000000%1"_s.arg(n))), displayName, 0};
    };
    // Three friends and two suggestions, some without a contact name and one in lower case, so the
    // rows differ in what there is to display.
    contactsAPI->defaultReply.friends = {match(1, u"Mum"_s, u"Ada King"_s), match(2, QString(), u"Cy Young"_s),
                                         match(3, u"dee"_s, u"Dee"_s)};
    contactsAPI->defaultReply.suggestedUsers = {match(4, QString(), u"Eli Moss"_s), match(5, u"Fay"_s, u"Fay Lin"_s)};
    root.contacts = std::make_shared<ContactsSyncEngine>(
        contactsAPI, book, [] { return std::optional<QString>(u"tok"_s); }, *root.clock);
    ASSERT_TRUE(root.load());
    ASSERT_TRUE(root.reach(Screen::SignIn));
    const UserID id(QUuid(u"00000000-0000-4000-8000-0000000000c1"_s));
    verifyAsUserWithoutPhone(root, *api, id);

    ASSERT_TRUE(root.reach(Screen::PhoneStep));
    QQuickItem *field = ui.item(u"onboarding.phone.field"_s);
    ASSERT_TRUE(test::runUntil([&] { return field->hasActiveFocus(); }));
    ui.typeText(u"+1 (555) 010-0199"_s);
    // The field shows the filtered text: eleven digits were typed, 15550100199, and the limit of
    // ten cuts the last one.
    EXPECT_EQ(field->property("text").toString(), u"1555010019"_s);
    api->setPhoneScript.fail(APIFailure::status(400, u"bad"_s));
    ui.keyClick(Qt::Key_Return);
    // The error line is filled by the time the session is idle again, so it can be read right
    // after this wait.
    ASSERT_TRUE(test::runUntil([&] { return !root.session.busy(); }));
    QQuickItem *error = ui.item(u"onboarding.error"_s);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->property("text").toString(), u"That doesn't look like a valid number."_s);
    root.shoot(u"root-phone-error"_s);

    // A folder of vCards chosen at the gate passes it; "Not now" passes the notifications gate for good.
    api->setPhoneScript.push(UserDTO{id, u"Bo"_s, u"+15550100199"_s, u"user"_s, instantFromUnixSeconds(1700000000)});
    // The queued reply already carries the name "Bo", so the router skips the name step and goes
    // straight to the contacts gate.
    ui.click(ui.item(u"onboarding.phone.continue"_s));
    ASSERT_TRUE(root.reach(Screen::ContactsGate));
    ui.click(ui.item(u"gate.contacts.allow"_s));
    ASSERT_TRUE(test::runUntil([&] { return root.prompt.isAsking(); }));
    // "Choose Another Folder…" asks the desktop's chooser; with no portal on the bus the app's own folder picker opens
    // (every module its implementation imports is there) in the home folder, and closing it leaves the question open.
    auto *chooser = ui.item(u"gate.contacts"_s)->findChild<QObject *>(u"gate.contacts.source.folderDialog"_s);
    ASSERT_NE(chooser, nullptr);
    ui.click(ui.item(u"gate.contacts.source.chooseFolder"_s));
    // A dialog whose implementation does not load says so at once, as a warning.
    QObject *folderDialog = nullptr;
    // Ends on either outcome: the dialog is visible, or a warning explains why it will not be. A
    // broken dialog thus fails at once with its message and not after a timeout.
    ASSERT_TRUE(test::runUntil([&] {
        // Read anew on each pass, because the dialog may not exist yet when the button has just
        // been clicked.
        folderDialog = chooser->property("fallbackDialog").value<QObject *>();
        return (folderDialog && folderDialog->property("visible").toBool()) || !ui.warnings().isEmpty();
    }));
    ASSERT_NE(folderDialog, nullptr) << ui.warnings().join(u"\n"_s).toStdString();
    ASSERT_TRUE(folderDialog->property("visible").toBool()) << ui.warnings().join(u"\n"_s).toStdString();
    EXPECT_EQ(folderDialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
    root.shoot(u"root-contacts-folder-picker"_s, /*dimmed=*/true);
    // Called by name, since the dialog's type comes from QML; this is the same as the user
    // cancelling.
    QMetaObject::invokeMethod(folderDialog, "reject");
    ASSERT_TRUE(test::runUntil([&] {
        return !folderDialog->property("visible").toBool();
    }));
    EXPECT_TRUE(root.prompt.isAsking());
    // Accepts the folder the prompt already offers, which answers the open question and passes the
    // gate.
    ui.click(ui.item(u"gate.contacts.source.useFolder"_s));
    ASSERT_TRUE(root.reach(Screen::FirstFriends));
    // Rows count from zero, so this waits until at least four people are listed, as many as the
    // clicks below need.
    ASSERT_TRUE(test::runUntil([&] { return ui.find(u"onboarding.firstFriends.match.3"_s) != nullptr; }));
    EXPECT_FALSE(ui.item(u"onboarding.firstFriends.continue"_s)->property("text").toString().isEmpty());
    // Two rows that are not neighbours, so a selection spilling over to the next row would show in
    // the badge check.
    ui.click(ui.item(u"onboarding.firstFriends.match.0"_s));
    ui.click(ui.item(u"onboarding.firstFriends.match.3"_s));
    EXPECT_EQ(ui.item(u"onboarding.firstFriends.continue"_s)->property("text").toString(),
              u"Review hang with 2 people"_s);
    // The picked rows' badges show the checkmark, the others the plus.
    for (const auto &[row, picked] : {std::pair{0, true}, std::pair{1, false}, std::pair{3, true}}) {
        EXPECT_EQ(ui.item(u"onboarding.firstFriends.badge.checked.%1"_s.arg(row))->isVisible(), picked) << row;
        EXPECT_EQ(ui.item(u"onboarding.firstFriends.badge.unchecked.%1"_s.arg(row))->isVisible(), !picked) << row;
    }
    root.shoot(u"root-first-friends-picked"_s);
    ui.click(ui.item(u"onboarding.firstFriends.continue"_s));
    ASSERT_TRUE(root.reach(Screen::NotificationsGate));
    // Finishing hands over one request with both picks together, not one request per person.
    ASSERT_EQ(root.createRequests.size(), 1u);
    EXPECT_EQ(root.createRequests[0].size(), 2);
    EXPECT_EQ(ui.item(u"gate.notifications.allow"_s)->property("text").toString(), u"Enable notifications"_s);
    root.shoot(u"root-notifications-gate"_s);
    ui.click(ui.find(u"gate.notifications"_s)->findChild<QQuickItem *>(u"gate.notifications.allow"_s));
    ASSERT_TRUE(test::runUntil([&] { return root.router->screen() == Screen::NotificationsGate; }));
    // The harness keeps answering that alerts are undecided, so the test leaves the gate by
    // skipping on the model itself.
    root.notificationsGate.skip();
    ASSERT_TRUE(root.reach(Screen::Home));
    root.expectClean();
}

// A keyring that cannot keep the sign-in is told in the window over whichever screen shows (a desktop may have no
// notification server), until the user dismisses it.
TEST(RootViewTest, AKeyringThatCannotKeepTheSignInIsToldInTheWindow)
{
    auto api = std::make_shared<test::FakeIdentityAPI>();
    auto keyring = std::make_shared<test::InMemoryCredentialStore>();
    // Makes the store refuse writes from the start, so the very first sign-in cannot be kept.
    keyring->failWrites = true;
    RootViewHarness root(
        api,
        false,
        nullptr,
        std::make_shared<KeychainTokenVault>(u"127.0.0.1:8000"_s, std::nullopt, std::nullopt, QStringList(), keyring));
    test::UiDriver &ui = root.ui;
    ASSERT_TRUE(root.load());
    ASSERT_TRUE(root.reach(Screen::SignIn));
    // Nothing has been saved yet, so there is nothing to report: the notice must come from a
    // failed write and not from the mere presence of the keyring.
    EXPECT_FALSE(ui.item(u"root.keyringNotice"_s)->isVisible());
    const UserID id(QUuid(u"00000000-0000-4000-8000-0000000000c2"_s));
    verifyAsUserWithoutPhone(root, *api, id);
    // The sign-in itself goes on: the failure costs the stored token, not the running session.
    ASSERT_TRUE(root.reach(Screen::PhoneStep));
    QQuickItem *notice = ui.item(u"root.keyringNotice"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return notice->isVisible();
    }));
    // Taken from the vault's own message, so a change of wording does not have to be repeated
    // here.
    EXPECT_EQ(ui.item(u"root.keyringNotice.message"_s)->property("text").toString(),
              KeychainTokenVault::saveFailedMessage());
    // The notice as a whole carries the message for screen readers, not just the text item inside
    // it.
    EXPECT_EQ(test::UiDriver::accessibleName(notice), KeychainTokenVault::saveFailedMessage());
    root.shoot(u"root-keyring-notice"_s);
    ui.click(ui.item(u"root.keyringNotice.dismiss"_s));
    EXPECT_TRUE(test::runUntil([&] {
        return !notice->isVisible();
    }));
    root.expectClean();
}

// The version gate holds the whole window back: offline with no policy it offers "Try Again", which checks
// anew; a build below the minimum gets the update screen, whose link goes to the desktop. Nothing of the routed
// window starts meanwhile.
TEST(RootViewTest, VersionGateHoldsTheWindowBack)
{
    auto api = std::make_shared<test::FakeIdentityAPI>();
    RootViewHarness root(api);
    test::UiDriver &ui = root.ui;
    QTemporaryDir dir;
    auto checker = std::make_shared<FakeAppVersionChecker>();
    QList<QUrl> opened;
    // The cache lies in a fresh directory and so holds no policy to fall back on. The last
    // callable collects links where the application would hand them to the desktop.
    AppVersionGateModel gate(checker,
                             std::make_shared<UserDefaultsAppVersionPolicyCache>(
                                 UserDefaultsAppVersionPolicyCache::over(UserDefaults::atPath(dir.filePath(u"v.conf"_s)))),
                             api::Channel::AppStore,
                             NumericAppVersion::make(u"1.4.2"_s, 7),
                             false,
                             [&opened](const QUrl &url) { opened.append(url); });
    // Set before the view loads, so the routed window never gets a chance to start ahead of the
    // check.
    root.router->setVersionGate(&gate);
    // Keeps the check unanswered; otherwise the progress screen could be gone before it is looked
    // at.
    checker->hold = true;
    ASSERT_TRUE(root.load());
    ASSERT_NE(ui.find(u"appVersion.checking"_s), nullptr);
    root.shoot(u"version-checking"_s);
    checker->hold = false;

    ASSERT_TRUE(test::runUntil([&] { return ui.find(u"appVersion.unavailable"_s) != nullptr; }));
    EXPECT_EQ(ui.find(u"appVersion.checking"_s), nullptr);
    EXPECT_EQ(ui.find(u"onboarding.welcome"_s), nullptr);
    EXPECT_EQ(root.router->screen(), Screen::Loading) << "the session is not restored behind the gate";
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"appVersion.tryAgain"_s)), u"Try Again"_s);
    root.shoot(u"version-unavailable"_s);

    api::AppVersionResponse policy;
    // Only the marketing version rules this build out: 1.4.2 is below 1.5.0, while build 7 is well
    // above the minimum of 1.
    policy.minimumRequiredMarketingVersion = u"1.5.0"_s;
    policy.minimumRequiredBuild = 1;
    policy.updateUrl = u"https://example.test/hovella/download"_s;
    checker->answer = policy;
    // Held once more, so that the progress screen after the click can be seen before the new
    // policy arrives.
    checker->hold = true;
    ui.click(ui.item(u"appVersion.tryAgain"_s));
    EXPECT_NE(ui.find(u"appVersion.checking"_s), nullptr) << "the progress indicator replaces the screen at once";
    checker->hold = false;
    ASSERT_TRUE(test::runUntil([&] { return ui.find(u"appVersion.updateRequired"_s) != nullptr; }));
    // One check at the start and one for "Try Again": the button asks anew and does not reuse the
    // first result.
    EXPECT_EQ(checker->asked.size(), 2u);
    root.shoot(u"version-update-required"_s);
    ui.click(ui.item(u"appVersion.openDownload"_s));
    // The click passes on exactly the policy's link, once. The window stays on the update screen
    // afterwards.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://example.test/hovella/download"_s)});
    EXPECT_EQ(ui.find(u"onboarding.welcome"_s), nullptr);
    root.expectClean();
}

// A build at the minimum passes, and the routed window comes up behind the gate.
TEST(RootViewTest, PassedVersionGateShowsTheRoutedWindow)
{
    auto api = std::make_shared<test::FakeIdentityAPI>();
    RootViewHarness root(api);
    QTemporaryDir dir;
    auto checker = std::make_shared<FakeAppVersionChecker>();
    api::AppVersionResponse policy;
    // Version and build equal the app's own 1.4.2 and 7, so this checks that the minimum is
    // inclusive.
    policy.minimumRequiredMarketingVersion = u"1.4.2"_s;
    policy.minimumRequiredBuild = 7;
    policy.updateUrl = u"https://example.test/"_s;
    checker->answer = policy;
    AppVersionGateModel gate(checker,
                             std::make_shared<UserDefaultsAppVersionPolicyCache>(
                                 UserDefaultsAppVersionPolicyCache::over(UserDefaults::atPath(dir.filePath(u"v.conf"_s)))),
                             api::Channel::AppStore,
                             NumericAppVersion::make(u"1.4.2"_s, 7),
                             false,
                             {});
    root.router->setVersionGate(&gate);
    ASSERT_TRUE(root.load());
    // With the gate passed, the view sets the router going, and the empty vault leads to the
    // sign-in screen without any call from the test.
    ASSERT_TRUE(root.reach(Screen::SignIn));
    ASSERT_TRUE(test::runUntil([&] { return root.ui.find(u"onboarding.welcome"_s) != nullptr; }));
    EXPECT_EQ(root.ui.find(u"appVersion.checking"_s), nullptr);
    root.expectClean();
}

} // namespace
} // namespace hv::onboarding
