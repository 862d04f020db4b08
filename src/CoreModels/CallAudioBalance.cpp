/*
 * Keeps the stored text, the label and the remote volume of each balance in one table, which the
 * functions search by enum value or by text.
 */
#include "CoreModels/CallAudioBalance.h"

namespace hv {

namespace {
struct BalanceInfo
{
    CallAudioBalance balance;
    QStringView text;
    QStringView label;
    double remoteVolume;
};
// The position of Balanced matters: infoOf() falls back to index 1.
constexpr BalanceInfo kBalances[] = {
    {CallAudioBalance::MoreMusic, u"moreMusic", u"More music", 0.5},
    {CallAudioBalance::Balanced, u"balanced", u"Balanced", 1.0},
    {CallAudioBalance::MoreVoice, u"moreVoice", u"More voice", 2.0},
};

const BalanceInfo &infoOf(CallAudioBalance balance)
{
    for (const BalanceInfo &info : kBalances) {
        if (info.balance == balance) {
            return info;
        }
    }
    // Reached only by a value outside the table, such as one cast from an integer; it then counts
    // as Balanced.
    return kBalances[1];
}
} // namespace

QString callAudioBalanceText(CallAudioBalance balance)
{
    return infoOf(balance).text.toString();
}

std::optional<CallAudioBalance> callAudioBalanceFromText(const QString &text)
{
    for (const BalanceInfo &info : kBalances) {
        // An exact, case-sensitive match on the stored text: "balanced" is found, the label
        // "Balanced" is not.
        if (info.text == text) {
            return info.balance;
        }
    }
    return std::nullopt;
}

QString callAudioBalanceLabel(CallAudioBalance balance)
{
    return infoOf(balance).label.toString();
}

double callAudioBalanceRemoteVolume(CallAudioBalance balance)
{
    return infoOf(balance).remoteVolume;
}

QList<CallAudioBalance> allCallAudioBalances()
{
    // Listed separately from the table, so a new balance has to be added in both places.
    return {CallAudioBalance::MoreMusic, CallAudioBalance::Balanced, CallAudioBalance::MoreVoice};
}

} // namespace hv
