#pragma once

// What the end-to-end hang tests need beside the app's own objects: a frame grabber for a video track, the
// synthetic camera's picture read back from a decoded frame, and a transport wrapper that can make one attempt's
// ICE fail for real by pointing the forwarding unit's candidates at a port where nobody answers.

#include "Async/AsyncChannel.h"
#include "Async/Detach.h"
#include "Transport/CallTransporting.h"
#include "Transport/RtcRelay.h"
#include "Transport/VideoTrack.h"

#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <QVideoFrame>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

namespace hv::test {

//! Keeps the newest frame of a track.
class FrameGrabber final : public VideoRenderer
{
public:
    void renderFrame(const QVideoFrame &frame) override
    {
        std::lock_guard lock(m_mutex);
        m_last = frame;
        ++m_count;
    }
    std::uint64_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    QImage image() const
    {
        QVideoFrame frame;
        {
            std::lock_guard lock(m_mutex);
            frame = m_last;
        }
        return frame.isValid() ? frame.toImage().convertToFormat(QImage::Format_RGB32) : QImage();
    }

private:
    mutable std::mutex m_mutex;
    QVideoFrame m_last;
    std::uint64_t m_count = 0;
};

//! The mean colour of the picture's lower part, below the synthetic camera's bar and text line.
inline QColor backgroundColour(const QImage &image)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = image.height() * 6 / 10; y < image.height() * 95 / 100; y += 4) {
        for (int x = image.width() / 20; x < image.width() * 19 / 20; x += 4) {
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

inline int colourDistance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

//! The centre of the synthetic camera's white bar as a fraction of the width, read on the bar's band (the rows
//! 40 to 120 of 720); nothing when no bright run is there.
inline std::optional<double> barCentre(const QImage &image)
{
    if (image.isNull()) {
        return std::nullopt;
    }
    const int y = image.height() * 80 / 720;
    int first = -1;
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (qGray(image.pixel(x, y)) > 200) {
            if (first < 0) {
                first = x;
            }
            last = x;
        }
    }
    // The bar is 160 of 1280 wide; a run much narrower than that is noise, not the bar.
    if (first < 0 || last - first < image.width() / 20) {
        return std::nullopt;
    }
    return (first + last) / 2.0 / image.width();
}

//! Rewrites every candidate port of an SDP to `port`.
inline QString withCandidatePort(QString sdp, int port)
{
    static const QRegularExpression candidate(QStringLiteral("(a=candidate:\\S+ \\d+ \\S+ \\d+ \\S+ )(\\d+)"));
    return sdp.replace(candidate, QStringLiteral("\\1") + QString::number(port));
}

//! A relay whose answers and offers from the forwarding unit name a dead candidate port, so that ICE finds no
//! working pair and the transport fails as it would on a network that drops the media.
class DeadCandidateRelay final : public RtcRelay
{
public:
    DeadCandidateRelay(std::shared_ptr<RtcRelay> inner, int deadPort)
        : m_inner(std::move(inner))
        , m_port(deadPort)
    { }

    QCoro::Task<RtcInitialAnswer> sendOffer(QString sdp) override
    {
        RtcInitialAnswer answer = co_await m_inner->sendOffer(std::move(sdp));
        answer.sdp = withCandidatePort(answer.sdp, m_port);
        co_return answer;
    }
    QCoro::Task<RtcInitialAnswer> publishTrack(QString sdp, quint64 generation) override
    {
        RtcInitialAnswer answer = co_await m_inner->publishTrack(std::move(sdp), generation);
        answer.sdp = withCandidatePort(answer.sdp, m_port);
        co_return answer;
    }
    QCoro::Task<std::optional<quint64>> unpublishTracks(quint64 generation, QList<QString> names) override
    {
        return m_inner->unpublishTracks(generation, std::move(names));
    }
    QCoro::Task<void> reportConnected(quint64 generation) override { return m_inner->reportConnected(generation); }
    QCoro::Task<void> sendAnswer(RtcRemoteOffer offer, QString sdp) override
    {
        return m_inner->sendAnswer(std::move(offer), std::move(sdp));
    }
    QCoro::Task<RtcOfferSubscription> offers() override
    {
        RtcOfferSubscription inner = co_await m_inner->offers();
        AsyncChannel<RtcRemoteOffer> out;
        detach(pump(inner.stream, out, m_port));
        co_return RtcOfferSubscription{out, inner.cancelImpl};
    }

private:
    static QCoro::Task<void> pump(AsyncChannel<RtcRemoteOffer> in, AsyncChannel<RtcRemoteOffer> out, int port)
    {
        while (true) {
            std::optional<RtcRemoteOffer> offer = co_await in.next();
            if (!offer) {
                break;
            }
            offer->sdp = withCandidatePort(offer->sdp, port);
            out.yield(std::move(*offer));
        }
        out.finish();
    }

    std::shared_ptr<RtcRelay> m_inner;
    int m_port;
};

//! A transport that, while `armed` is set, starts with a relay that breaks ICE; everything else passes through.
class IceFailureSwitch final : public CallTransporting
{
public:
    IceFailureSwitch(std::shared_ptr<CallTransporting> inner, bool breakIce, int deadPort)
        : m_inner(std::move(inner))
        , m_breakIce(breakIce)
        , m_port(deadPort)
    { }

    const std::shared_ptr<CallTransporting> &inner() const { return m_inner; }
    bool breaksIce() const { return m_breakIce; }

    AsyncChannel<TransportEvent> events() const override { return m_inner->events(); }
    TransportState currentState() const override { return m_inner->currentState(); }
    QCoro::Task<void> start(std::shared_ptr<RtcRelay> relay) override
    {
        if (m_breakIce) {
            relay = std::make_shared<DeadCandidateRelay>(std::move(relay), m_port);
        }
        return m_inner->start(std::move(relay));
    }
    QCoro::Task<void> stop() override { return m_inner->stop(); }
    QCoro::Task<void> setAudioBalance(CallAudioBalance balance) override { return m_inner->setAudioBalance(balance); }
    void setCaptureStride(int stride) override { m_inner->setCaptureStride(stride); }
    void setMuted(bool muted) override { m_inner->setMuted(muted); }
    QCoro::Task<void> setCameraEnabled(bool enabled) override { return m_inner->setCameraEnabled(enabled); }
    QCoro::Task<void> setCameraPosition(CameraPosition position) override
    {
        return m_inner->setCameraPosition(position);
    }
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override { return m_inner->zoomInfo(); }
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double factor) override { return m_inner->setZoom(factor); }
    QCoro::Task<void> startScreenShare() override { return m_inner->startScreenShare(); }
    QCoro::Task<void> stopScreenShare() override { return m_inner->stopScreenShare(); }
    QCoro::Task<CallAudioLevels> audioLevels() override { return m_inner->audioLevels(); }

private:
    std::shared_ptr<CallTransporting> m_inner;
    bool m_breakIce;
    int m_port;
};

} // namespace hv::test
