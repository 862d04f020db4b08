/*
 * Renders the party list's QML sheets, rows, card and home column offscreen, drives them with
 * simulated clicks and keys, and checks what they show against the models behind them. A test
 * builds its data from fakes, hands its models to the fixture's `keep`, sets them as context
 * properties and only then loads a short QML text that binds to them by name. Items are found by
 * objectName, and screenshots are taken in a light and a dark appearance. Teardown fails a test
 * that left a missing symbol or a QML warning, so a broken binding shows up even where nothing
 * looks at it directly.
 */
#include "../Parties/FakePartiesPorts.h"
#include "Async/VirtualClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/PartyList/CompactHome/AllPartiesModel.h"
#include "Features/PartyList/CompactHome/PartyRowContent.h"
#include "Features/PartyList/Diagnostics/QoSCardContent.h"
#include "Features/PartyList/FriendInvite/EmailComposing.h"
#include "Features/PartyList/FriendInvite/FriendInviteShareModel.h"
#include "Features/PartyList/Profile/ProfilePhotoStore.h"
#include "Features/PartyList/Profile/ProfileSheetModel.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallScenes/RoutedCallPresentation.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Performance/CallQoSCenter.h"
#include "support/FakeAddressBook.h"
#include "support/FakeContactsSyncAPI.h"
#include "support/FakeFileChooserPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QQmlContext>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::partylist {
namespace {

// Opens no mail program and only counts the requests. The three strings are dropped, so a test can
// tell that an email was asked for but not what it would have said.
class NoEmail final : public EmailComposing
{
public:
    void compose(const QString &, const QString &, const QString &) override { ++count; }
    int count = 0;
};

// The party list's sheets, row and card rendered offscreen, found by objectName.
// Inside a sheet's rounded corner, where its own background shows.
const QRect kInsideSheetCorner{14, 14, 6, 6};

// The order of the members matters, since C++ destroys them in reverse: `ui` goes first, then the
// models, the photo store, its directory and last the session bus. So the view is gone before the
// models it binds to, and the models before the store that some of them point at.
class PartyListViewsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // GoogleTest calls this before it destroys the fixture, so both lists hold what came up
        // while the view and its models were still alive.
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR), and the background checked in `sample`.
    void shoot(const QString &screen, bool checkBackground = true, QRect sample = {2, 2, 6, 6})
    {
        // The theme is switched before each grab, and the expected background is read from the
        // theme afterwards, so each image is compared with the colour of its own appearance.
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            const QImage image = ui.grab();
            // With `checkBackground` false the first half is already true and the pixels are not
            // compared; the grab and the saved image still happen.
            EXPECT_TRUE(!checkBackground
                        || test::UiDriver::regionMatches(image, sample, ui.theme()->windowBackground(), 2))
                << screen.toStdString() << (dark ? " dark" : " light");
            if (const QString out = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !out.isEmpty()) {
                QDir().mkpath(out);
                image.save(out + u'/' + screen + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        // Forces neither appearance any more, so that the steps after a screenshot do not go on in
        // the dark one, the last of the loop.
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }

    //! Keeps a model alive past TearDown's look at the warnings: a model gone before its view makes the
    //! view's bindings read null.
    template <typename T> T &keep(T *model)
    {
        // The vector takes ownership of the raw pointer, so callers pass a fresh `new` and must
        // not delete it or give it a second owner. The reference returned stays good when the
        // vector grows, because only the pointers move.
        models.emplace_back(model);
        return *model;
    }

    test::PrivateQtSessionBus sessionBus; // before anything asks for the session bus
    QTemporaryDir dir;
    // Reads `dir` while it is being constructed and so has to be declared after it. GoogleTest
    // makes a new fixture for each test, so no photo carries over from one test to the next.
    ProfilePhotoStore photos{dir.path()};
    std::vector<std::unique_ptr<QObject>> models;
    test::UiDriver ui;
};

// Ignores the URL and answers with a 300 x 400 PNG of one flat blue. PNG is lossless, so the test
// can look for that same colour on the screen and know that the picture came through this loader.
QCoro::Task<QByteArray> portrait(QUrl)
{
    QImage image(300, 400, QImage::Format_RGB32);
    image.fill(QColor(0x2a, 0x7f, 0xd4));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    co_return bytes;
}

// Follows a photo from the tap through the desktop's chooser, the loader and the store to the
// avatar, then cancels a second choice and closes the sheet.
TEST_F(PartyListViewsTest, ProfileSheetShowsTheSavedPhotoInPlaceOfTheGeneratedAvatar)
{
    ASSERT_TRUE(sessionBus.started()) << test::PrivateQtSessionBus::kNotStarted;
    // The fake chooser has a connection of its own on the private bus and must be serving before
    // the first tap, as the picker looks for it over D-Bus.
    test::FakeFileChooserPortal portal(sessionBus.connect(u"portal"_s));
    ASSERT_TRUE(portal.serve());
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_TRUE(QDir().mkpath(pictures));
    UserDTO user;
    user.id = UserID(QUuid::createUuid());
    user.displayName = u"Ann Lee"_s;
    QList<QUrl> loaded;
    // The model outlives the test body through `keep`, while its loader and the dismiss handler
    // below hold the body's locals by reference. So neither may run once the body has returned.
    auto &sheet = keep(new ProfileSheetModel(user, nullptr, &photos, [&loaded](QUrl file) {
        loaded.append(file);
        return portrait(file);
    }));
    int dismissed = 0;
    QObject::connect(&sheet, &ProfileSheetModel::dismissRequested, [&dismissed] {
        ++dismissed;
    });
    // Has to come before `loadText`: the QML names `testSheet` in a binding that is evaluated as
    // the sheet is created, and an unknown name there is a warning that fails the test.
    ui.engine().rootContext()->setContextProperty(u"testSheet"_s, &sheet);
    ASSERT_TRUE(ui.loadText("import QtQuick\nimport Hv.PartyList\nProfileSheet { sheet: testSheet }\n", {440, 360}));
    EXPECT_EQ(ui.item(u"profile.name"_s)->property("text"), u"Ann Lee"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"profile.photo"_s)), u"Change profile photo"_s);
    EXPECT_FALSE(ui.item(u"profilePhoto.image"_s)->isVisible());
    shoot(u"profile-sheet"_s, true, kInsideSheetCorner);

    // A tap asks the desktop's chooser, as the chat's "All" does, starting in Pictures; what it picks is saved.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The spaces are deliberate test data: the portal's answer carries them percent-encoded, as in
    // "me%20at%20the%20lake.png", and the loader must still receive a URL equal to the plain local
    // file's.
    const QString picked = folder.filePath(u"me at the lake.png"_s);
    // The pixels are never filled in, as their content does not matter: the loader returns the
    // blue portrait whatever file it is given.
    ASSERT_TRUE(QImage(40, 40, QImage::Format_RGB32).save(picked, "PNG"));
    portal.answer = {QUrl::fromLocalFile(picked).toString(QUrl::FullyEncoded)};
    EXPECT_EQ(ui.findObject(u"profile.photoPicker"_s), nullptr) << "made when the photo is first tapped";
    // Looks through all objects under the window for a visible dialog of Qt Quick's own, which
    // would mean that the picker had fallen back from the desktop's chooser. Matching the class by
    // name avoids the need for its private header.
    const auto ownDialogShown = [this] {
        const QList<QObject *> objects = ui.window()->findChildren<QObject *>();
        return std::ranges::any_of(objects, [](QObject *object) {
            return object->inherits("QQuickFileDialogImpl") && object->property("visible").toBool();
        });
    };
    ui.click(ui.item(u"profile.photo"_s));
    // Ends on success, on a fallback dialog or on a QML warning, so a wrong turn is reported by
    // the checks below at once and not as a bare timeout.
    ASSERT_TRUE(test::runUntil([&] {
        return !loaded.isEmpty() || ownDialogShown() || !ui.warnings().isEmpty();
    })) << ui.warnings().join(u"\n"_s).toStdString();
    ASSERT_EQ(portal.calls.size(), 1) << "the desktop's chooser was not asked";
    // Comparing the whole list also proves that the loader ran just once for the one choice.
    EXPECT_EQ(loaded, QList<QUrl>{QUrl::fromLocalFile(picked)});
    EXPECT_EQ(portal.calls[0].title, u"Choose a profile photo"_s);
    EXPECT_FALSE(portal.calls[0].options.value(u"multiple"_s).toBool());
    // The portal takes the folder as a byte string with its terminating NUL, so the NUL is part of
    // the expected value.
    EXPECT_EQ(portal.calls[0].options.value(u"current_folder"_s).toByteArray(), QFile::encodeName(pictures) + '\0');
    QObject *picker = ui.findObject(u"profile.photoPicker"_s);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->property("fallbackDialog").value<QObject *>(), nullptr) << "no chooser of the app's own";
    // The loader has been called by now, but its result still has to be stored; the avatar is
    // looked at only after the saving is over.
    ASSERT_TRUE(test::runUntil([&] {
        return !sheet.isSaving();
    }));
    EXPECT_TRUE(ui.item(u"profilePhoto.image"_s)->isVisible()) << "the avatar follows the store";
    // The pointer leaves the photo it tapped, so that its hover highlight does not tint it.
    ui.hover(ui.item(u"profile.name"_s));
    const QRect photo = ui.rectOf(ui.item(u"profilePhoto.image"_s));
    // Grabs a new frame on each try, so a highlight that is still fading only delays the match.
    // The sample is 16 x 16 and lies just above the centre: for a centre of (100, 100) it covers x
    // 92 to 107 and y 80 to 95.
    EXPECT_TRUE(test::runUntil([&] {
        return test::UiDriver::regionMatches(ui.grab(),
                                             QRect(photo.center() - QPoint(8, 20), QSize(16, 16)),
                                             QColor(0x2a, 0x7f, 0xd4),
                                             12);
    }));
    shoot(u"profile-sheet-photo"_s, true, kInsideSheetCorner);

    // Escape in the desktop's chooser leaves the photo as it is, and opens no second chooser.
    portal.ending = test::FakeFileChooserPortal::Closed;
    ui.click(ui.item(u"profile.photo"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return portal.calls.size() == 2;
    }));
    // The two checks below are for things that must not happen, so they need some real time to
    // pass first; checked at once, they would hold even if a second dialog were about to open.
    // `loaded` still has its one entry from the first choice.
    test::spin(50ms);
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_FALSE(ownDialogShown());

    // This Escape goes to the app's window, unlike the one the portal answered for. The model only
    // asks to be dismissed, so the test counts the signal and the sheet stays loaded.
    ui.keyClick(Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
}

