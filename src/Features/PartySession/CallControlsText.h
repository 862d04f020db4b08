#pragma once

#include <QString>

namespace hv::partysession {

//! The rules of the call controls that are text or layout decisions, shared by the full bar and the
//! compact row.
namespace controls {

//! Below this width the full bar's five main controls take two rows (four 64-point discs, the 78-point
//! leave capsule and four gaps of 12 need 382 points; the threshold stays at 380 as designed).
constexpr double kOneRowMinimumWidth = 380;
//! On a stage lower than this (the mini call window) the controls take the small size, 44 points, so
//! the video keeps some room; five of them in one row need 268 points.
constexpr double kDenseBelowStageHeight = 400;
constexpr double kDenseControlDiameter = 44;
constexpr double kDenseOneRowMinimumWidth = 5 * kDenseControlDiameter + 4 * 12;
//! How long a press on the ring-light control lasts before it opens the options instead.
constexpr int kLongPressMs = 400;
//! How far a press may move and still count as a long press.
constexpr double kLongPressSlop = 10;

//! Two rows unless the measured width is at least 380; a width that is not a number counts as narrow.
bool isCompactLayout(double availableWidth, bool dense = false);
//! Small controls on a stage lower than 400 points; an unknown height (not a number) keeps the full size.
bool isDense(double stageHeight);
//! "Close chat" while open, "Chat" without unread messages, else "Chat, 25 unread" (the full count); the full bar
//! and the compact row both, since the badge alone tells only those who see it.
QString chatAccessibilityLabel(bool isChatOpen, qint64 unread);
//! The badge's number, capped at 9 without a plus sign; empty when there is no badge.
QString unreadBadgeText(qint64 unread);

} // namespace controls
} // namespace hv::partysession
