#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hv::test {

//! The accessibility bus of a private session bus, with a listener on it that behaves as a screen reader: the bus
//! launcher the desktop would run (its registry starts on demand), and tests/support/screen_reader_probe.py
//! registered for every object, window and focus event, asking about each event's source before it records it.
//! An application started on that session bus afterwards finds the bus, and its toolkit sends it everything.
//! Stopped with the object.
class ScreenReaderProbe
{
public:
    ScreenReaderProbe() = default;
    ~ScreenReaderProbe();
    ScreenReaderProbe(const ScreenReaderProbe &) = delete;
    ScreenReaderProbe &operator=(const ScreenReaderProbe &) = delete;

    //! Whether the bus launcher and Python's accessibility bindings are installed; tests skip otherwise.
    static bool available();

    //! Starts the accessibility bus for the session bus at `sessionBus` and the listener on it; true once the
    //! listener is registered.
    bool start(const QString &sessionBus);

    //! Everything the listener heard, oldest first: {"event", "detail", "role", "name", "description", "states",
    //! "pid", and "words" for an alert or notification that shows}.
    const QList<QJsonObject> &events() const { return m_events; }
    //! How many events have come so far, for a wait that looks only at what comes after.
    qsizetype mark() const { return m_events.size(); }
    //! The first event from `from` on that `matches`, waiting up to `limit` for it.
    std::optional<QJsonObject> waitForEvent(qsizetype from,
                                            const std::function<bool(const QJsonObject &)> &matches,
                                            std::chrono::milliseconds limit);
    //! The first alert or notification from `from` on that showed with words holding `words`, as a screen reader
    //! reads it out, waiting up to `limit` for it.
    std::optional<QJsonObject>
    waitForAnnouncement(qsizetype from, const QString &words, std::chrono::milliseconds limit);
    //! The events from `from` on, one a line, for a failure's message.
    std::string heard(qsizetype from) const;
    //! The newest event from `from` on that says an object took the keyboard focus, if any.
    std::optional<QJsonObject> lastFocus(qsizetype from = 0) const;

    //! The applications' windows on the bus now: [{"app", "name", "role", "states"}].
    QJsonArray frames();
    //! The object with the keyboard focus in the active window now ({"role", "name", "frame"}), if any.
    std::optional<QJsonObject> focused();

    //! What the listener wrote on its error output, for a failure's message.
    QString diagnostics() const;

private:
    void read();
    std::optional<QJsonObject> ask(const QString &op);

    QTemporaryDir m_runtime;
    std::unique_ptr<QProcess> m_launcher;
    std::unique_ptr<QProcess> m_listener;
    QByteArray m_pending;
    QList<QJsonObject> m_events;
    QList<QJsonObject> m_replies;
    bool m_ready = false;
};

//! Whether a focus event names an object a keyboard user can act on (a button, a field, a list entry…), not a
//! container, a window or a label.
bool isControlRole(const QString &role);

} // namespace hv::test