// Clicks the sheet's two ways of passing on the link and checks that each reaches the port it was
// given.
TEST_F(PartyListViewsTest, FriendInviteSheetCopiesAndSendsByEmail)
{
    auto clock = std::make_shared<VirtualClock>();
    auto email = std::make_shared<NoEmail>();
    QStringList copied;
    auto &sheet =
        keep(new FriendInviteShareModel({u"https://l.example/f/x"_s, clock, email, [&copied](const QString &text) {
                                             copied << text;
                                         }}));
    ui.engine().rootContext()->setContextProperty(u"testSheet"_s, &sheet);
    ASSERT_TRUE(
        ui.loadText("import QtQuick\nimport Hv.PartyList\nFriendInviteShareSheet { sheet: testSheet }\n", {440, 260}));
    shoot(u"friend-invite"_s, true, kInsideSheetCorner);
    ui.click(ui.item(u"friends.invite.copy"_s));
    EXPECT_EQ(copied, QStringList{u"https://l.example/f/x"_s});
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"friends.invite.copy"_s)), u"Copied"_s);
    shoot(u"friend-invite-copied"_s, true, kInsideSheetCorner);
    ui.click(ui.item(u"friends.invite.share"_s));
    EXPECT_EQ(email->count, 1);
}

// Shows three kinds of row and the call quality card together. The rows get plain maps made once
// from the DTOs, while the card is bound to a live model.
TEST_F(PartyListViewsTest, PartyRowsAndTheQualityCard)
{
    const UserID viewer(QUuid::createUuid());
    PartyDTO live;
    // The viewer is listed as a member like the others, but the row's spoken title below names
    // only the five other people.
    live.members = {{viewer, u"Me"_s}};
    for (const auto &name : {u"Ben Ito"_s, u"Cara Diaz"_s, u"Dev Shah"_s, u"Eli Moss"_s, u"Fay Lin"_s}) {
        live.members.append({UserID(QUuid::createUuid()), name});
    }
    PartyDTO earlier;
    earlier.members = {{viewer, u"Me"_s}, {UserID(QUuid::createUuid()), u"Gus Park"_s}};
    PartyDTO alone;
    alone.members = {{viewer, u"Me"_s}};

    static VirtualClock clock; // the quality centre reads it while the card lives
    auto qos = std::make_shared<CallQoSCenter>(nullptr, clock);
    const PartyID party(QUuid::createUuid());
    qos->begin(party);
    // Puts Seated 801 ms after the start and Connected at 801 + 300 = 1101 ms. The virtual clock
    // makes these times the same on each run.
    clock.advance(801ms);
    qos->mark(CallQoSCenter::Mark::Seated, party, SessionID(QUuid::createUuid()));
    clock.advance(300ms);
    qos->mark(CallQoSCenter::Mark::Connected, party);
    // The call is ended before the card's model is made, so that the card has a finished call to
    // show; the assertion on `hasBeacon` guards this before the view is loaded.
    qos->end(party, u"hangup"_s);
    auto &card = keep(new QoSCardModel(qos, nullptr));
    ASSERT_TRUE(card.hasBeacon());

    auto &context = *ui.engine().rootContext();
    // The number counts within a row's own section and the flag picks the section. The live row is
    // thus `parties.active.row.0`, and the other two are `parties.row.0` and `parties.row.1`, with
    // no clash between the two zeros.
    context.setContextProperty(u"liveRow"_s, PartyRowContent::make(live, viewer, 0, true).toVariantMap());
    context.setContextProperty(u"earlierRow"_s, PartyRowContent::make(earlier, viewer, 0, false).toVariantMap());
    context.setContextProperty(u"aloneRow"_s, PartyRowContent::make(alone, viewer, 1, false).toVariantMap());
    context.setContextProperty(u"testCard"_s, &card);
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.PartyList
Rectangle {
    color: Theme.windowBackground
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        PartyRow { Layout.fillWidth: true; content: liveRow }
        PartyRow { Layout.fillWidth: true; content: earlierRow }
        PartyRow { Layout.fillWidth: true; content: aloneRow }
        QoSCard { Layout.fillWidth: true; Layout.topMargin: 16; card: testCard }
        Item { Layout.fillHeight: true }
    }
}
)",
                            {420, 480}));
    EXPECT_TRUE(ui.item(u"parties.active.row.0.live"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"parties.active.row.0.overflow"_s)->isVisible());
    EXPECT_FALSE(ui.item(u"parties.row.0.live"_s)->isVisible());
    // The third row's party has no one but the viewer in it.
    EXPECT_TRUE(ui.item(u"parties.row.1.titleFace"_s)->isVisible());
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"parties.active.row.0"_s)),
              u"Ben Ito, Cara Diaz, Dev Shah, Eli Moss, Fay Lin, Live call"_s);
    EXPECT_FALSE(ui.item(u"qos.empty"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"qos.lastBeacon"_s)->isVisible());
    // The default sample spans 2 to 7 pixels from the corner, inside the column's margin of 16, so
    // it sees the bare window background.
    shoot(u"party-rows-and-qos"_s);
}

