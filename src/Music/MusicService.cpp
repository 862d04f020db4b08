/*
 * Two music providers sit behind one object, and each call goes to whichever is selected at that
 * moment. The selection is read from the stored settings at construction, written back on each
 * accepted or refused change, and can be held by a room. Changes in either provider come out as
 * one stateChanged signal, so observers read the current values again. Polling is counted across
 * its users and runs on the selected provider, so a change of selection has to move it along.
 */
#include "Music/MusicService.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Session/DataVault.h"

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Serves both as the stored setting, which the constructor compares with when it reads the choice
// back, and as the prefix of syncFingerprint(), so a changed spelling affects both.
QString providerRawValue(MusicProviderID provider)
{
    return provider == MusicProviderID::AppleMusic ? u"apple_music"_s : u"spotify"_s;
}

} // namespace

MusicService::MusicService(const AppConfig &config,
                           std::shared_ptr<DataVault> vault,
                           Platform platform,
                           QObject *parent)
    : QObject(parent)
    , m_defaults(platform.spotify.defaults)
{
    // Copied out first, because the next line moves `platform.spotify` away and the Apple Music
    // provider needs the same clock.
    auto clock = platform.spotify.clock;
    m_spotify = std::make_unique<SpotifyService>(config, std::move(vault), std::move(platform.spotify));
    m_appleMusic = std::make_unique<AppleMusicService>(std::move(platform.musicKit), clock, m_defaults);
    // Any other stored value, or none, leaves the header's default, Spotify.
    if (m_defaults.value(QString::fromLatin1(kProviderKey)).toString() == u"apple_music"_s) {
        m_selectedProvider = MusicProviderID::AppleMusic;
    }
    for (MusicProvider *each :
         {static_cast<MusicProvider *>(m_spotify.get()), static_cast<MusicProvider *>(m_appleMusic.get())}) {
        // The provider that is not selected is wired too, so stateChanged can fire without any
        // forwarded value having changed.
        for (auto signal : {&MusicProvider::connectionStateChanged,
                            &MusicProvider::playbackChanged,
                            &MusicProvider::queueChanged,
                            &MusicProvider::busyChanged,
                            &MusicProvider::lastErrorChanged,
                            &MusicProvider::lastSyncDriftMSChanged}) {
            QObject::connect(each, signal, this, &MusicService::stateChanged);
        }
    }
    // A volume left lowered by a run that ended in the middle of a call is given back now.
    m_spotify->restoreRememberedVolume();
}

MusicService::~MusicService() = default;

MusicProvider &MusicService::provider(MusicProviderID id) const
{
    if (id == MusicProviderID::AppleMusic) {
        return *m_appleMusic;
    }
    return *m_spotify;
}

MusicProvider &MusicService::selected() const
{
    return provider(m_selectedProvider);
}

void MusicService::writeSelection(MusicProviderID provider)
{
    m_defaults.setValue(QString::fromLatin1(kProviderKey), providerRawValue(provider));
    m_defaults.sync();
}

void MusicService::setRoomProvider(std::optional<MusicProviderID> provider)
{
    setNotifying(m_roomProvider, provider, this, &MusicService::roomProviderChanged);
}

void MusicService::setSelectedProvider(MusicProviderID provider)
{
    const MusicProviderID previous = m_selectedProvider;
    if (provider == previous) {
        return;
    }
    // With the room and the selection both on Spotify, asking for Apple Music switches the field
    // there and back with a signal each time, so a control bound to it returns to Spotify.
    if (m_roomProvider && *m_roomProvider != provider) {
        // Refused: the session holds the choice. Observers see the attempt undone.
        m_selectedProvider = provider;
        Q_EMIT selectedProviderChanged();
        m_selectedProvider = *m_roomProvider;
        Q_EMIT selectedProviderChanged();
        Q_EMIT stateChanged();
        writeSelection(*m_roomProvider);
        // Polling moves only if the selection was not yet the room's provider, as after
        // setRoomProvider() alone, which leaves the selection as it was.
        if (m_pollingConsumers >= 1 && previous != *m_roomProvider) {
            this->provider(previous).stopPolling();
            this->provider(*m_roomProvider).startPolling();
        }
        return;
    }
    m_selectedProvider = provider;
    Q_EMIT selectedProviderChanged();
    Q_EMIT stateChanged();
    writeSelection(provider);
    if (m_pollingConsumers < 1) {
        return;
    }
    // `previous` is needed here because selected() already answers with the new provider; `this->`
    // reaches the method that the parameter's name hides.
    this->provider(previous).stopPolling();
    this->provider(provider).startPolling();
}

