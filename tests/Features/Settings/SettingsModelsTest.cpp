// The settings window's rules over fakes: sections and selection, the General, Audio & Video, Notifications and
// About panes.
#include "FakeSettingsPorts.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace hv::settings {
namespace {

using test::SettingsFixture;

TEST(SettingsSectionTest, RawValuesAreExactAndInitialsSplitAtSpacesOnly)
{
    // Going to the raw value and back also proves that no two sections share one, as both could
    // not come back as themselves.
    for (const SettingsSection section : allSettingsSections) {
        EXPECT_EQ(sectionFromRaw(rawValue(section)), section);
    }
    // select() takes these strings, so spelling and case are fixed: "General" with a capital finds
    // no section.
    EXPECT_EQ(rawValue(SettingsSection::AudioVideo), u"audioVideo"_s);
    EXPECT_FALSE(sectionFromRaw(u"General"_s));
    EXPECT_FALSE(sectionFromRaw(u""_s));

    // At most two letters, from the first two words: "ada byron lovelace" gives AB. Spaces at the
    // ends make no empty words, and a name with no word gives a question mark.
    const std::pair<QString, QString> names[] = {
        {u"ada byron lovelace"_s, u"AB"_s},
        {u"   grace   "_s, u"G"_s},
        {u""_s, u"?"_s},
        {u"    "_s, u"?"_s},
        {u"ada\tlovelace"_s, u"A"_s}, // a tab does not split words
        {u"émile zola"_s, u"ÉZ"_s},
    };
    for (const auto &[name, expected] : names) {
        EXPECT_EQ(initials(name), expected) << name.toStdString();
    }
    EXPECT_TRUE(isAllowedWord(u"Allowed"_s));
    EXPECT_FALSE(isAllowedWord(u"allowed"_s));
    EXPECT_FALSE(isAllowedWord(u"Allowed "_s));
}

TEST(SettingsModelTest, EverySelectionMakesAFreshPaneAndAClearedOneShowsGeneral)
{
    SettingsFixture fixture;
    SettingsModel model(fixture.dependencies());
    EXPECT_EQ(model.selection(), u"general"_s);
    // A QPointer turns null when the pane is deleted, which lets the check after the spin see that
    // it is gone. A raw pointer would dangle there.
    QPointer<SettingsPaneModel> first = model.pane();
    ASSERT_TRUE(qobject_cast<GeneralPaneModel *>(first));

    model.select(u"audioVideo"_s);
    EXPECT_TRUE(qobject_cast<AudioVideoPaneModel *>(model.pane()));
    EXPECT_EQ(fixture.devices.cameraReads, 1) << "a new pane reads the devices when it comes on screen";

    // Clearing the selection shows General, and it is a new General pane.
    model.select(u""_s);
    // The selection itself stays empty while General is on show. That is why selecting general
    // next counts as a change and builds another pane.
    EXPECT_EQ(model.selection(), QString());
    auto *cleared = qobject_cast<GeneralPaneModel *>(model.pane());
    ASSERT_TRUE(cleared);
    model.select(u"general"_s);
    // Compares addresses, so it must come while the old pane still exists; once that is freed, a
    // new pane could get the same address.
    EXPECT_NE(model.pane(), cleared);
    // Choosing the row already selected keeps the pane.
    SettingsPaneModel *general = model.pane();
    model.select(u"general"_s);
    EXPECT_EQ(model.pane(), general);
    test::spin();
    EXPECT_FALSE(first) << "a replaced pane goes away";

    model.select(u"about"_s);
    model.windowShown();
    EXPECT_EQ(model.selection(), u"general"_s) << "a window opened again starts on General";
}

TEST(GeneralPaneTest, AccountRowAndASingleSignOutThatHoldsTheButtonUntilItReturns)
{
    SettingsFixture fixture;
    fixture.account.user = SettingsFixture::user(u"ada lovelace"_s);
    SettingsModel model(fixture.dependencies());
    auto *pane = qobject_cast<GeneralPaneModel *>(model.pane());
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->signedIn());
    EXPECT_EQ(pane->displayName(), u"ada lovelace"_s);
    EXPECT_EQ(pane->phoneNumber(), QString());
    EXPECT_EQ(pane->initials(), u"AL"_s);

