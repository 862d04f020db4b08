#include "Transport/TransportRecords.h"

using namespace Qt::StringLiterals;

namespace hv {

namespace {
constexpr std::pair<TransportState, QStringView> kStateTexts[] = {
    {TransportState::Idle, u"idle"},
    {TransportState::Connecting, u"connecting"},
    {TransportState::Connected, u"connected"},
    {TransportState::Failed, u"failed"},
    {TransportState::Closed, u"closed"},
};

struct BalanceInfo
{
    CallAudioBalance balance;
    QStringView text;
    QStringView label;
    double remoteVolume;
};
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
    return kBalances[1];
}
} // namespace

QString transportStateText(TransportState state)
{
    for (const auto &[s, text] : kStateTexts) {
        if (s == state) {
            return text.toString();
        }
    }
    return {};
}

std::optional<TransportState> transportStateFromText(const QString &text)
{
    for (const auto &[s, t] : kStateTexts) {
        if (t == text) {
            return s;
        }
    }
    return std::nullopt;
}

QString callAudioBalanceText(CallAudioBalance balance)
{
    return infoOf(balance).text.toString();
}

std::optional<CallAudioBalance> callAudioBalanceFromText(const QString &text)
{
    for (const BalanceInfo &info : kBalances) {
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
    return {CallAudioBalance::MoreMusic, CallAudioBalance::Balanced, CallAudioBalance::MoreVoice};
}

void RemoteOfferAnswerHistory::record(quint64 generation)
{
    m_generations.removeAll(generation);
    m_generations.append(generation);
    while (m_generations.size() > kCapacity) {
        m_generations.removeFirst();
    }
}

bool RemoteOfferAnswerHistory::take(quint64 generation)
{
    const qsizetype at = m_generations.indexOf(generation);
    if (at < 0) {
        return false;
    }
    m_generations.removeAt(at);
    return true;
}

QList<CameraEncoding> makeCameraEncodings(const TransportConfig &config)
{
    if (!config.simulcast) {
        return {CameraEncoding{{}, std::nullopt, config.maxBitrateBps}};
    }
    return {
        CameraEncoding{u"q"_s, 4, 150000},
        CameraEncoding{u"h"_s, 2, 500000},
        CameraEncoding{u"f"_s, std::nullopt, config.maxBitrateBps},
    };
}

} // namespace hv

namespace hv {

const char *TransportFailure::what() const noexcept
{
    switch (m_error) {
    case TransportError::PeerConnectionUnavailable:
        return "peer connection unavailable";
    case TransportError::SdpFailed:
        return "session description failed";
    case TransportError::MicrophonePermissionDenied:
        return "microphone permission denied";
    case TransportError::AudioSessionFailed:
        return "audio session failed";
    }
    return "transport failure";
}

} // namespace hv
