// A ring from the devserver answered or declined from the tray: the panel's buttons and the tray menu's items
// reach the server through the signed-in user's parties store, as the ring overlay in the main window does.
#include "../SignedInAppFixture.h"
#include "Hovella/Tray/MenuBarHost.h"
#include "Hovella/Updater/Updater.h"
#include "Hovella/Windows/WindowHost.h"

#include <QRasterWindow>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Joins a real MenuBarHost to a signed-in app and a devserver, with Bob as the one who rings.
// Tests act through the panel or the menu and then read the payloads the app sent. Those that need
// a window brought forward call openWindows() first.
class MenuBarRingDevServerTest : public test::SignedInAppFixture
{
protected:
    void SetUp() override
    {
        SignedInAppFixture::SetUp();
        // A skip or fatal failure in the base only returns from the base's SetUp(), so it has to
        // be checked here before the services are used.
        if (IsSkipped() || HasFatalFailure())
            return;
        MenuBarHost::Hooks hooks;
        // The contacts gate stores what it last read; reading it again finds what the user has chosen since.
        hooks.refreshContactsGate = [this] {
            // contactsFull is what the gate last read and accessChosen is what the user has picked
            // since. Keeping them apart lets a test show whether the gate was read again.
            contactsFull = accessChosen;
        };
        tray = std::make_unique<MenuBarHost>(services.get(), std::move(hooks));
    }
    void TearDown() override
    {
        // The tray holds a bare pointer to the services, so it goes before the base tears them
        // down. Both resets do nothing when SetUp() stopped early.
        tray.reset();
        host.reset();
        SignedInAppFixture::TearDown();
    }
    //! Bob starts a live hang with Ada, which rings her; the hang's id once the tray shows the ring.
    QUuid ringAda(const QString &name)
    {
        const QJsonObject body{{u"creator_user_id"_s, test::uuidText(bob.rawValue())},
                               {u"member_user_ids"_s, QJsonArray{test::uuidText(ada.rawValue())}},
                               {u"name"_s, name},
                               {u"live"_s, true}};
        const auto party =
            server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // EXPECT rather than ASSERT, because ASSERT returns no value and cannot be used in a
        // function that returns an id.
        EXPECT_EQ(party.status, 200) << party.body.toStdString();
        EXPECT_TRUE(test::runUntil(
            [&] {
                return tray->panel().ring()->isWaiting();
            },
            10s));
        return QUuid(party.json().object().value(u"id"_s).toString());
    }
    QStringList menuLabels()
    {
        QStringList labels;
        for (const DBusMenu::Item &item : tray->menu().items())
            labels << (item.separator ? u"-"_s : item.label);
        return labels;
    }
    //! Clicks the menu item labelled `label` as a host does; false when there is none.
    bool clickMenu(const QString &label)
    {
        const auto index = menuLabels().indexOf(label);
        if (index < 0)
            return false;
        // Item ids start at 1 and count separators, which menuLabels() also lists, so the label's
        // index plus one is the id.
        tray->menu().activate(index + 1);
        return true;
    }
    void openWindows()
    {
        // The host gets bare pointers to windows the fixture owns: `main` for the Main destination
        // and `mini` for anything else.
        host = std::make_unique<WindowHost>(&router, std::make_shared<SystemClock>(), [this](WindowDestination d) {
            return d == WindowDestination::Main ? static_cast<QWindow *>(&main) : &mini;
        });
        main.resize(300, 200);
        mini.resize(120, 100);
    }

    QRasterWindow main;
    QRasterWindow mini;
    std::unique_ptr<WindowHost> host;
    std::unique_ptr<MenuBarHost> tray;
    bool accessChosen = true;
};

TEST_F(MenuBarRingDevServerTest, DeclineFromThePanelOrTheMenuReachesTheServerAndLeavesThePanelOpen)
{
    struct Case
    {
        const char *name;
        std::function<void()> decline;
    };
    const Case cases[] = {
        {"panel",
         [this] {
             tray->panel().ring()->decline();
         }},
        {"menu",
         [this] {
             ASSERT_TRUE(clickMenu(u"_Decline"_s)) << menuLabels().join(u'|').toStdString();
         }},
    };
    QSignalSpy dismissed(&tray->panel(), &MenuBarPanel::dismissRequested);
    // Counts the declines of earlier cases. sentPayloads() keeps growing over the test, so the
    // panel's decline is at index 0 and the menu's at 1.
    int declined = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid party = ringAda(QString::fromLatin1(c.name));
        ASSERT_TRUE(services->home()->incomingRings()->incomingRing());
        // The attempt id is read while the ring is still there, since declining clears it and the
        // payload has to name this very attempt.
        const QUuid attempt = services->home()->incomingRings()->incomingRing()->attemptID;
        EXPECT_EQ(tray->panel().ring()->title(), u"Bob is calling"_s);
        const QStringList labels = menuLabels();
        ASSERT_GE(labels.size(), 4);
        // The ring's section takes indexes 1 to 4, after the first entry and closed by its own
        // separator.
        EXPECT_EQ(labels.mid(1, 4), (QStringList{u"Bob is calling"_s, u"_Join"_s, u"_Decline"_s, u"-"_s}));

        c.decline();
        ASSERT_TRUE(test::runUntil(
            [&] {
                return sentPayloads(u"ring_decline"_s).size() == declined + 1;
            },
            10s));
        const QJsonObject payload = sentPayloads(u"ring_decline"_s).at(declined++);
        EXPECT_EQ(QUuid(payload.value(u"party_id"_s).toString()), party);
        EXPECT_EQ(QUuid(payload.value(u"attempt_id"_s).toString()), attempt);
        // The ring must also clear locally, or the next case's wait in ringAda() would be met by
        // this old ring.
        ASSERT_TRUE(test::runUntil([&] {
            return !tray->panel().ring()->isWaiting();
        }));
        EXPECT_FALSE(menuLabels().contains(u"_Decline"_s));
        EXPECT_FALSE(parties()->current());
        EXPECT_EQ(dismissed.count(), 0) << "declining keeps the panel open";
    }
    EXPECT_TRUE(sentPayloads(u"join"_s).isEmpty());
}

