/*
 * Drives RootRouter through its screens without any user interface, and then the two profile steps
 * it hosts on their own. The fixture wires a real SessionController and real gate models to
 * scripted fakes: a test queues the back end's next reply, triggers an action, and waits or checks
 * which screen the router picks. The router asks for its signed-in graph through ports, which the
 * fixture answers with one fake stack whose records the tests read back. Replies must be queued
 * before the action that uses them, and permissions set before the router is built.
 */
#include "FakeHomeStack.h"
#include "Async/VirtualClock.h"
#include "Features/Onboarding/PermissionGates.h"
#include "Features/Onboarding/ProfileSteps.h"
#include "Features/Onboarding/RootRouter.h"
#include "Networking/Rest/APIFailure.h"
#include "Session/SessionController.h"
#include "support/FakeIdentityAPI.h"
#include "support/InMemoryTokenVault.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

using Screen = RootRouter::Screen;

// The empty or missing fields steer the router: no phone leads to the phone step, an empty name to
// the name step. The default phone lets tests that are not about it skip that screen.
UserDTO user(const QString &id, const QString &name, std::optional<QString> phone = u"+15550100001"_s)
{
    return UserDTO{UserID(QUuid(id)), name, std::move(phone), u"user"_s, instantFromUnixSeconds(1700000000)};
}

// The text of these ids also ends the defaults key for the first-friends marker, so it has to
// match the router's own spelling of a user id: lower case, with hyphens and no braces.
const QString kAda = u"00000000-0000-4000-8000-00000000000a"_s;
const QString kBo = u"00000000-0000-4000-8000-00000000000b"_s;

//! Contacts permission the test decides.
class FakeContacts final : public ContactsAuthorizing
{
public:
    ContactsAccessStatus status() const override { return current; }
    // Plays the prompt and its answer in one go: the status moves to the prepared answer before
    // the task completes, so a later status() agrees with what was returned.
    QCoro::Task<ContactsAccessStatus> requestAccess() override
    {
        ++requests;
        current = answer;
        co_return current;
    }
    // Undecided at first, so the contacts gate shows unless a test sets another value before
    // build().
    ContactsAccessStatus current = ContactsAccessStatus::NotDetermined;
    ContactsAccessStatus answer = ContactsAccessStatus::Full;
    int requests = 0;
};

// The pointer is taken by value because a coroutine copies its parameters into its frame, which
// keeps the bool alive for as long as the task needs it.
QCoro::Task<bool> answer(std::shared_ptr<bool> value)
{
    co_return *value;
}

