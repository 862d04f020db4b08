/*
 * Holds the measured stage and the hidden-chrome flag, and emits changed when a size, height or
 * flag set here really differs.
 */
#include "Features/PartySession/SessionStage.h"

namespace hv::partysession {

SessionStage::SessionStage(QObject *parent)
    : QObject(parent)
{ }

void SessionStage::setSize(double width, double height)
{
    const QSizeF size(width, height);
    if (size != m_size) {
        m_size = size;
        Q_EMIT changed();
    }
}

void SessionStage::setBottomChromeHeight(double height)
{
    if (height != m_bottomChromeHeight) {
        m_bottomChromeHeight = height;
        Q_EMIT changed();
    }
}

void SessionStage::toggleChrome()
{
    if (m_gameStageShown) {
        return;
    }
    m_chromeHidden = !m_chromeHidden;
    Q_EMIT changed();
}

void SessionStage::showChrome()
{
    // Exchange hands back the old flag, so chrome that was already visible causes no signal.
    if (std::exchange(m_chromeHidden, false)) {
        Q_EMIT changed();
    }
}

} // namespace hv::partysession

#include "moc_SessionStage.cpp"
