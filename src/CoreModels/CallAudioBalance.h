#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace hv {

//! How loud the other members sound next to shared music. The call sets the remote volumes from it and the music
//! player's volume follows it, so it lies below both.
enum class CallAudioBalance { MoreMusic, Balanced, MoreVoice };

QString callAudioBalanceText(CallAudioBalance balance);
std::optional<CallAudioBalance> callAudioBalanceFromText(const QString &text);
//! The name the music panel shows.
QString callAudioBalanceLabel(CallAudioBalance balance);
//! The volume set on every remote audio source: half, unity or double.
double callAudioBalanceRemoteVolume(CallAudioBalance balance);
//! Every balance in the order the music panel lists them.
QList<CallAudioBalance> allCallAudioBalances();

} // namespace hv