// Feeds the home column from a parties store and a contacts engine over fake servers, then opens
// and closes the create sheet and the profile sheet from it.
TEST_F(PartyListViewsTest, TheSingleColumnHomeListsFriendsAndHangsAndOpensTheCreateSheet)
{
    const UserID viewer(QUuid::createUuid());
    auto api = std::make_shared<test::FakePartiesAPI>();
    auto contactsAPI = std::make_shared<test::FakeContactsSyncAPI>();
    static auto clock = std::make_shared<VirtualClock>(); // the engine keeps a reference
    PartiesStore::Dependencies deps;
    deps.api = api;
    deps.viewerID = viewer;
    deps.bearer = [] {
        return std::optional(u"token"_s);
    };
    deps.clock = clock;
    // Kept by the fixture like the models: the view must not outlive what it shows.
    auto *store = &keep(new PartiesStore(std::move(deps)));
    // Takes the clock by reference, unlike the store, which shares ownership of it. The engine is
    // destroyed with the fixture, after this body's locals, which is why the clock is static.
    auto *contacts = &keep(new ContactsSyncEngine(
        contactsAPI,
        std::make_shared<test::FakeAddressBook>(),
        [] {
            return std::optional(u"token"_s);
        },
        *clock));
    QList<ContactMatchDTO> friends;
    // The order counts: the parties below take the first two friends for the live call and the
    // third for the earlier one. The phone number is the same for all three, and only the user IDs
    // tell them apart.
    for (const auto &name : {u"Ben Ito"_s, u"Cara Diaz"_s, u"Dev Shah"_s}) {
        friends << ContactMatchDTO{u"+14155550100"_s, QString(), UserID(QUuid::createUuid()), name, 0};
    }
    const ContactMatchDTO sue{u"+14155550109"_s, u"Sue (work)"_s, UserID(QUuid::createUuid()), u"Sue"_s, 0};
    // Queued before `refreshPeople`, which needs an answer from the fake as soon as it asks.
    contactsAPI->peopleReplies.push_back(ContactPeopleDTO{friends, {sue}});
    test::runTask(contacts->refreshPeople());
    // The column syncs the address book when it comes on screen; the server knows the same people.
    contactsAPI->defaultReply.friends = friends;
    contactsAPI->defaultReply.suggestedUsers = {sue};
    PartyDTO live;
    live.id = PartyID(QUuid::createUuid());
    live.members = {{viewer, u"Me"_s}, {friends[0].userId, u"Ben Ito"_s}, {friends[1].userId, u"Cara Diaz"_s}};
    // The live session is what sets this party apart from the next one, which has none and so ends
    // up among the ordinary rows.
    live.liveSession = CallSessionDTO{};
    live.liveSession->partyID = live.id;
    live.lastActivityAt = instantFromUnixSeconds(200);
    PartyDTO earlier;
    earlier.id = PartyID(QUuid::createUuid());
    earlier.name = u"Book club"_s;
    earlier.members = {{viewer, u"Me"_s}, {friends[2].userId, u"Dev Shah"_s}};
    earlier.lastActivityAt = instantFromUnixSeconds(100);
    // Must be in place before the refresh that uses it, and the refresh must be done before the
    // view is loaded, as the rows are checked right after loading.
    api->listScript.push({live, earlier});
    ASSERT_TRUE(test::runTask(store->refresh()));

    AllPartiesModel::Inputs inputs;
    inputs.store = store;
    inputs.contacts = contacts;
    inputs.viewer = viewer;
    inputs.user.id = viewer;
    inputs.user.displayName = u"Ann Lee"_s;
    inputs.photos = &photos;
    inputs.clock = clock;
    auto &home = keep(new AllPartiesModel(std::move(inputs)));
    ui.engine().rootContext()->setContextProperty(u"testHome"_s, &home);
    ASSERT_TRUE(ui.loadText("import QtQuick\nimport Hv.PartyList\nAllPartiesView { home: testHome }\n", {560, 760}));
    // Indices start at 0, so this is the third and last friend.
    EXPECT_TRUE(ui.item(u"home.friend.2"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"home.suggested.0"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"parties.active.row.0"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"parties.row.0"_s)->isVisible());
    EXPECT_FALSE(ui.item(u"parties.emptyState"_s)->isVisible());
    shoot(u"home-column"_s);

    ui.click(ui.item(u"parties.create"_s));
    ASSERT_TRUE(home.createSheet());
    // The model has its sheet as soon as the click is handled, but the item may be created a
    // little later, so the view has to be waited for.
    ASSERT_TRUE(test::runUntil([this] {
        return ui.find(u"parties.createSheet"_s) != nullptr;
    }));
    shoot(u"home-column-create-sheet"_s, false); // the sheet's dimmed backdrop covers the corner
    ui.click(ui.item(u"parties.cancelCreate"_s));
    EXPECT_FALSE(home.createSheet());

    // The header's photo opens the profile sheet over the column; its Done closes it.
    ui.click(ui.item(u"home.profile"_s));
    ASSERT_TRUE(test::runUntil([this] {
        return ui.find(u"profile.sheet"_s) != nullptr;
    }));
    EXPECT_EQ(ui.item(u"profile.name"_s)->property("text").toString(), u"Ann Lee"_s);
    shoot(u"home-column-profile-sheet"_s, false);
    ui.click(ui.item(u"profile.done"_s));
    // Only the model is checked here: the sheet is given up at once, however long its item takes
    // to go.
    EXPECT_FALSE(home.profile()->sheet());
    EXPECT_EQ(home.profile()->avatarVersion(), 1);
}

