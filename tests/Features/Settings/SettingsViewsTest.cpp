// The settings window's views over fakes, offscreen, found by objectName: every pane's states, and each pane in
// both appearances at the window's minimum size for people to look at (HV_SCREENSHOT_DIR).
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "FakeSettingsPorts.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>
#include <QtQml/qqmlextensionplugin.h>

// Pulls the static plugin of the Hv.Settings QML module into the test program, so that the import
// in load() finds it. The macro belongs outside any namespace.
Q_IMPORT_QML_PLUGIN(Hv_SettingsPlugin)

using namespace Qt::StringLiterals;

namespace hv::settings {
namespace {

// Tests fill the fixture, call load(), then click and read items by objectName. Fakes that signal
// can be changed later and the views follow; after writing a silent field, a test has to send the
// signal, activate the model or select the pane again.
class SettingsViewsTest : public ::testing::Test
{
protected:
    // Runs after each test, so a missing symbol or a QML warning raised along the way fails a test
    // whose own checks passed.
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }

    // The model must be in the context before the text is loaded, since SettingsView binds to
    // testSettings as it is created. windowShown() comes last, once the views are there to follow
    // it.
    void load()
    {
        model = std::make_unique<SettingsModel>(fixture.dependencies());
        ui.engine().rootContext()->setContextProperty(u"testSettings"_s, model.get());
        ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.Settings
SettingsView { model: testSettings }
)",
                                {680, 560}));
        model->windowShown();
    }
    // Goes through the sidebar row, so the click, the view and the model are tested together. A
    // failed ASSERT leaves this helper but not the test that called it.
    void select(const QString &raw)
    {
        ui.click(ui.item(u"settings.sidebar."_s + raw));
        ASSERT_EQ(model->selection(), raw);
    }
    QString text(const QString &name) { return ui.item(name)->property("text").toString(); }
    //! What a labelled row shows at its trailing edge.
    QString value(const QString &rowName) { return ui.item(rowName)->property("value").toString(); }
    // Does nothing unless HV_SCREENSHOT_DIR is set. The name "general" then gives
    // settings-general-light.png and settings-general-dark.png.
    void shoot(const QString &name)
    {
        const QString shots = qEnvironmentVariable("HV_SCREENSHOT_DIR");
        if (shots.isEmpty()) {
            return;
        }
        QDir().mkpath(shots);
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            // Lets the views take up the new colours before the picture is taken.
            test::spin();
            ui.grab().save(shots + u"/settings-"_s + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
        }
        // Dark came last, so later checks of the test would run in dark without this.
        ui.theme()->appearance()->setDesktopDark(false);
    }

    // Destroyed last of the three, because the model holds pointers and lambdas into it.
    test::SettingsFixture fixture;
    std::unique_ptr<SettingsModel> model;
    test::UiDriver ui; // goes first, before the model its views read
};

TEST_F(SettingsViewsTest, GeneralSignedInThenOut)
{
    fixture.account.user = test::SettingsFixture::user(u"Ada Lovelace"_s, u"+15550100"_s);
    load();
    EXPECT_EQ(text(u"settings.pane.title"_s), u"General"_s);
    EXPECT_TRUE(ui.item(u"settings.sidebar.general"_s)->property("selected").toBool());
    EXPECT_EQ(text(u"settings.general.name"_s), u"Ada Lovelace"_s);
    EXPECT_EQ(text(u"settings.general.phone"_s), u"+15550100"_s);
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"settings.general.signOut"_s)));
    EXPECT_FALSE(test::UiDriver::shown(ui.item(u"settings.general.notSignedIn"_s)));
    // The fixture's login item is Enabled, and with that status the button to the login item
    // settings is hidden.
    EXPECT_FALSE(test::UiDriver::shown(ui.item(u"settings.general.loginItemsSettings"_s)));
    EXPECT_EQ(text(u"settings.general.openAtLogin.status"_s), u"Hovella opens after you log in."_s);
    shoot(u"general"_s);

    ui.click(ui.item(u"settings.general.signOut"_s));
    // The fake does not hold this sign-out, so it is complete once the click has been handled.
    EXPECT_EQ(fixture.account.signOuts, 1);
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"settings.general.notSignedIn"_s)));
    EXPECT_EQ(value(u"settings.general.notSignedIn"_s), u"Not signed in"_s);
    EXPECT_FALSE(test::UiDriver::shown(ui.item(u"settings.general.signOut"_s)));

    // The switch writes through the login item; a failure shows its sentence.
    fixture.loginItem.failure = u"The autostart folder cannot be written."_s;
    // The switch starts on, so this click asks to unregister. The fake refuses with the sentence
    // set above and stays Enabled.
    ui.click(ui.item(u"settings.general.openAtLogin"_s));
    EXPECT_EQ(text(u"settings.general.openAtLogin.status"_s), u"The autostart folder cannot be written."_s);
    ui.click(ui.item(u"settings.general.openApp"_s));
    EXPECT_EQ(fixture.mainWindowRequests, 1);

    // Quick access to recent photos: off while undecided; the switch grants it, and again withdraws it.
    QQuickItem *recentPhotos = ui.item(u"settings.general.recentPhotos"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(recentPhotos), u"Quick access to recent photos"_s);
    EXPECT_FALSE(recentPhotos->property("checked").toBool());
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"settings.general.recentPhotos.note"_s)));
    ui.click(recentPhotos);
    EXPECT_EQ(fixture.photosConsent, true);
    EXPECT_TRUE(recentPhotos->property("checked").toBool());
    ui.click(recentPhotos);
    // Withdrawing stores a plain no; the consent does not go back to undecided.
    EXPECT_EQ(fixture.photosConsent, false);
    EXPECT_FALSE(recentPhotos->property("checked").toBool());
}

