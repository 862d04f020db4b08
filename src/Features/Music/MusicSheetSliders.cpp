/*
 * Keeps the values of two sliders and reports when the user lets go of one. Dragging moves the
 * stored value only; endSeek and endVolume store the final value first and then emit their signal.
 */
#include "Features/Music/MusicSheetSliders.h"

#include "CoreModels/Notifying.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace hv::music {

QString formatPlaybackTime(qint64 ms)
{
    // Division cuts toward zero, so 3,725,999 ms gives 3725 s and prints as 62:05.
    const qint64 seconds = ms > -1000 ? ms / 1000 : 0;
    const qint64 clamped = std::max<qint64>(seconds, 0);
    return u"%1:%2"_s.arg(clamped / 60).arg(clamped % 60, 2, 10, QLatin1Char('0'));
}

MusicSheetSliders::MusicSheetSliders(QObject *parent)
    : QObject(parent)
{ }

QString MusicSheetSliders::volumeText() const
{
    return tr("%1%").arg(static_cast<int>(std::trunc(m_volume)));
}

void MusicSheetSliders::setPosition(double position)
{
    hv::setNotifying(m_position, position, this, &MusicSheetSliders::positionChanged);
}

void MusicSheetSliders::setVolume(double volume)
{
    hv::setNotifying(m_volume, volume, this, &MusicSheetSliders::volumeChanged);
}

void MusicSheetSliders::beginSeek()
{
    m_isSeeking = true;
}

void MusicSheetSliders::dragSeek(double position)
{
    setPosition(position);
}

void MusicSheetSliders::endSeek(double position)
{
    // Cleared before the signals below, so their handlers already see the seek as over.
    m_isSeeking = false;
    setPosition(position);
    Q_EMIT seekEnded(position);
}

void MusicSheetSliders::dragVolume(double volume)
{
    setVolume(volume);
}

void MusicSheetSliders::endVolume(double volume)
{
    // NaN or an infinity leaves the slider where it was and emits nothing.
    if (!std::isfinite(volume)) {
        return;
    }
    setVolume(volume);
    Q_EMIT volumeEnded(volume);
}

} // namespace hv::music

#include "moc_MusicSheetSliders.cpp"
