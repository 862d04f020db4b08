/*
 * Mirrors the music service into one `State` value that the section's getters read. `read()`
 * builds a complete new state at construction, on each `changed` from the service and after a
 * provider is chosen, then hands it over whole, so the picker, texts and button move together
 * under one signal. The user's actions go to the service and never edit the state directly.
 */
#include "Features/Settings/ListenTogetherSettings.h"

#include "CoreModels/Notifying.h"

#include <algorithm>

namespace hv::settings {

ListenTogetherSettings::ListenTogetherSettings(SettingsListening *listening, QObject *parent)
    : QObject(parent)
    , m_listening(listening)
{
    connect(m_listening, &SettingsListening::changed, this, &ListenTogetherSettings::read);
    read();
}

QStringList ListenTogetherSettings::providerNames() const
{
    QStringList names;
    for (const MusicProviderID provider : allMusicProviders) {
        names.append(hv::title(provider));
    }
    return names;
}

void ListenTogetherSettings::chooseProvider(int index)
{
    if (index < 0 || index >= static_cast<int>(allMusicProviders.size())) {
        return;
    }
    m_listening->setSelectedProvider(allMusicProviders.at(static_cast<std::size_t>(index)));
    // A refused choice (a listening session holds the provider) snaps the picker back.
    read();
}

void ListenTogetherSettings::toggleConnection()
{
    // Decides from the state last read, the one the button's label was built from. Disconnecting
    // is let through even while busy; connecting is ignored then, so a second press starts no
    // second attempt.
    if (m_state.connected) {
        m_listening->disconnectProvider();
    } else if (!m_state.busy) {
        m_listening->connectProvider();
    }
}

void ListenTogetherSettings::read()
{
    const SettingsListening &music = *m_listening;
    const MusicProviderID selected = music.selectedProvider();
    State state;
    // The distance from the start of the list is the picker's row: the first provider gives 0, the
    // third gives 2. A provider missing from the list would give the list's size, one past the
    // last row.
    state.providerIndex = static_cast<int>(std::find(allMusicProviders.begin(), allMusicProviders.end(), selected)
                                           - allMusicProviders.begin());
    state.locked = music.roomProvider().has_value();
    switch (music.connectionState()) {
    case MusicConnectionState::Disconnected:
        state.connectionText = tr("Not connected");
        break;
    case MusicConnectionState::Connecting:
        state.connectionText = tr("Connecting…");
        break;
    case MusicConnectionState::Connected:
        state.connectionText = tr("Connected");
        break;
    }
    state.connected = music.connectionState() == MusicConnectionState::Connected;
    state.busy = music.busy();
    state.actionText = (state.connected ? tr("Disconnect %1") : tr("Connect %1")).arg(hv::title(selected));
    state.error = music.lastError().value_or(QString());
    hv::setNotifying(m_state, std::move(state), this, &ListenTogetherSettings::changed);
}

} // namespace hv::settings

#include "moc_ListenTogetherSettings.cpp"