// Members are built in the order of their declaration and destroyed in reverse, and several of
// them rely on that.
class RootRouterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ports.reconcileSession = [this] {
            ++reconciles;
        };
        // Records the name on each request for a graph, so an empty list proves that none was
        // asked for. It hands out the fixture's own stack, which the router therefore must not
        // delete.
        ports.ensureSignedInGraph = [this](const UserDTO &user) -> onboarding::HomeStack * {
            stackUsers << user.displayName;
            return &stack;
        };
        // Restoring against the empty in-memory vault finds no token, so a started router ends up
        // at the sign-in screen.
        ports.start = [this] {
            return session.restore();
        };
    }
    //! The router over the session and gates as the test has set them up.
    void build()
    {
        // The gate reads the permission before the router exists, so the router's first choice of
        // screen rests on a current status. A test that wants access granted must set
        // contacts->current earlier than this.
        contactsGate.refresh();
        router = std::make_unique<RootRouter>(&session, &contactsGate, &notifications, nullptr, defaults, clock, ports);
    }
    void signIn(const UserDTO &who)
    {
        // The reply has to be queued first, since the verification takes it from the script. The
        // token "tok" turns up again in the recorded calls that tests look for.
        api->verifyScript.push(SessionDTO{u"tok"_s, instantFromUnixSeconds(1800000000), who});
        // Runs the task to its end, so the session already holds the account when signIn() returns
        // and callers can check the screen without waiting.
        test::runTask(session.verifyPhoneSignIn(u"5550100001"_s, u"US"_s, u"123456"_s));
    }

    QTemporaryDir dir;
    // Backed by a file in the temporary directory, so dir must be declared before it. Each test
    // starts with no markers from another one or from the user's real settings.
    UserDefaults defaults = UserDefaults::atPath(dir.filePath(u"defaults.conf"_s));
    std::shared_ptr<test::FakeIdentityAPI> api = std::make_shared<test::FakeIdentityAPI>();
    SessionController session{api, std::make_shared<test::InMemoryTokenVault>(), {}};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeContacts> contacts = std::make_shared<FakeContacts>();
    ContactsGateModel contactsGate{contacts};
    // Shared by both callables below: the first reports it, the second clears it. Setting it to
    // true makes the desktop appear undecided again.
    std::shared_ptr<bool> needsAlerts = std::make_shared<bool>(false);
    int registrations = 0;
    // The first callable tells whether a prompt is still outstanding, the second does the
    // registration and is counted.
    NotificationsGateModel notifications{defaults,
                                         [this] {
                                             return answer(needsAlerts);
                                         },
                                         [this] {
                                             ++registrations;
                                             *needsAlerts = false; // the user answered the desktop's prompt
                                             return answer(std::make_shared<bool>(true));
                                         }};
    test::FakeHomeStack stack;
    QStringList stackUsers;
    //! What the router handed to the graph it holds.
    std::vector<QSet<UserID>> &createRequests = stack.createRequests;
    int reconciles = 0;
    RootRouter::Ports ports;
    // Declared last and so destroyed first, while the session, the gates and the stack it points
    // to still exist.
    std::unique_ptr<RootRouter> router;
};

// Walks one new account through the whole sequence. Each reply fills in just one missing field, so
// each step can only lead to the next screen.
TEST_F(RootRouterTest, ScreensFollowTheSessionAndTheGatesInOrder)
{
    build();
    EXPECT_EQ(router->screen(), Screen::Loading); // restoring
    router->appear();
    // Restoring may take turns of the event loop, so the screen is waited for and not read at
    // once.
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::SignIn;
    }));
    ASSERT_NE(router->screens()->signInFlow(), nullptr);
    EXPECT_EQ(notifications.status(), NotificationsGateModel::Status::Resolved); // no prompt outstanding here

    // A new account: no phone, then no name, then the gates.
    signIn(user(kAda, QString(), std::nullopt));
    EXPECT_EQ(router->screen(), Screen::PhoneStep);
    EXPECT_EQ(router->focusedField(), OnboardingInputField::ProfilePhone);
    EXPECT_EQ(router->screens()->signInFlow(), nullptr);
    // The reply brings the phone but keeps the name empty, which is what sends the router on to
    // the name step.
    api->setPhoneScript.push(user(kAda, QString()));
    router->screens()->phoneStep()->editNumber(u"555-010-0001"_s);
    router->screens()->phoneStep()->submit();
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::NameStep;
    }));
    EXPECT_EQ(router->focusedField(), OnboardingInputField::Name);
    // The record holds number, region and token: the hyphens typed into 555-010-0001 are gone
    // before the request is made.
    EXPECT_TRUE(api->calls.contains(u"setPhone 5550100001 US tok"_s)) << api->calls.join(u'\n').toStdString();

    api->nameScript.push(user(kAda, u"Ada"_s));
    router->screens()->nameStep()->editName(u"  Ada\t"_s);
    router->screens()->nameStep()->submit();
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::ContactsGate;
    }));
    // The blanks around the typed name were trimmed before sending; the reply above would say
    // "Ada" either way, so the request itself is checked.
    EXPECT_TRUE(api->calls.contains(u"updateDisplayName Ada tok"_s)) << api->calls.join(u'\n').toStdString();
    EXPECT_EQ(router->focusedField(), OnboardingInputField::None);
    EXPECT_EQ(router->userName(), u"Ada"_s);
    EXPECT_TRUE(stackUsers.isEmpty()); // no graph is built behind the contacts gate

    contactsGate.allow();
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::FirstFriends;
    }));
    EXPECT_EQ(contacts->requests, 1);
    EXPECT_EQ(router->homeStack(), &stack);

    // The second entry is no user id. It must be dropped without spoiling the rest, so the request
    // holds only Bo.
    const QStringList picks{kBo, u"not-an-id"_s};
    router->finishFirstFriends(picks);
    EXPECT_EQ(router->screen(), Screen::Home);
    ASSERT_EQ(createRequests.size(), 1u);
    EXPECT_EQ(createRequests[0], QSet<UserID>{UserID(QUuid(kBo))});
    // Finishing leaves a marker under the user's own key, which keeps the picker from coming back
    // for this account.
    EXPECT_EQ(defaults.value(RootRouter::kFirstFriendsKeyPrefix + kAda).toBool(), true);
    // Only a lower bound: the session was reconciled again and again along the way, and the exact
    // number is not part of the contract.
    EXPECT_GT(reconciles, 4);

    // Signing out goes back to a fresh sign-in flow.
    api->logoutScript.push({});
    router->signOut();
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::SignIn;
    }));
    // The flow was null while the account was signed in, so a non-null one here belongs to the new
    // sign-in.
    EXPECT_NE(router->screens()->signInFlow(), nullptr);
}