void MusicService::lockRoomProvider(MusicProviderID provider)
{
    // The room's provider goes first: if an earlier lock still held the other one,
    // setSelectedProvider() would refuse the change.
    setRoomProvider(provider);
    setSelectedProvider(provider);
}

void MusicService::unlockRoomProvider()
{
    // The selection stays on the room's provider; the choice from before the lock is not brought
    // back.
    if (m_roomProvider) {
        setRoomProvider(std::nullopt);
    }
}

void MusicService::startPolling()
{
    ++m_pollingConsumers;
    Q_EMIT pollingConsumersChanged();
    // Only the step from zero to one starts the provider; later users just raise the count, and
    // each owes one stopPolling().
    if (m_pollingConsumers == 1) {
        selected().startPolling();
    }
}

void MusicService::stopPolling()
{
    // A surplus stop keeps the count at zero and emits nothing, though the provider is still told
    // to stop.
    if (m_pollingConsumers > 0) {
        --m_pollingConsumers;
        Q_EMIT pollingConsumersChanged();
    }
    if (m_pollingConsumers == 0) {
        selected().stopPolling();
    }
}

bool MusicService::isAuthorized() const
{
    // For Spotify, being connected is what counts as authorized.
    if (m_selectedProvider == MusicProviderID::AppleMusic) {
        return m_appleMusic->isAuthorized();
    }
    return m_spotify->isConnected();
}

std::optional<QString> MusicService::syncFingerprint() const
{
    const auto fingerprint = selected().syncFingerprint();
    if (!fingerprint) {
        return std::nullopt;
    }
    // The prefix keeps equal fingerprints of the two providers apart.
    return providerRawValue(m_selectedProvider) + u'|' + *fingerprint;
}

void MusicService::connect()
{
    detach(selected().connect());
}

void MusicService::disconnect()
{
    selected().disconnect();
}

QCoro::Task<void> MusicService::refresh()
{
    // The provider is picked once, before the wait, so a change of selection meanwhile does not
    // redirect work already begun.
    auto refreshing = selected().refresh();
    co_await refreshing;
}

QCoro::Task<void> MusicService::togglePlayback()
{
    auto toggling = selected().togglePlayback();
    co_await toggling;
}

QCoro::Task<void> MusicService::skipNext()
{
    auto skipping = selected().skipNext();
    co_await skipping;
}

QCoro::Task<void> MusicService::skipPrevious()
{
    auto skipping = selected().skipPrevious();
    co_await skipping;
}

QCoro::Task<void>
MusicService::perform(MusicCommandAction action, std::optional<qint64> positionMS, std::optional<QUuid> commandID)
{
    // No result comes back from here: MusicRoomCommands awaits this and then reads lastError() to
    // learn whether the control failed.
    auto performing = selected().perform(action, positionMS, commandID);
    co_await performing;
}

QCoro::Task<void> MusicService::setVolume(int percent)
{
    auto setting = selected().setVolume(percent);
    co_await setting;
}

QCoro::Task<void> MusicService::synchronize(MusicActivityDTO activity, double serverClockOffsetMS)
{
    // Aligning a provider the room is not using would move the wrong player.
    if (activity.provider != m_selectedProvider) {
        co_return;
    }
    auto aligning = selected().synchronize(activity.playback, activity.provider, serverClockOffsetMS);
    co_await aligning;
}

void MusicService::setAudioBalance(CallAudioBalance balance)
{
    m_spotify->setAudioBalance(balance);
}

void MusicService::endCallAudioBalance()
{
    m_spotify->endCallAudioBalance();
}

void MusicService::applicationDidBecomeActive()
{
    m_appleMusic->applicationDidBecomeActive();
}

} // namespace hv

#include "moc_MusicService.cpp"