    // Must be set before signOut(), since the fake looks at it during the call.
    fixture.account.holdSignOut = true;
    pane->signOut();
    pane->signOut();
    // The second press came while the first was still waiting, so it must not reach the account.
    EXPECT_EQ(fixture.account.signOuts, 1);
    EXPECT_TRUE(pane->signingOut());
    EXPECT_FALSE(pane->signedIn()) << "the session is signed out before the server has answered";
    fixture.account.release();
    // Lets the waiting coroutine resume and the pane drop its signing-out state.
    test::spin();
    EXPECT_FALSE(pane->signingOut());

    // Reselecting General builds a fresh pane that reads the login item again.
    fixture.account.setUser(SettingsFixture::user(u"Grace"_s, u"+15550100"_s));
    // The fake gives no signal for this, so the running pane cannot notice; leaving General and
    // coming back makes one that reads it.
    fixture.loginItem.current = LoginItemStatus::RequiresApproval;
    model.select(u"about"_s);
    model.select(u"general"_s);
    // The old pointer belongs to a replaced pane and must not be used from here on.
    pane = qobject_cast<GeneralPaneModel *>(model.pane());
    EXPECT_EQ(pane->phoneNumber(), u"+15550100"_s);
    EXPECT_TRUE(pane->launchAtLogin()->requiresApproval());
    pane->openApp();
    EXPECT_EQ(fixture.mainWindowRequests, 1);
}

TEST(GeneralPaneTest, ShowingTheWindowAgainReadsTheLoginItem)
{
    SettingsFixture fixture;
    SettingsModel model(fixture.dependencies());
    auto *pane = qobject_cast<GeneralPaneModel *>(model.pane());
    EXPECT_EQ(pane->launchAtLogin()->statusText(), u"Hovella opens after you log in."_s);
    fixture.loginItem.current = LoginItemStatus::NotRegistered;
    // General is already selected, so the same pane stays and the pointer is still valid. It reads
    // the status again, and with the preference on but no registration the sentence changes.
    model.windowShown();
    EXPECT_EQ(pane->launchAtLogin()->statusText(), u"Hovella could not register as a login item."_s);
}

TEST(GeneralPaneTest, TheRecentPhotosSwitchFollowsTheConsentTheChatStored)
{
    SettingsFixture fixture;
    SettingsModel model(fixture.dependencies());
    auto *pane = qobject_cast<GeneralPaneModel *>(model.pane());
    EXPECT_FALSE(pane->recentPhotosAllowed());
    // Allowed in the chat's question while the window was away: showing it again reads that.
    fixture.photosConsent = true;
    // Set up after the field was written and before the window is shown, so the one signal counted
    // comes from that fresh reading.
    QSignalSpy changed(pane, &GeneralPaneModel::recentPhotosAllowedChanged);
    model.windowShown();
    EXPECT_TRUE(pane->recentPhotosAllowed());
    EXPECT_EQ(changed.count(), 1);
    pane->setRecentPhotosAllowed(false);
    // Holds for a stored no but not for none, as an empty optional does not equal false. Turning
    // the switch off is a decision, not a return to undecided.
    EXPECT_EQ(fixture.photosConsent, false);
    EXPECT_FALSE(pane->recentPhotosAllowed());
}

struct AudioVideoFixture : SettingsFixture
{
    // The pane returned lasts until another section is selected. Null would mean that the
    // selection gave another kind of pane.
    AudioVideoPaneModel *open(SettingsModel &model)
    {
        model.select(u"audioVideo"_s);
        return qobject_cast<AudioVideoPaneModel *>(model.pane());
    }
};