TEST_F(RootRouterTest, FirstFriendsMarkerIsPerUserAndAnEmptyPickCreatesNothing)
{
    contacts->current = ContactsAccessStatus::Full;
    defaults.setValue(RootRouter::kFirstFriendsKeyPrefix + kAda, true);
    // Restored directly before build(), since this test never calls appear(). The session is then
    // settled as signed out before an account arrives.
    test::runTask(session.restore());
    build();
    signIn(user(kAda, u"Ada"_s));
    EXPECT_EQ(router->screen(), Screen::Home); // done in an earlier run

    api->logoutScript.push({});
    // Signs out on the session and not through the router, so the router has to follow the
    // session's own changes.
    test::runTask(session.signOut());
    signIn(user(kBo, u"Bo"_s));
    EXPECT_EQ(router->screen(), Screen::FirstFriends); // another account on this machine
    router->finishFirstFriends(QStringList{});
    EXPECT_EQ(router->screen(), Screen::Home);
    // An empty pick asks for nothing, yet the marker is still written; otherwise the picker would
    // return at the next start.
    EXPECT_TRUE(createRequests.empty());
    EXPECT_TRUE(defaults.value(RootRouter::kFirstFriendsKeyPrefix + kBo).toBool());
}

TEST_F(RootRouterTest, NotificationsGateShowsOnlyOnceItIsKnownToAsk)
{
    contacts->current = ContactsAccessStatus::Full;
    defaults.setValue(RootRouter::kFirstFriendsKeyPrefix + kAda, true);
    *needsAlerts = true;
    test::runTask(session.restore());
    build();
    signIn(user(kAda, u"Ada"_s));
    EXPECT_EQ(router->screen(), Screen::Home); // unknown lets the home through
    // Activation makes the gate ask whether a prompt is outstanding. Only once that answer is in
    // does the gate replace the home.
    router->activate();
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::NotificationsGate;
    }));

    notifications.allow();
    ASSERT_TRUE(test::runUntil([&] {
        return router->screen() == Screen::Home;
    }));
    // Allowing registered exactly once, and the callable cleared needsAlerts, so the gate has no
    // reason to stay.
    EXPECT_EQ(registrations, 1);

    // "Not now" holds for good, without asking the desktop.
    *needsAlerts = true;
    test::runTask(notifications.refresh());
    EXPECT_EQ(router->screen(), Screen::NotificationsGate);
    notifications.skip();
    EXPECT_EQ(router->screen(), Screen::Home);
    *needsAlerts = true;
    // The flag is true again at this point, so a resolved status can only come from the remembered
    // skip.
    test::runTask(notifications.refresh());
    EXPECT_EQ(notifications.status(), NotificationsGateModel::Status::Resolved);
}

