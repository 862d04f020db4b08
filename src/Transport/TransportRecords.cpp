/*
 * Small value helpers for the transport: state names, a bounded memory of offer generations, the
 * camera layers and failure texts. Both state conversions read one table, so a name written by one
 * is read back by the other.
 */
#include "Transport/TransportRecords.h"

using namespace Qt::StringLiterals;

namespace hv {

namespace {
// A state without a row here turns into an empty string.
constexpr std::pair<TransportState, QStringView> kStateTexts[] = {
    {TransportState::Idle, u"idle"},
    {TransportState::Connecting, u"connecting"},
    {TransportState::Connected, u"connected"},
    {TransportState::Failed, u"failed"},
    {TransportState::Closed, u"closed"},
};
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

void RemoteOfferAnswerHistory::record(quint64 generation)
{
    // Recording a known generation moves it to the end instead of storing it twice: 3, 4, 5
    // becomes 4, 5, 3 after recording 3, and 4 is then the first to be dropped.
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
    // Removed on success, so one record answers one take.
    m_generations.removeAt(at);
    return true;
}

QList<CameraEncoding> makeCameraEncodings(const TransportConfig &config)
{
    if (!config.simulcast) {
        // The empty rid makes videoCaps leave out the simulcast fields.
        return {CameraEncoding{{}, std::nullopt, config.maxBitrateBps}};
    }
    // The configured bitrate reaches only f; q and h keep their fixed values.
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