TEST(AudioVideoPaneTest, CameraChoiceIsStoredAndMovesCallsButOnlyWhenTheUserChooses)
{
    AudioVideoFixture fixture;
    fixture.devices.present = {{u"usb-cam"_s, u"USB Camera"_s}, {u"hovella.synthetic-camera"_s, u"Test Camera"_s}};
    SettingsModel model(fixture.dependencies());
    AudioVideoPaneModel *pane = fixture.open(model);
    // Index 0 is the system default and the cameras follow in the order of the device list, so the
    // USB camera, first in that list, is option 1.
    EXPECT_EQ(pane->cameraOptions(), (QStringList{u"System Default"_s, u"USB Camera"_s, u"Test Camera"_s}));
    EXPECT_EQ(pane->cameraIndex(), 0);

    pane->chooseCamera(1);
    EXPECT_EQ(fixture.devices.stored, u"usb-cam"_s);
    EXPECT_EQ(pane->cameraIndex(), 1);
    EXPECT_EQ(fixture.devices.resets, 1);
    pane->chooseCamera(0);
    EXPECT_EQ(fixture.devices.stored, std::nullopt) << "the system default forgets the choice";
    EXPECT_EQ(fixture.devices.resets, 2);
    pane->chooseCamera(7);
    EXPECT_EQ(fixture.devices.resets, 2) << "an option that is not there changes nothing";

    // Refreshes load the stored choice without storing it again or moving a call.
    fixture.devices.stored = u"usb-cam"_s;
    // The stored choice was changed without going through chooseCamera, so the pane may move its
    // index but must not reset the calls.
    pane->activated();
    EXPECT_EQ(pane->cameraIndex(), 1);
    EXPECT_EQ(fixture.devices.resets, 2);
}

TEST(AudioVideoPaneTest, AnUnpluggedChoiceStaysSelectedUntilItsCameraIsPluggedIn)
{
    AudioVideoFixture fixture;
    fixture.devices.stored = u"usb-cam"_s;
    SettingsModel model(fixture.dependencies());
    AudioVideoPaneModel *pane = fixture.open(model);
    // With no camera present, the list is the default plus a placeholder for the stored id, so
    // index 1 is the placeholder.
    EXPECT_EQ(pane->cameraOptions(),
              (QStringList{u"System Default"_s, u"Unavailable camera (using system default)"_s}));
    EXPECT_EQ(pane->cameraIndex(), 1);

    QSignalSpy routeSpy(pane, &AudioVideoPaneModel::audioRouteChanged);
    fixture.devices.plug({u"usb-cam"_s, u"USB Camera"_s});
    EXPECT_EQ(pane->cameraOptions(), (QStringList{u"System Default"_s, u"USB Camera"_s}));
    // The index is the same but now means the real camera, found by its id; the placeholder is
    // gone.
    EXPECT_EQ(pane->cameraIndex(), 1);
    EXPECT_EQ(fixture.devices.stored, u"usb-cam"_s);
    EXPECT_EQ(routeSpy.count(), 0);
}

TEST(AudioVideoPaneTest, DeviceNamesFollowTheSoundServerAndAccessIsReadOnActivation)
{
    AudioVideoFixture fixture;
    fixture.devices.camera = CaptureAccess::Denied;
    fixture.desktopPanes = {DesktopSettingsPane::Sound};
    SettingsModel model(fixture.dependencies());
    AudioVideoPaneModel *pane = fixture.open(model);
    EXPECT_EQ(pane->cameraStatus(), u"Denied"_s);
    EXPECT_EQ(pane->microphoneStatus(), u"Allowed"_s);
    EXPECT_FALSE(pane->cameraAllowed());
    EXPECT_TRUE(pane->microphoneAllowed());
    EXPECT_EQ(pane->microphoneName(), u"Built-in Microphone"_s);
    EXPECT_EQ(pane->outputName(), u"Speakers"_s);
    EXPECT_EQ(fixture.devices.monitorStarts, 1);

    // Taken as a baseline, so the check holds however many reads opening the pane needed.
    const int reads = fixture.devices.cameraReads;
    fixture.devices.changeRoute({u"Built-in Microphone"_s, u"Headphones"_s});
    EXPECT_EQ(pane->outputName(), u"Headphones"_s);
    EXPECT_EQ(fixture.devices.cameraReads, reads) << "a route change leaves the camera list alone";

    // No sound server: the sound server layer names both "Unavailable".
    fixture.devices.changeRoute({u"Unavailable"_s, u"Unavailable"_s});
    EXPECT_EQ(pane->microphoneName(), u"Unavailable"_s);

    // The fake has no signal for access, so activation is what brings the new word.
    fixture.devices.camera = CaptureAccess::Authorized;
    pane->activated();
    EXPECT_EQ(pane->cameraStatus(), u"Allowed"_s);

    EXPECT_TRUE(pane->hasSoundSettings());
    EXPECT_FALSE(pane->hasCameraSettings());
    // This desktop has just the sound settings, so the call is dropped: the opened list ends with
    // Sound alone.
    pane->openCameraSettings();
    pane->openSoundSettings();
    EXPECT_EQ(fixture.opened, (QList<DesktopSettingsPane>{DesktopSettingsPane::Sound}));
}

