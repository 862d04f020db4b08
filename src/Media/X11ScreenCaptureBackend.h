#pragma once

#include "Media/ScreenCaptureBackend.h"
#include "Media/ScreenChoiceModel.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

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

public:
    //! `display` as X11 names it (":0"); empty for the DISPLAY variable.
    explicit X11ScreenCaptureBackend(QByteArray display = {}, QObject *parent = nullptr);

    bool isPickerActive() const { return static_cast<bool>(m_answer); }
    //! What the open picker offers, screens first.
    ScreenChoiceModel *choices() const { return m_choices; }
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

private:
    void finish(ScreenPickerAnswer answer);

    const QByteArray m_display;
    ScreenChoiceModel *m_choices; // a child
    std::function<void(ScreenPickerAnswer)> m_answer;
};

} // namespace hv
