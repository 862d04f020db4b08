/*
 * Passes the sheet's provider actions to the music service. Choosing and connecting are refused
 * until setEnabled() allows them, as both flags start false; opening the provider needs only the
 * callback.
 */
#include "Features/Music/MusicProviderControls.h"

#include "Music/MusicService.h"

using namespace Qt::StringLiterals;

namespace hv::music {

MusicProviderControls::MusicProviderControls(MusicService &music, Open open, QObject *parent)
    : QObject(parent)
    , m_music(music)
    , m_open(std::move(open))
{ }

void MusicProviderControls::setEnabled(bool pickerEnabled, bool connectEnabled)
{
    m_pickerEnabled = pickerEnabled;
    m_connectEnabled = connectEnabled;
}

void MusicProviderControls::select(int index)
{
    // Checked here as well as in the view, so a locked picker cannot change the provider through a
    // direct call.
    if (!m_pickerEnabled || index < 0 || index > 1) {
        return;
    }
    m_music.setSelectedProvider(index == 1 ? MusicProviderID::AppleMusic : MusicProviderID::Spotify);
}

void MusicProviderControls::connectProvider()
{
    if (m_connectEnabled) {
        m_music.connect();
    }
}

void MusicProviderControls::open()
{
    if (!m_open) {
        return;
    }
    // The selection is read at the moment of the call, so the link follows a provider changed
    // elsewhere.
    if (m_music.selectedProvider() == MusicProviderID::AppleMusic) {
        m_open(QUrl(u"music://"_s), QUrl(QString::fromLatin1(kAppleMusicWebAddress)));
    } else {
        m_open(QUrl(u"spotify://"_s), QUrl(QString::fromLatin1(kSpotifyWebAddress)));
    }
}

} // namespace hv::music

#include "moc_MusicProviderControls.cpp"