TEST_F(MenuBarRingDevServerTest, JoinFromThePanelBringsMainForwardThenAnswersTheRing)
{
    openWindows();
    const QUuid party = ringAda(u"Friday"_s);
    QSignalSpy dismissed(&tray->panel(), &MenuBarPanel::dismissRequested);

    // The dismissal is counted straight after the call, with no wait between, whereas joining goes
    // through the server and is waited for.
    tray->panel().ring()->accept();
    EXPECT_EQ(dismissed.count(), 1) << "Join closes the panel first";
    ASSERT_TRUE(test::runUntil(
        [&] {
            return parties()->current().has_value();
        },
        10s))
        << parties()->actions().actionErrorText().toStdString();
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(parties()->current()->id.rawValue(), party);
    EXPECT_FALSE(tray->panel().ring()->isWaiting());
    EXPECT_FALSE(sentPayloads(u"join"_s).isEmpty());
    EXPECT_TRUE(sentPayloads(u"ring_decline"_s).isEmpty());
}

TEST_F(MenuBarRingDevServerTest, WithoutFullContactsAccessJoinIsDisabledAndAnswersNothing)
{
    openWindows();
    contactsFull = false;
    // Both flags have to be false. accept() has the gate read again, and the hook would otherwise
    // copy a granted access back into contactsFull.
    accessChosen = false;
    // Refreshing before the ring arrives means the menu and panel show it with Join already
    // disabled.
    permissions.refresh();
    ringAda(u"Friday"_s);
    const auto join = menuLabels().indexOf(u"_Join"_s);
    ASSERT_GE(join, 0);
    EXPECT_FALSE(tray->menu().items().at(join).enabled);
    EXPECT_FALSE(tray->panel().canJoin());

    // The window still comes forward, where the user can sort out access; the ring stays.
    tray->panel().ring()->accept();
    // The request is gone from the router once it has been served, so waiting for both conditions
    // shows that bringing the window forward has finished.
    ASSERT_TRUE(test::runUntil([&] {
        return main.isVisible() && !router.hasCurrentRequest();
    }));
    // Gives a mistaken join time to be sent, so that the checks for its absence mean something.
    test::spin(300ms);
    EXPECT_TRUE(tray->panel().ring()->isWaiting());
    EXPECT_FALSE(parties()->current());
    EXPECT_TRUE(sentPayloads(u"join"_s).isEmpty());
}

TEST_F(MenuBarRingDevServerTest, AccessGrantedSinceTheGateLastLookedIsReadBeforeTheRingIsAnswered)
{
    openWindows();
    // accessChosen stays true, so the gate's last reading is out of date: canJoin() is false until
    // accept() has it read again, and then the join goes through.
    contactsFull = false;
    permissions.refresh();
    const QUuid party = ringAda(u"Friday"_s);
    EXPECT_FALSE(tray->panel().canJoin());

    tray->panel().ring()->accept();
    ASSERT_TRUE(test::runUntil(
        [&] {
            return parties()->current().has_value();
        },
        10s))
        << parties()->actions().actionErrorText().toStdString();
    EXPECT_EQ(parties()->current()->id.rawValue(), party);
}

// An update's relaunch waits for the rings the user is placing, as it does for the hang they belong to.
class UpdateDeferralDevServerTest : public test::SignedInAppFixture
{ };

TEST_F(UpdateDeferralDevServerTest, OutgoingRingsOfTheCurrentPartyAreCounted)
{
    // The result is a reading of the current moment and does not follow later changes, which is
    // why it is fetched again after the party is made.
    auto inputs = Updater::deferralInputs(services.get());
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->outgoingRingCount, 0);
    EXPECT_FALSE(UpdateDeferralPolicy::shouldPostponeRelaunch(*inputs));

    // Creating the party with Bob in it rings him, and that is the one outgoing ring counted
    // below.
    test::runTask(parties()->createParty(u"Friday"_s, {bob}));
    ASSERT_TRUE(parties()->current()) << parties()->actions().actionErrorText().toStdString();
    // The ring's entry can appear after the party itself, so it is waited for before the inputs
    // are read.
    ASSERT_TRUE(test::runUntil([&] {
        return !parties()->outgoingRings().currentEntries().isEmpty();
    }));
    inputs = Updater::deferralInputs(services.get());
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->outgoingRingCount, 1);
    EXPECT_TRUE(UpdateDeferralPolicy::shouldPostponeRelaunch(*inputs));
}

} // namespace
} // namespace hv
