#pragma once

#include "Media/ScreenCaptureBackend.h"
#include "Media/ScreenChoiceModel.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <optional>
#include <vector>

namespace hv {

//! Screen sharing on an X11 desktop, which has no picker of its own: the choices (each monitor, or the whole screen,
//! and the other applications' windows, never ours) are offered through this object, which a picker view shows while
//! `pickerActive` holds and answers with `choose` or `cancel`. Lives on the main thread.
class X11ScreenCaptureBackend final : public QObject, public ScreenCaptureBackend
{
    Q_OBJECT
    Q_PROPERTY(bool pickerActive READ isPickerActive NOTIFY pickerActiveChanged)
    Q_PROPERTY(hv::ScreenChoiceModel *choices READ choices CONSTANT)
    Q_PROPERTY(int preselectedIndex READ preselectedIndex NOTIFY preselectedIndexChanged)

public:
    //! `display` as X11 names it (":0"); empty for the DISPLAY variable.
    explicit X11ScreenCaptureBackend(QByteArray display = {}, QObject *parent = nullptr);

    bool isPickerActive() const { return static_cast<bool>(m_answer); }
    //! What the open picker offers, screens first.
    ScreenChoiceModel *choices() const { return m_choices; }
    //! The choice the open picker starts on: the one shared last if it is offered again, else the first of the
    //! same kind (a window after a window), else the first; -1 with no choices.
    int preselectedIndex() const { return m_preselected; }
    //! The choices' titles, in order (for logs and tests).
    QStringList choiceTitles() const;
    //! Shares choice `index` of the open picker.
    Q_INVOKABLE void choose(int index);
    //! Dismisses the open picker.
    Q_INVOKABLE void cancel();

    void presentPicker(QUuid id, std::function<void(ScreenPickerAnswer)> answer) override;
    void deactivatePicker() override;
    std::unique_ptr<ScreenStream>
    makeStream(const ScreenContent &content, QSize size, FrameHandler onFrame, StopHandler onStopped) override;

Q_SIGNALS:
    void pickerActiveChanged();
    void preselectedIndexChanged();

private:
    void finish(ScreenPickerAnswer answer);
    int preselectionFor(const std::vector<ScreenContent> &choices) const;

    const QByteArray m_display;
    ScreenChoiceModel *m_choices; // a child
    std::function<void(ScreenPickerAnswer)> m_answer;
    int m_preselected = -1;
    //! What was shared last: its kind, and the window or the display's area that names it.
    std::optional<ScreenContent::Kind> m_lastKind;
    std::uint32_t m_lastWindow = 0;
    QRect m_lastArea;
};

} // namespace hv
