/*
 * Stateless helpers that turn game data into display text and colours, each with a fallback for
 * input it cannot match.
 */
#include "Features/Sketch/DrawingFormat.h"

#include <QCoreApplication>
#include <QStringList>

namespace hv::sketch {

QString playerName(const DrawingGameDTO &game, const UserID &user)
{
    for (const auto &player : game.players) {
        if (player.userID == user) {
            return player.displayName;
        }
    }
    // The context is spelled out because a free function has no class to supply it.
    return QCoreApplication::translate("hv::DrawingPanelModel", "Someone");
}

QString firstName(const QString &name)
{
    const QStringList pieces = name.split(u' ', Qt::SkipEmptyParts);
    // Only an empty or all-space name has no pieces.
    return pieces.isEmpty() ? name : pieces.first();
}

QString spacedLetters(const QString &text)
{
    QStringList letters;
    for (const QChar letter : text) {
        // Spaces count as letters, so "a b" gets three spaces in its gap.
        letters.append(QString(letter));
    }
    return letters.join(u' ');
}

QColor medalColor(int position)
{
    switch (position) {
    case 0:
        return QColor::fromRgbF(1.0f, 0.82f, 0.28f);
    case 1:
        return QColor::fromRgbF(0.8f, 0.82f, 0.86f);
    case 2:
        return QColor::fromRgbF(0.83f, 0.56f, 0.34f);
    default:
        return QColor(Qt::white);
    }
}

} // namespace hv::sketch