TEST(AudioVideoPaneTest, ListenTogetherPickerConnectionAndErrors)
{
    AudioVideoFixture fixture;
    SettingsModel model(fixture.dependencies());
    ListenTogetherSettings *music = fixture.open(model)->listenTogether();
    EXPECT_EQ(music->providerNames(), (QStringList{u"Spotify"_s, u"Apple Music"_s}));
    EXPECT_EQ(music->connectionText(), u"Not connected"_s);
    EXPECT_EQ(music->actionText(), u"Connect Spotify"_s);

    QSignalSpy changed(music, &ListenTogetherSettings::changed);
    fixture.listening.state = MusicConnectionState::Connecting;
    Q_EMIT fixture.listening.changed();
    // The second signal brings the same state, so it is compared with what is shown and dropped.
    Q_EMIT fixture.listening.changed();
    EXPECT_EQ(changed.count(), 1) << "the section notifies only when what it shows differs";
    EXPECT_EQ(music->connectionText(), u"Connecting…"_s);
    EXPECT_FALSE(music->isBusy()) << "connecting alone does not disable Connect";
    fixture.listening.isBusy = true;
    Q_EMIT fixture.listening.changed();
    music->toggleConnection();
    EXPECT_EQ(fixture.listening.connects, 0) << "Connect does nothing while busy";
    fixture.listening.isBusy = false;
    Q_EMIT fixture.listening.changed();
    // The button connects or disconnects by the current state: this press makes the fake
    // Connected, the next one disconnects it again.
    music->toggleConnection();
    EXPECT_EQ(music->actionText(), u"Disconnect Spotify"_s);
    music->toggleConnection();
    EXPECT_EQ(fixture.listening.disconnects, 1);

    // Apple Music: chosen and asked to connect, it says it is not available here.
    music->chooseProvider(1);
    EXPECT_EQ(music->providerIndex(), 1);
    EXPECT_EQ(music->actionText(), u"Connect Apple Music"_s);
    // Goes through the fake's connectProvider, which for Apple Music sets the error and leaves the
    // state Disconnected.
    music->toggleConnection();
    EXPECT_EQ(music->error(), u"Apple Music isn't available on Linux."_s);

    // A listening session holds the provider: the picker is locked and a choice snaps back.
    fixture.listening.room = MusicProviderID::AppleMusic;
    Q_EMIT fixture.listening.changed();
    EXPECT_TRUE(music->providerLocked());
    // Index 0 is Spotify; the fake puts the room's Apple Music in its place, and the picker has to
    // read that back as index 1.
    music->chooseProvider(0);
    EXPECT_EQ(music->providerIndex(), 1);
}

