#pragma once

#include "CoreModels/DrawingRecords.h"

#include <QColor>
#include <QString>

//! How the Sketch panel writes a player's name, spaces out the hidden word and colours the podium's medals.
namespace hv::sketch {

//! The display name of `user` among the players, "Someone" when absent.
QString playerName(const DrawingGameDTO &game, const UserID &user);
//! The first word of `name`, or the name itself when it has none.
QString firstName(const QString &name);
//! The letters of `text` with a space between each two.
QString spacedLetters(const QString &text);
//! Gold, silver and bronze for the first three places (from 0), white after them.
QColor medalColor(int position);

} // namespace hv::sketch