// Joins a party before the view exists, lets the live call sheet come up, then moves the call to
// the mini window and checks that the column shows a placeholder in its stead.
TEST_F(PartyListViewsTest, TheSingleColumnHomeParksTheCallInTheMiniWindowAndShowsTheLiveCallSheetOtherwise)
{
    const UserID viewer(QUuid::createUuid());
    auto api = std::make_shared<test::FakePartiesAPI>();
    // Answers list requests beyond the single reply queued below with an empty list.
    api->listScript.fallback = [] {
        return QList<PartyDTO>{};
    };
    static auto clock = std::make_shared<VirtualClock>();
    PartiesStore::Dependencies deps;
    deps.api = api;
    deps.viewerID = viewer;
    deps.bearer = [] {
        return std::optional(u"token"_s);
    };
    deps.clock = clock;
    auto *store = &keep(new PartiesStore(std::move(deps)));
    auto *router = &keep(new WindowRouter(clock));
    auto *presentation = &keep(new CallPresentationCoordinator());
    PartyDTO party;
    party.id = PartyID(QUuid::createUuid());
    party.members = {{viewer, u"Me"_s}, {UserID(QUuid::createUuid()), u"Ben Ito"_s}};
    party.liveSession = CallSessionDTO{};
    party.liveSession->partyID = party.id;
    party.lastActivityAt = instantFromUnixSeconds(200);
    api->listScript.push({party});
    ASSERT_TRUE(test::runTask(store->refresh()));
    // The join uses up this reply, so it is queued first. The same party comes back, and its live
    // session is what the home column then presents.
    api->joinScript.push(party);
    ASSERT_TRUE(test::runTask(store->join(party, std::nullopt)));

    AllPartiesModel::Inputs inputs;
    inputs.store = store;
    inputs.viewer = viewer;
    inputs.user.id = viewer;
    inputs.user.displayName = u"Ann Lee"_s;
    inputs.clock = clock;
    // Gives the home model one object for presenting calls that works over both the coordinator
    // and the router. All three are kept by the fixture, because they refer to each other by plain
    // pointers.
    inputs.presentation = &keep(new RoutedCallPresentation(presentation, router));
    auto &home = keep(new AllPartiesModel(std::move(inputs)));
    ui.engine().rootContext()->setContextProperty(u"testHome"_s, &home);
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.DesignSystem
import Hv.PartyList
AllPartiesView {
    home: testHome
    callSurface: Rectangle { objectName: "test.callSurface"; color: Theme.accent }
}
)",
                            {560, 760}));
    EXPECT_FALSE(ui.item(u"parties.create"_s)->isVisible()) << "no start button during a party";
    EXPECT_FALSE(ui.item(u"home.ringOverlay"_s)->property("active").toBool()) << "no rings over a party";
    // The live call sheet waits for this delay on the virtual clock and would never come up if
    // nobody advanced it.
    clock->advance(AllPartiesModel::kPresentDelay);
    // The surface is looked up anew on each try, since it may be absent at first and may exist
    // before it is visible.
    ASSERT_TRUE(test::runUntil([this] {
        return ui.find(u"test.callSurface"_s) != nullptr && ui.find(u"test.callSurface"_s)->isVisible();
    }));
    shoot(u"home-column-live-call"_s, false);

    ui.click(ui.item(u"test.callSurface"_s)); // nothing on the sheet itself closes it
    EXPECT_TRUE(home.isLiveCallVisible());

    // This only files a request with the router. No real window opens here, so the test plays its
    // part: it reports the host as opened, then the request as presented, each time with the
    // current request's ID. Only after that does the coordinator count the mini call as active.
    home.showMiniCall();
    ASSERT_TRUE(router->currentRequest());
    router->markHostOpened(router->currentRequest()->id);
    router->confirmPresented(router->currentRequest()->id);
    ASSERT_TRUE(test::runUntil([&] {
        return presentation->isMiniCallActive();
    }));
    EXPECT_TRUE(ui.item(u"party.miniPlaceholder"_s)->isVisible());
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"party.miniPlaceholder"_s)), u"Call is in Mini Call"_s);
    // Either outcome will do, the surface destroyed or merely hidden, so the test does not depend
    // on how the view puts it away.
    ASSERT_TRUE(test::runUntil([this] {
        return ui.find(u"test.callSurface"_s) == nullptr || !ui.find(u"test.callSurface"_s)->isVisible();
    }));
    // The background is checked again here, as no sheet and no dimmed backdrop covers the corner
    // any more.
    shoot(u"home-column-mini-call"_s);
}

} // namespace
} // namespace hv::partylist