TEST_F(SettingsViewsTest, AudioVideoWithAStoredCameraThatIsAbsentAndNoSoundServer)
{
    fixture.devices.stored = u"usb-cam"_s;
    fixture.devices.present = {{u"hovella.synthetic-camera"_s, u"Test Camera"_s}};
    fixture.devices.route = {u"Unavailable"_s, u"Unavailable"_s};
    fixture.desktopPanes = {DesktopSettingsPane::Sound};
    load();
    select(u"audioVideo"_s);
    QQuickItem *picker = ui.item(u"settings.audioVideo.camera"_s);
    // The picker shows the placeholder for the stored id although another camera is present: the
    // test camera is not taken in its place.
    EXPECT_EQ(picker->property("displayText").toString(), u"Unavailable camera (using system default)"_s);
    EXPECT_EQ(value(u"settings.audioVideo.microphone"_s), u"Unavailable"_s);
    EXPECT_EQ(value(u"settings.audioVideo.output"_s), u"Unavailable"_s);
    EXPECT_EQ(value(u"settings.audioVideo.cameraAccess"_s), u"Allowed"_s);
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"settings.audioVideo.sound"_s)));
    EXPECT_FALSE(test::UiDriver::shown(ui.item(u"settings.audioVideo.privacy"_s)));
    EXPECT_FALSE(test::UiDriver::shown(ui.item(u"settings.audioVideo.microphonePrivacy"_s)));
    EXPECT_EQ(value(u"settings.audioVideo.connection"_s), u"Not connected"_s);
    EXPECT_FALSE(test::UiDriver::shown(ui.item(u"settings.audioVideo.musicError"_s)));

    // Both helpers emit, so the open pane must follow without being selected or activated again.
    fixture.devices.plug({u"usb-cam"_s, u"USB Camera"_s});
    fixture.devices.changeRoute({u"Built-in Microphone"_s, u"Speakers"_s});
    EXPECT_EQ(picker->property("displayText").toString(), u"USB Camera"_s);
    EXPECT_EQ(value(u"settings.audioVideo.output"_s), u"Speakers"_s);
    shoot(u"audio-video"_s);
}

TEST_F(SettingsViewsTest, AudioVideoAppleMusicChosenSaysItIsUnavailable)
{
    load();
    select(u"audioVideo"_s);
    // The desktop offers all three of its settings here: at the window's smallest they stay inside the card, as do
    // the access rows' words.
    const QRect card = ui.rectOf(ui.item(u"settings.audioVideo.calling"_s));
    for (const QString &name : {u"settings.audioVideo.sound"_s,
                                u"settings.audioVideo.privacy"_s,
                                u"settings.audioVideo.microphonePrivacy"_s,
                                u"settings.audioVideo.cameraAccess"_s,
                                u"settings.audioVideo.microphoneAccess"_s}) {
        // Adds the item's name to a failure, which would otherwise not say which turn of the loop
        // it came from.
        SCOPED_TRACE(name.toStdString());
        QQuickItem *item = ui.item(name);
        EXPECT_TRUE(test::UiDriver::shown(item));
        EXPECT_TRUE(card.contains(ui.rectOf(item)));
    }
    shoot(u"audio-video-every-desktop-setting"_s);
    auto *pane = qobject_cast<AudioVideoPaneModel *>(model->pane());
    // Chosen through the model, so this also checks that the picker follows a change it did not
    // make itself.
    pane->listenTogether()->chooseProvider(1);
    EXPECT_EQ(ui.item(u"settings.audioVideo.musicProvider"_s)->property("displayText").toString(), u"Apple Music"_s);
    QQuickItem *connect = ui.item(u"settings.audioVideo.musicConnect"_s);
    EXPECT_EQ(connect->property("text").toString(), u"Connect Apple Music"_s);
    // The click runs to the fake's connectProvider, which refuses Apple Music; its signal brings
    // the sentence into the view.
    ui.click(connect);
    EXPECT_EQ(text(u"settings.audioVideo.musicError"_s), u"Apple Music isn't available on Linux."_s);
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"settings.audioVideo.musicError"_s)));

    // Writing the field is silent, so the signal is sent by hand.
    fixture.listening.room = MusicProviderID::AppleMusic;
    Q_EMIT fixture.listening.changed();
    EXPECT_FALSE(ui.item(u"settings.audioVideo.musicProvider"_s)->isEnabled());
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"settings.audioVideo.musicLocked"_s)));
}

