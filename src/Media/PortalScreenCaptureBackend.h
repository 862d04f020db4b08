#pragma once

#include "Media/ScreenCaptureBackend.h"

#include <QCoroTask>

#include <memory>
#include <stop_token>

namespace hv {

class ScreenCastPortal;

//! Screen sharing through the desktop portal (Wayland, or any desktop running xdg-desktop-portal): the portal's
//! own dialog is the picker, and the chosen stream comes over PipeWire. The desktop closing the session is the
//! system's stop. Lives on the main thread.
class PortalScreenCaptureBackend final : public ScreenCaptureBackend
{
public:
    explicit PortalScreenCaptureBackend(std::shared_ptr<ScreenCastPortal> portal);
    ~PortalScreenCaptureBackend() override;

    void presentPicker(QUuid id, std::function<void(ScreenPickerAnswer)> answer) override;
    void deactivatePicker() override;
    std::unique_ptr<ScreenStream>
    makeStream(const ScreenContent &content, QSize size, FrameHandler onFrame, StopHandler onStopped) override;

private:
    static QCoro::Task<void> pick(std::shared_ptr<ScreenCastPortal> portal,
                                  std::function<void(ScreenPickerAnswer)> answer,
                                  std::stop_token token);

    std::shared_ptr<ScreenCastPortal> m_portal;
    std::stop_source m_picking;
};

//! The desktop's screen sharing: the portal under Wayland or without an X display, X11 otherwise.
std::shared_ptr<ScreenCaptureBackend> makeScreenCaptureBackend();

} // namespace hv