TEST_F(RootRouterTest, RevokedContactsBringTheGateBackAndAnUnchangedReadNotifiesNothing)
{
    contacts->current = ContactsAccessStatus::Full;
    defaults.setValue(RootRouter::kFirstFriendsKeyPrefix + kAda, true);
    test::runTask(session.restore());
    build();
    signIn(user(kAda, u"Ada"_s));
    ASSERT_EQ(router->screen(), Screen::Home);

    // The spies are attached after the screen has settled, so they count only what the activation
    // itself causes.
    QSignalSpy statusSpy(&contactsGate, &ContactsGateModel::statusChanged);
    QSignalSpy screenSpy(router.get(), &RootRouter::screenChanged);
    router->activate();
    EXPECT_EQ(statusSpy.count(), 0);
    EXPECT_EQ(screenSpy.count(), 0);

    contacts->current = ContactsAccessStatus::Blocked;
    // Nothing waits afterwards: the permission is read again and the screen switched within this
    // call.
    router->activate();
    EXPECT_EQ(router->screen(), Screen::ContactsGate);
    EXPECT_EQ(contactsGate.status(), ContactsGateModel::Status::Blocked);
    EXPECT_EQ(router->homeStack(), &stack); // the graph stays alive behind the gate
}

// The filter keeps at most ten characters and counts from the front. "+1 (555) 010-0123" has
// eleven digits, 15550100123, so the last one is cut and 1555010012 remains. Number characters
// outside ASCII stay too, here Arabic-Indic fives and the one-half sign.
TEST(ProfileStepsTest, NumberFilterAndNameTrimming)
{
    struct NumberCase
    {
        QString typed, kept;
    };
    for (const auto &[typed, kept] : std::vector<NumberCase>{
             {u"555-010-0123"_s, u"5550100123"_s},
             {u"+1 (555) 010-0123"_s, u"1555010012"_s},
             {u"55501001234"_s, u"5550100123"_s},
             {u"\u0665\u0665\u00bd"_s, u"\u0665\u0665\u00bd"_s},
             {u"abc"_s, QString()},
         }) {
        auto api = std::make_shared<test::FakeIdentityAPI>();
        SessionController session{api, std::make_shared<test::InMemoryTokenVault>(), {}};
        PhoneStep step(&session);
        step.editNumber(typed);
        EXPECT_EQ(step.number(), kept) << typed.toStdString();
        // Anything left after filtering is enough to continue; whether the number is valid is for
        // the back end to say.
        EXPECT_EQ(step.canContinue(), !kept.isEmpty()) << typed.toStdString();
    }
    // The no-break space counts as a blank at the ends, while the space inside the name is kept.
    EXPECT_EQ(NameStep::trimmedBlanks(u" \t Ada Lovelace \u00a0"_s), u"Ada Lovelace"_s);
    EXPECT_EQ(NameStep::trimmedBlanks(u"\nAda\n"_s), u"\nAda\n"_s); // line breaks are not blanks here
    EXPECT_TRUE(NameStep::trimmedBlanks(u"   "_s).isEmpty());
}

