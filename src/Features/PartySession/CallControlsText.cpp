/*
 * Pure functions that turn sizes and unread counts into layout choices and label text.
 */
#include "Features/PartySession/CallControlsText.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace hv::partysession::controls {

bool isCompactLayout(double availableWidth, bool dense)
{
    // A width of 300 is compact at full size, being under 380, but fits one row when dense, where
    // 268 is enough.
    return std::isnan(availableWidth) ||
           !(availableWidth >= (dense ? kDenseOneRowMinimumWidth : kOneRowMinimumWidth));
}

bool isDense(double stageHeight)
{
    return stageHeight < kDenseBelowStageHeight;
}

QString chatAccessibilityLabel(bool isChatOpen, qint64 unread)
{
    if (isChatOpen) {
        return u"Close chat"_s;
    }
    if (unread < 1) {
        return u"Chat"_s;
    }
    return u"Chat, "_s + QString::number(unread) + u" unread"_s;
}

QString unreadBadgeText(qint64 unread)
{
    if (unread < 1) {
        return {};
    }
    // An unread count of 25 shows as "9". The explicit type is needed because the literal is an
    // int.
    return QString::number(std::min<qint64>(unread, 9));
}

} // namespace hv::partysession::controls
