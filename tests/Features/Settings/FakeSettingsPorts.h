/*
 * Lets the settings models run with no real account, devices, music service or desktop behind
 * them. Tests set the fakes' public fields for what a port answers and read the counters for what
 * it was asked. Writing a field is silent; setUser, plug and changeRoute change it and then emit,
 * as a real change would. SettingsFixture owns the fakes and hands out pointers and lambdas bound
 * to itself through dependencies(), so it must outlive the model and stay at one address.
 */
#pragma once

#include "Features/Settings/SettingsModel.h"
#include "Features/Settings/SettingsPorts.h"
#include "Platform/LoginItemService.h"

#include <QCoroSignal>

#include <QTemporaryDir>

namespace hv::test {

using namespace hv::settings;

//! An account whose sign-out waits until the test lets it finish.
class FakeSettingsAccount final : public SettingsAccount
{
    Q_OBJECT

public:
    std::optional<UserDTO> user;
    int signOuts = 0;
    bool holdSignOut = false;

    std::optional<UserDTO> currentUser() const override { return user; }
    // The user is gone and the change announced before any wait, so a held sign-out shows a
    // signed-out session with the call still pending. Without holdSignOut the task finishes inside
    // the call.
    QCoro::Task<void> signOut() override
    {
        ++signOuts;
        user.reset();
        Q_EMIT currentUserChanged();
        if (holdSignOut) {
            // The wait starts here, so a release() emitted earlier is lost: the signal is not
            // remembered.
            co_await qCoro(this, &FakeSettingsAccount::released);
        }
    }
    void setUser(std::optional<UserDTO> value)
    {
        user = std::move(value);
        Q_EMIT currentUserChanged();
    }
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

class FakeSettingsDevices final : public SettingsDevices
{
    Q_OBJECT

public:
    CaptureAccess camera = CaptureAccess::Authorized;
    CaptureAccess microphone = CaptureAccess::Authorized;
    QList<SettingsCamera> present;
    std::optional<QString> stored;
    AudioRouteNames route{QStringLiteral("Built-in Microphone"), QStringLiteral("Speakers")};
    int resets = 0;
    int monitorStarts = 0;
    int cameraReads = 0;

    CaptureAccess cameraAccess() override { return camera; }
    CaptureAccess microphoneAccess() override { return microphone; }
    QList<SettingsCamera> cameras() override
    {
        ++cameraReads;
        return present;
    }
    std::optional<QString> preferredCameraID() const override { return stored; }
    void setPreferredCameraID(const std::optional<QString> &id) override
    {
        // An empty id counts as no choice: "usb-cam" is kept, while an empty id and none both end
        // as none, the system default.
        stored = id && !id->isEmpty() ? id : std::nullopt;
    }
    void resetCallCameras() override { ++resets; }
    void startAudioMonitoring() override { ++monitorStarts; }
    AudioRouteNames audioRoute() override { return route; }

    // Appends before emitting, so a slot that calls cameras() already finds the new one. The
    // stored choice is left alone.
    void plug(SettingsCamera camera)
    {
        present.append(std::move(camera));
        Q_EMIT camerasChanged();
    }
    void changeRoute(AudioRouteNames names)
    {
        route = std::move(names);
        Q_EMIT audioRouteChanged();
    }
};

class FakeSettingsListening final : public SettingsListening
{
    Q_OBJECT

public:
    MusicProviderID selected = MusicProviderID::Spotify;
    // Set while a listening session holds the provider; it then wins over a choice.
    std::optional<MusicProviderID> room;
    MusicConnectionState state = MusicConnectionState::Disconnected;
    bool isBusy = false;
    std::optional<QString> error;
    int connects = 0;
    int disconnects = 0;