TEST(ProfileStepsTest, FailuresShowTheSessionsWordsAndKeepTheInput)
{
    auto api = std::make_shared<test::FakeIdentityAPI>();
    SessionController session{api, std::make_shared<test::InMemoryTokenVault>(), {}};
    api->verifyScript.push(
        SessionDTO{u"tok"_s, instantFromUnixSeconds(1800000000), user(kAda, QString(), std::nullopt)});
    test::runTask(session.restore());
    test::runTask(session.verifyPhoneSignIn(u"5550100001"_s, u"US"_s, u"123456"_s));
    PhoneStep step(&session);
    // Two digits can be submitted, so the refusal below comes from the scripted reply and not from
    // the step.
    step.editNumber(u"12"_s);
    api->setPhoneScript.fail(APIFailure::status(400, u"bad"_s));
    step.submit();
    // Busy holds as soon as submit() returns, which keeps a second press from sending the number
    // twice.
    EXPECT_TRUE(step.busy());
    EXPECT_FALSE(step.canContinue());
    ASSERT_TRUE(test::runUntil([&] {
        return !session.busy();
    }));
    EXPECT_EQ(step.errorText(), u"That doesn't look like a valid number."_s);
    // The refused text stays in place, so the user can correct it without typing it again.
    EXPECT_EQ(step.number(), u"12"_s);
    EXPECT_TRUE(step.canContinue());

    // The message was about "12": the same text again keeps it, a changed number takes it off the line, and the
    // next failure shows again.
    QSignalSpy errorChanges(&step, &PhoneStep::errorChanged);
    step.editNumber(u"12"_s);
    EXPECT_TRUE(step.hasError());
    step.editNumber(u"555"_s);
    EXPECT_FALSE(step.hasError());
    EXPECT_EQ(step.errorText(), QString());
    EXPECT_EQ(errorChanges.count(), 1);
    // The message is already gone, so another edit has nothing to take away and the count stays at
    // one.
    step.editNumber(u"5550"_s);
    EXPECT_EQ(errorChanges.count(), 1);
    api->setPhoneScript.fail(APIFailure::status(400, u"bad"_s));
    step.submit();
    ASSERT_TRUE(test::runUntil([&] {
        return !session.busy();
    }));
    EXPECT_TRUE(step.hasError());
    EXPECT_EQ(step.errorText(), u"That doesn't look like a valid number."_s);
}

TEST(ProfileStepsTest, ABlankNameIsRefusedWithASentenceAndNothingSent)
{
    auto api = std::make_shared<test::FakeIdentityAPI>();
    SessionController session{api, std::make_shared<test::InMemoryTokenVault>(), {}};
    api->verifyScript.push(
        SessionDTO{u"tok"_s, instantFromUnixSeconds(1800000000), user(kAda, QString(), u"+15550100001"_s)});
    test::runTask(session.restore());
    test::runTask(session.verifyPhoneSignIn(u"5550100001"_s, u"US"_s, u"123456"_s));
    // Signing in has already recorded calls, so the refusals are measured against this count and
    // not against zero.
    const qsizetype callsBefore = api->calls.size();
    NameStep step(&session);
    QSignalSpy errorChanges(&step, &NameStep::errorChanged);
    // The signal count checked below adds up like this: the first edit changes nothing, its
    // refusal makes 1, the edit to blanks clears the message for 2, its refusal makes 3, and
    // typing "A" makes 4.
    for (const QString &blank : {QString(), u" \t "_s}) {
        step.editName(blank);
        step.submit();
        EXPECT_TRUE(step.hasError()) << blank.toStdString();
        EXPECT_EQ(step.errorText(), u"Enter your name to continue."_s);
    }
    EXPECT_EQ(api->calls.size(), callsBefore);
    step.editName(u"A"_s);
    EXPECT_FALSE(step.hasError());
    EXPECT_EQ(errorChanges.count(), 4); // each refusal and each edit after one

    // A failure of the back end shows until the name is edited.
    api->nameScript.fail(APIFailure::status(500, u"down"_s));
    step.submit();
    ASSERT_TRUE(test::runUntil([&] {
        return !session.busy();
    }));
    EXPECT_TRUE(step.hasError());
    // Only the presence of some text is required, so the wording for a server failure can change
    // freely.
    EXPECT_FALSE(step.errorText().isEmpty());
    step.editName(u"Ad"_s);
    EXPECT_FALSE(step.hasError());
}

} // namespace
} // namespace hv::onboarding