TEST(NotificationsPaneTest, StatusWordsExplanationsAndButtons)
{
    struct Case
    {
        NotificationAuthorizationStatus status;
        QString word;
        QString explanation;
        bool canRequest;
    };
    // Of these, only the undetermined state can still be requested. Provisional and Ephemeral
    // share the explanation of Authorized but have words of their own, and the last row casts a
    // number to the enum to reach the fallback words.
    const Case cases[] = {
        {NotificationAuthorizationStatus::NotDetermined,
         u"Not requested"_s,
         u"Hovella has not asked for notification access yet."_s,
         true},
        {NotificationAuthorizationStatus::Denied,
         u"Denied"_s,
         u"No notification service is running on this desktop."_s,
         false},
        {NotificationAuthorizationStatus::Authorized,
         u"Allowed"_s,
         u"Hovella can show incoming calls and activity."_s,
         false},
        {NotificationAuthorizationStatus::Provisional,
         u"Provisional"_s,
         u"Hovella can show incoming calls and activity."_s,
         false},
        {NotificationAuthorizationStatus::Ephemeral,
         u"Temporary"_s,
         u"Hovella can show incoming calls and activity."_s,
         false},
        {static_cast<NotificationAuthorizationStatus>(9),
         u"Unknown"_s,
         u"Notification availability could not be determined."_s,
         false},
    };
    for (const Case &c : cases) {
        SettingsFixture fixture;
        fixture.notificationStatus = c.status;
        NotificationsPaneModel pane({fixture.notifications(), fixture.desktop()});
        EXPECT_EQ(pane.statusWord(), u"Not requested"_s) << "before the first reading";
        // The fake's status task finishes without suspending, so the result is there when shown()
        // returns and no spin is needed.
        pane.shown();
        EXPECT_EQ(pane.statusWord(), c.word);
        EXPECT_EQ(pane.allowed(), c.word == u"Allowed"_s) << "only that word draws in green";
        EXPECT_EQ(pane.explanation(), c.explanation);
        EXPECT_EQ(pane.canRequest(), c.canRequest);
    }
}

TEST(NotificationsPaneTest, AllowAsksOnceAndEndsWithAReading)
{
    SettingsFixture fixture;
    fixture.notificationStatus = NotificationAuthorizationStatus::NotDetermined;
    fixture.desktopPanes.clear();
    NotificationsPaneModel pane({fixture.notifications(), fixture.desktop()});
    pane.shown();
    QSignalSpy requesting(&pane, &NotificationsPaneModel::requestingChanged);
    pane.requestAuthorization();
    EXPECT_EQ(fixture.notificationRequests, 1);
    // Both signals come within the call above, as the fake's tasks finish at once.
    EXPECT_EQ(requesting.count(), 2) << "on while asking, off once the reading is in";
    EXPECT_FALSE(pane.requesting());
    // The word comes from the new reading: the fake's request switched the status to Authorized.
    EXPECT_EQ(pane.statusWord(), u"Allowed"_s);
    EXPECT_FALSE(pane.hasSystemSettings()) << "a desktop without notification settings shows no button";
    pane.openSystemSettings();
    EXPECT_TRUE(fixture.opened.isEmpty());

    // Changed outside the app: the next activation reads it.
    fixture.notificationStatus = NotificationAuthorizationStatus::Denied;
    pane.activated();
    EXPECT_EQ(pane.statusWord(), u"Denied"_s);
}

TEST(AboutPaneTest, VersionLineShowsADashForWhatIsMissingOrNotText)
{
    // In the second row the version is the number 2.0, not the text "2.0", so it counts as missing
    // and a dash takes its place. Each part falls back by itself, and with no dictionary at all
    // both do.
    const std::pair<std::optional<InfoDictionary>, QString> cases[] = {
        {InfoDictionary{{u"CFBundleShortVersionString"_s, u"2.0"_s}, {u"CFBundleVersion"_s, u"57"_s}},
         u"Version 2.0 (57)"_s},
        {InfoDictionary{{u"CFBundleShortVersionString"_s, 2.0}, {u"CFBundleVersion"_s, u"57"_s}},
         u"Version \u2014 (57)"_s},
        {InfoDictionary{{u"CFBundleShortVersionString"_s, u"1.4"_s}}, u"Version 1.4 (\u2014)"_s},
        {std::nullopt, u"Version \u2014 (\u2014)"_s},
    };
    for (const auto &[info, expected] : cases) {
        EXPECT_EQ(AboutPaneModel(info).versionText(), expected);
    }
    // The id does not come from the dictionary, so it is there without one.
    EXPECT_EQ(AboutPaneModel(std::nullopt).applicationID(), u"dev.hovella.app"_s);
}

} // namespace
} // namespace hv::settings
