#pragma once

#include "Music/MusicActivityStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <qqmlintegration.h>

namespace hv {

class MusicService;

namespace music {

//! The compact now-playing strip: the session's playback with room controls while the party listens together,
//! else the selected provider's own playback with local controls. Keeps no state of its own; every value comes
//! from the facade and the session's store each time either changes. Whoever places it decides what managing
//! means (`manageRequested`). Main thread only.
class NowPlayingStripModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by whoever places the strip")

    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed FINAL)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed FINAL)
    Q_PROPERTY(QUrl artworkURL READ artworkURLValue NOTIFY changed FINAL)
    Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QString playPauseLabel READ playPauseLabel NOTIFY changed FINAL)

public:
    NowPlayingStripModel(MusicService &music, QObject *parent = nullptr);

    void setRoom(MusicActivityStore *room);
    void setCanManage(bool canManage);

    QString title() const;
    QString subtitle() const;
    bool isPlaying() const;
    std::optional<QUrl> artworkURL() const;
    QUrl artworkURLValue() const { return artworkURL().value_or(QUrl()); }
    bool canControlPlayback() const;
    bool controlsEnabled() const;
    QString playPauseLabel() const { return isPlaying() ? tr("Pause shared music") : tr("Play shared music"); }

    Q_INVOKABLE void playPause();
    Q_INVOKABLE void next();
    Q_INVOKABLE void manage() { Q_EMIT manageRequested(); }

Q_SIGNALS:
    void changed();
    void manageRequested();

private:
    bool hasSession() const;
    static QCoro::Task<void> runPlayPause(QPointer<NowPlayingStripModel> self);
    static QCoro::Task<void> runNext(QPointer<NowPlayingStripModel> self);

    MusicService &m_music;
    QPointer<MusicActivityStore> m_room;
    QList<QMetaObject::Connection> m_roomConnections;
    bool m_canManage = true;
};

} // namespace music
} // namespace hv