TEST_F(SettingsViewsTest, NotificationsWithAndWithoutANotificationServer)
{
    load();
    select(u"notifications"_s);
    EXPECT_EQ(value(u"settings.notifications.status"_s), u"Allowed"_s);
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"settings.notifications.system"_s)));
    EXPECT_FALSE(test::UiDriver::shown(ui.item(u"settings.notifications.request"_s)));
    shoot(u"notifications"_s);

    fixture.notificationStatus = NotificationAuthorizationStatus::Denied;
    // The status has no signal in the fixture, so activation is what makes the open pane read it
    // again.
    model->activated();
    EXPECT_EQ(value(u"settings.notifications.status"_s), u"Denied"_s);
    EXPECT_EQ(text(u"settings.notifications.explanation"_s), u"No notification service is running on this desktop."_s);
    ui.click(ui.item(u"settings.notifications.system"_s));
    EXPECT_EQ(fixture.opened, (QList<DesktopSettingsPane>{DesktopSettingsPane::Notifications}));

    // Not asked yet: the request, which ends with a reading.
    fixture.notificationStatus = NotificationAuthorizationStatus::NotDetermined;
    // Another way to a fresh reading: leaving the pane and coming back builds a new one, which
    // reads the status as it is shown.
    select(u"about"_s);
    select(u"notifications"_s);
    ui.click(ui.item(u"settings.notifications.request"_s));
    EXPECT_EQ(fixture.notificationRequests, 1);
    // The fake grants the request, and the reading after it shows the new status.
    EXPECT_EQ(value(u"settings.notifications.status"_s), u"Allowed"_s);
}

TEST_F(SettingsViewsTest, AboutShowsTheVersionAndTheApplicationID)
{
    load();
    select(u"about"_s);
    EXPECT_EQ(text(u"settings.about.version"_s), u"Version 2.0 (57)"_s);
    EXPECT_EQ(text(u"settings.about.applicationID"_s), u"dev.hovella.app"_s);
    shoot(u"about"_s);
    EXPECT_TRUE(ui.settles());
}

// Each pane, in both schemes: a screen reader names every control it reaches, the pickers' inner text fields are not
// listed apart, and no two rows of a pane read the same.
TEST_F(SettingsViewsTest, EveryControlOfEachPaneHasANameInBothSchemes)
{
    // Signed in and with a camera, so that the account rows and a filled picker are among the
    // controls checked.
    fixture.account.user = test::SettingsFixture::user(u"Ada Lovelace"_s, u"+15550100"_s);
    fixture.devices.present = {{u"hovella.synthetic-camera"_s, u"Test Camera"_s}};
    load();
    for (const QString &pane : {u"general"_s, u"audioVideo"_s, u"notifications"_s, u"about"_s}) {
        select(pane);
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            test::spin();
            const QStringList unnamed = ui.unnamedControls();
            EXPECT_TRUE(unnamed.isEmpty())
                << pane.toStdString() << (dark ? " (dark): " : " (light): ") << unnamed.join(u"; "_s).toStdString();
        }
        // Starts empty for each pane, so a name may return on another pane but not within one.
        QStringList names;
        for (QAccessibleInterface *node : ui.accessibleNodes(ui.item(u"settings.pane.title"_s)->parentItem())) {
            const QString name = node->text(QAccessible::Name);
            // A node without a name is skipped here because the check above already covers unnamed
            // controls; invisible ones are left out of the comparison.
            if (node->state().invisible || name.isEmpty())
                continue;
            EXPECT_FALSE(names.contains(name)) << pane.toStdString() << ": two controls read " << name.toStdString();
            names << name;
        }
    }
    // The loop ended on About, so this pane has to be selected again before its items can be read.
    select(u"audioVideo"_s);
    // An access row speaks its label and its value together, while the picker's name is the label
    // alone.
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"settings.audioVideo.cameraAccess"_s)),
              u"Camera access: Allowed"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"settings.audioVideo.camera"_s)), u"Camera"_s);
    ui.theme()->appearance()->setDesktopDark(false);
}

TEST_F(SettingsViewsTest, UpAndDownMoveThroughTheSidebarAndStopAtItsEnds)
{
    load();
    ui.focus(ui.item(u"settings.sidebar.general"_s));
    // The walk starts on General. The first Up has nowhere to go and stays; three Downs reach
    // About and the fourth stays there. The last Up gives notifications, which shows that the
    // extra Down neither wrapped round nor was remembered.
    const struct
    {
        int key;
        const char16_t *selected;
    } steps[] = {
        {Qt::Key_Up, u"general"},
        {Qt::Key_Down, u"audioVideo"},
        {Qt::Key_Down, u"notifications"},
        {Qt::Key_Down, u"about"},
        {Qt::Key_Down, u"about"},
        {Qt::Key_Up, u"notifications"},
    };
    for (const auto &step : steps) {
        ui.keyClick(step.key);
        test::spin();
        const QString selected = QString::fromUtf16(step.selected);
        EXPECT_EQ(model->selection(), selected);
        EXPECT_EQ(ui.focusedItem(), ui.item(u"settings.sidebar."_s + selected)) << "the focus moves with the selection";
    }
}

} // namespace
} // namespace hv::settings
