#pragma once

#include <QObject>
#include <QString>
#include <qqmlintegration.h>

namespace hv::music {

//! "m:ss" with no hour field; every negative time reads 0:00.
QString formatPlaybackTime(qint64 ms);

//! The music sheet's two sliders, the playback position and the music volume: what each shows and the user's hand on
//! them. A drag moves the slider only; the sheet sends the seek or the volume when the hand lets go (`seekEnded`,
//! `volumeEnded`), and moves the sliders to what the player reports meanwhile, except the position under a seek.
class MusicSheetSliders : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the music sheet")

    Q_PROPERTY(double position READ position NOTIFY positionChanged FINAL)
    Q_PROPERTY(QString positionText READ positionText NOTIFY positionChanged FINAL)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged FINAL)
    //! The volume as the sheet writes it beside its slider, in whole percent.
    Q_PROPERTY(QString volumeText READ volumeText NOTIFY volumeChanged FINAL)

public:
    explicit MusicSheetSliders(QObject *parent = nullptr);

    double position() const { return m_position; }
    QString positionText() const { return formatPlaybackTime(static_cast<qint64>(m_position)); }
    double volume() const { return m_volume; }
    QString volumeText() const;
    //! The user holds the position slider.
    bool isSeeking() const { return m_isSeeking; }

    void setPosition(double position);
    void setVolume(double volume);

    Q_INVOKABLE void beginSeek();
    Q_INVOKABLE void dragSeek(double position);
    Q_INVOKABLE void endSeek(double position);
    Q_INVOKABLE void dragVolume(double volume);
    //! A volume that is not a number is ignored.
    Q_INVOKABLE void endVolume(double volume);

Q_SIGNALS:
    void positionChanged();
    void volumeChanged();
    //! The user let go of the position slider here.
    void seekEnded(double position);
    //! The user let go of the volume slider here (a finite value).
    void volumeEnded(double volume);

private:
    double m_volume = 50;
    double m_position = 0;
    bool m_isSeeking = false;
};

} // namespace hv::music