    MusicProviderID selectedProvider() const override { return selected; }
    void setSelectedProvider(MusicProviderID provider) override
    {
        // With room at AppleMusic, asking for Spotify leaves AppleMusic selected. The signal goes
        // out even so, which lets a picker that moved snap back.
        selected = room.value_or(provider);
        Q_EMIT changed();
    }
    std::optional<MusicProviderID> roomProvider() const override { return room; }
    MusicConnectionState connectionState() const override { return state; }
    bool busy() const override { return isBusy; }
    std::optional<QString> lastError() const override { return error; }
    void connectProvider() override
    {
        // Counts the attempt before its outcome, so a refused Apple Music connection is counted
        // too. The error it leaves stays until a test resets it.
        ++connects;
        // As the facade does for Apple Music on this platform.
        if (selected == MusicProviderID::AppleMusic) {
            error = QStringLiteral("Apple Music isn't available on Linux.");
        } else {
            state = MusicConnectionState::Connected;
        }
        Q_EMIT changed();
    }
    void disconnectProvider() override
    {
        ++disconnects;
        state = MusicConnectionState::Disconnected;
        Q_EMIT changed();
    }
};

class FakeLoginItem final : public LoginItemService
{
public:
    LoginItemStatus current = LoginItemStatus::Enabled;
    // When set, both calls return this sentence and leave the status as it was; none means
    // success.
    std::optional<QString> failure;
    int opened = 0;

    LoginItemStatus status() const override { return current; }
    std::optional<QString> registerItem() override
    {
        if (!failure) {
            current = LoginItemStatus::Enabled;
        }
        return failure;
    }
    std::optional<QString> unregisterItem() override
    {
        if (!failure) {
            current = LoginItemStatus::NotRegistered;
        }
        return failure;
    }
    void openSettings() override { ++opened; }
};

//! Every port of the window over fakes, with a defaults file of the test's own.
struct SettingsFixture
{
    // Declared first, so it is destroyed last among the members; the defaults file lives inside
    // it.
    QTemporaryDir dir;
    FakeSettingsAccount account;
    FakeSettingsDevices devices;
    FakeSettingsListening listening;
    FakeLoginItem loginItem;
    int mainWindowRequests = 0;
    std::optional<bool> photosConsent; // none: undecided
    NotificationAuthorizationStatus notificationStatus = NotificationAuthorizationStatus::Authorized;
    int notificationRequests = 0;
    QList<DesktopSettingsPane> desktopPanes{DesktopSettingsPane::Sound,
                                            DesktopSettingsPane::CameraPrivacy,
                                            DesktopSettingsPane::MicrophonePrivacy,
                                            DesktopSettingsPane::Notifications};
    QList<DesktopSettingsPane> opened;
    std::optional<InfoDictionary> info =
        InfoDictionary{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.0")},
                       {QStringLiteral("CFBundleVersion"), QStringLiteral("57")}};

    static UserDTO user(QString name, std::optional<QString> phone = std::nullopt)
    {
        UserDTO user;
        user.id = UserID(QUuid::createUuid());
        user.displayName = std::move(name);
        user.phoneE164 = std::move(phone);
        return user;
    }

    // Finishes without suspending: a caller that awaits it goes on at once, with no turn of the
    // event loop. The value is a by-value parameter and so lives in the coroutine itself.
    template <typename T> static QCoro::Task<T> ready(T value) { co_return value; }

    SettingsNotifications notifications()
    {
        return {.status =
                    [this] {
                        return ready(notificationStatus);
                    },
                .request =
                    [this] {
                        // Grants before it returns, so a status reading that follows a request
                        // finds Authorized.
                        ++notificationRequests;
                        notificationStatus = NotificationAuthorizationStatus::Authorized;
                        return ready(true);
                    }};
    }
    SettingsDesktop desktop()
    {
        return {.has =
                    [this](DesktopSettingsPane pane) {
                        return desktopPanes.contains(pane);
                    },
                .open =
                    [this](DesktopSettingsPane pane) {
                        opened.append(pane);
                    }};
    }
    // The notification status, the list of desktop panes and the photo consent are read through
    // the lambdas when asked, so later changes to those fields reach a model already built.
    SettingsModel::Dependencies dependencies()
    {
        return {.account = &account,
                .devices = &devices,
                .listening = &listening,
                .defaults = UserDefaults::atPath(dir.filePath(QStringLiteral("hovella.conf"))),
                .loginItem = &loginItem,
                .openMainWindow =
                    [this] {
                        ++mainWindowRequests;
                    },
                .notifications = notifications(),
                .desktop = desktop(),
                .info = info,
                .photos = {.allowed =
                               [this] {
                                   // Undecided and refused both read as false here; a test that
                                   // must tell them apart looks at photosConsent itself.
                                   return photosConsent.value_or(false);
                               },
                           .setAllowed =
                               [this](bool allowed) {
                                   photosConsent = allowed;
                               }}};
    }
};

} // namespace hv::test
