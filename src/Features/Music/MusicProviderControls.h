#pragma once

#include <QObject>
#include <QUrl>
#include <qqmlintegration.h>

#include <functional>

namespace hv {

class MusicService;

namespace music {

//! The music sheet's controls of the provider itself: the picker's choice between the two, Connect, and opening the
//! provider's app (its web player when the app is not there). The sheet says when the picker and Connect take input
//! (`setEnabled`), as its panes show them.
class MusicProviderControls : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the music sheet")

public:
    //! Opens a link, else its fallback.
    using Open = std::function<void(const QUrl &primary, const QUrl &fallback)>;

    static constexpr const char *kSpotifyWebAddress = "https://open.spotify.com";
    static constexpr const char *kAppleMusicWebAddress = "https://music.apple.com";

    //! The music facade outlives the controls; without `open`, opening does nothing.
    MusicProviderControls(MusicService &music, Open open, QObject *parent = nullptr);

    void setEnabled(bool pickerEnabled, bool connectEnabled);

    //! 0 for Spotify, 1 for Apple Music; any other index is ignored.
    Q_INVOKABLE void select(int index);
    Q_INVOKABLE void connectProvider();
    Q_INVOKABLE void open();

private:
    MusicService &m_music;
    Open m_open;
    bool m_pickerEnabled = false;
    bool m_connectEnabled = false;
};

} // namespace music
} // namespace hv
