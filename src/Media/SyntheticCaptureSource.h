#pragma once

#include "Media/CaptureSource.h"
#include "Media/SyntheticFrameRenderer.h"

#include <QColor>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

typedef struct _GstBufferPool GstBufferPool;

namespace hv {

//! A camera that needs no camera: a 1280 × 720 BGRA test picture at 30 frames per second (see
//! `SyntheticFrameRenderer`). It pretends to be a camera with a front and a back side, a zoom range per side and
//! tap to focus, yet reports no capabilities, so views that offer controls by capability offer none for it.
//! Used for previews, for tests and two-instance demos, and where a machine has no camera.
class SyntheticCaptureSource final : public CaptureSource
{
public:
    //! Setting "HOVELLA_SYNTH_CAM_PLAIN" to "1" makes every frame the plain colour (read once, here).
    explicit SyntheticCaptureSource(QString label);
    ~SyntheticCaptureSource() override;

    //! How long a focus spot stays.
    static constexpr auto kPulseLifetime = std::chrono::milliseconds(1200);

    CaptureCapabilities capabilities() const override { return {}; }
    CameraPosition position() const override;
    FrameStream frames() override;
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> setPosition(CameraPosition position) override;
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override;
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double factor) override;
    QCoro::Task<std::optional<FocusOutcome>> focus(FocusRequest request) override;

    QString label() const { return m_label; }
    QColor color() const { return m_color; }
    bool plainFrames() const { return m_plainFrames; }

    //! The zoom range and presets of a side: back 0.5…6 (0.5, 1, 2), front 1…3 (1, 2, 3).
    static ZoomInfo zoomTable(CameraPosition position, double current);

private:
    struct Pulse
    {
        QPointF point;
        std::chrono::system_clock::time_point until;
    };

    void startLocked();
    void stopSync();
    void runTimer(std::stop_token token);
    void tick();

    const QString m_label;
    const QColor m_color;
    const bool m_plainFrames;
    const std::shared_ptr<FrameSubscriptions> m_subscriptions = FrameSubscriptions::create();

    mutable std::mutex m_mutex; // guards everything below
    bool m_running = false;
    std::int64_t m_frameIndex = 0; // never reset: a restarted source continues its clock
    GstBufferPool *m_pool = nullptr;
    CameraPosition m_position = CameraPosition::Front;
    double m_zoom = 1.0;
    std::optional<Pulse> m_pulse;
    std::jthread m_timer;
};

} // namespace hv
