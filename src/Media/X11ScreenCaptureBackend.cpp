/*
 * Runs the picker for sharing an X11 screen or window and turns the user's choice into an answer.
 * presentPicker() collects the choices, stores the answer handler and signals the view; choose()
 * or cancel() then ends in finish(), which calls the handler. The stored m_answer is itself the
 * open state: the picker counts as active exactly while it is set, so every change to it that
 * opens or closes the picker is followed by pickerActiveChanged.
 */
#include "Media/X11ScreenCaptureBackend.h"

#include "Media/GstScreenStream.h"
#include "Media/X11Desktop.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <stdexcept>

#include <unistd.h>

namespace hv {

using namespace Qt::StringLiterals;

X11ScreenCaptureBackend::X11ScreenCaptureBackend(QByteArray display, QObject *parent)
    : QObject(parent)
    , m_display(std::move(display))
    , m_choices(new ScreenChoiceModel(this))
{ }

QStringList X11ScreenCaptureBackend::choiceTitles() const
{
    QStringList titles;
    for (const auto &choice : m_choices->choices()) {
        titles << choice.title;
    }
    return titles;
}

void X11ScreenCaptureBackend::presentPicker(QUuid, std::function<void(ScreenPickerAnswer)> answer)
{
    const auto desktop = X11Desktop::connect(m_display);
    if (!desktop) {
        // Answers at once with the error and leaves the picker's state as it was.
        answer(std::make_exception_ptr(std::runtime_error("no X11 display")));
        return;
    }
    std::vector<ScreenContent> choices;
    // One choice per monitor when Qt drives this display and knows several; the whole root window otherwise.
    const auto screens = QGuiApplication::screens();
    if (QGuiApplication::platformName() == u"xcb"_s && m_display.isEmpty() && screens.size() > 1) {
        for (const QScreen *screen : screens) {
            const double scale = screen->devicePixelRatio();
            const QRect geometry = screen->geometry();
            ScreenContent content;
            content.kind = ScreenContent::Kind::Display;
            content.title = screen->name();
            // Points keep Qt's scaled units while the area is in pixels: a width of 1280 at scale
            // 1.5 becomes 1920 in the area.
            content.points = QSizeF(geometry.size());
            content.scale = scale;
            content.area = QRect(qRound(geometry.x() * scale),
                                 qRound(geometry.y() * scale),
                                 qRound(geometry.width() * scale),
                                 qRound(geometry.height() * scale));
            choices.push_back(std::move(content));
        }
    } else {
        choices.push_back(desktop->rootDisplay());
    }
    for (auto &window : desktop->windows(getpid())) {
        choices.push_back(std::move(window));
    }
    // Must be read before m_answer is replaced. Presenting over an open picker swaps the handler
    // and the choices but sends no pickerActiveChanged.
    const bool wasActive = isPickerActive();
    m_answer = std::move(answer);
    // Has to come before the reset, which moves the choices away. Both the model and the index are
    // in place before the picker is announced as active, so a view that opens on that signal finds
    // them ready.
    const int preselected = preselectionFor(choices);
    m_choices->reset(std::move(choices));
    if (std::exchange(m_preselected, preselected) != preselected) {
        Q_EMIT preselectedIndexChanged();
    }
    if (!wasActive) {
        Q_EMIT pickerActiveChanged();
    }
}

// With window 7 shared last and the choices screen, window 5, window 7, the result is 2. If window
// 7 is gone it is 1, the first window, and with no windows left 0. Displays are matched by their
// area. Until something has been chosen, m_lastKind is empty and the first choice wins.
int X11ScreenCaptureBackend::preselectionFor(const std::vector<ScreenContent> &choices) const
{
    if (choices.empty()) {
        return -1;
    }
    if (!m_lastKind) {
        return 0;
    }
    const auto same = std::find_if(choices.begin(), choices.end(), [this](const ScreenContent &choice) {
        return choice.kind == *m_lastKind
               && (choice.kind == ScreenContent::Kind::Window ? choice.windowID == m_lastWindow
                                                              : choice.area == m_lastArea);
    });
    if (same != choices.end()) {
        return static_cast<int>(same - choices.begin());
    }
    const auto sameKind = std::find_if(choices.begin(), choices.end(), [this](const ScreenContent &choice) {
        return choice.kind == *m_lastKind;
    });
    return sameKind != choices.end() ? static_cast<int>(sameKind - choices.begin()) : 0;
}

// An index outside the list, including the -1 that stands for no preselection, is ignored and the
// picker stays open.
void X11ScreenCaptureBackend::choose(int index)
{
    if (index < 0 || index >= m_choices->rowCount()) {
        return;
    }
    const ScreenContent &chosen = m_choices->choices()[static_cast<std::size_t>(index)];
    m_lastKind = chosen.kind;
    m_lastWindow = chosen.windowID;
    m_lastArea = chosen.area;
    finish(chosen);
}

void X11ScreenCaptureBackend::cancel()
{
    finish(ScreenPickerCancelled{});
}

// Takes the handler out before anything else, so it runs at most once and a second call does
// nothing. Listeners to the signal already see the picker closed, and a handler that presents a
// new picker does not have its answer cleared afterwards.
void X11ScreenCaptureBackend::finish(ScreenPickerAnswer answer)
{
    auto handler = std::exchange(m_answer, nullptr);
    if (!handler) {
        return;
    }
    Q_EMIT pickerActiveChanged();
    handler(std::move(answer));
}

// Closes the picker without calling the handler, unlike cancel(), which answers with
// ScreenPickerCancelled.
void X11ScreenCaptureBackend::deactivatePicker()
{
    if (std::exchange(m_answer, nullptr)) {
        Q_EMIT pickerActiveChanged();
    }
}

std::unique_ptr<ScreenStream> X11ScreenCaptureBackend::makeStream(const ScreenContent &content,
                                                                  QSize size,
                                                                  FrameHandler onFrame,
                                                                  StopHandler onStopped)
{
    // Passes on the picker's display name, since a window id or area means something only on the
    // server it came from.
    return std::make_unique<GstScreenStream>(content, size, std::move(onFrame), std::move(onStopped), m_display);
}

} // namespace hv

#include "moc_X11ScreenCaptureBackend.cpp"
