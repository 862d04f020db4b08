#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace hv::partysession {

//! What a participant's tile says: initials, the sentence for assistive technology, the mute badge's
//! identifier and the face image of a bot participant.
namespace tiletext {

//! The first letters of the first two space-separated words, upper-cased; empty for an empty name.
QString initials(const QString &displayName);
//! "You" or the name, then ", video live", ", muted" (never on the viewer's tile) and ", speaking".
QString accessibilityText(const QString &displayName, bool isViewer, bool hasVideo, bool isMuted, bool isSpeaking);
//! "party.selfMutedBadge" for the viewer, else "party.remoteMutedBadge.<index>".
QString muteBadgeIdentifier(bool isViewer, int index);

//! The eight faces of bot participants, in hash order.
const QStringList &botFaceNames();
//! The face of a participant whose name ends in the robot emoji: the name itself when it is one of the
//! faces, else the face at its djb2 hash modulo 8. Nothing for anyone else.
std::optional<QString> botFaceName(const QString &displayName);
//! Where the image of a bot face lives ("bot-<name>.jpg" among the app's resources), or an empty text when the
//! resource is missing or not an image; checked once per process and name, failures included. Main thread.
QString botFaceSource(const QString &faceName);

} // namespace tiletext
} // namespace hv::partysession
