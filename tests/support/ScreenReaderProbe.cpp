/*
 * Runs an accessibility bus and a Python listener beside the app under test, and lets a test wait
 * for what a screen reader would be told. The launcher must have its service on the session bus
 * before the listener starts, and the listener must report ready before start() succeeds. The
 * listener writes one JSON object per line, which read() sorts into events, replies and the ready
 * mark. Events pile up in order, so callers pass an index to look only at what came from there on.
 * Questions go the other way, as JSON lines on the listener's input.
 */
#include "support/ScreenReaderProbe.h"

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace hv::test {

using namespace Qt::StringLiterals;

namespace {

// Applied to each of the two waits in start(), which with two process starts of up to 5 seconds
// can take 40 seconds in all.
constexpr std::chrono::milliseconds kStartLimit(15000);
constexpr std::chrono::milliseconds kAnswerLimit(20000);

QString launcherPath()
{
    // With folders given, only these are searched and not PATH; the launcher is a helper program
    // that distributions keep in different places.
    return QStandardPaths::findExecutable(u"at-spi-bus-launcher"_s,
                                          {u"/usr/libexec"_s, u"/usr/lib/at-spi2-core"_s, u"/usr/libexec/at-spi2"_s});
}

// Debian's own interpreter: the accessibility bindings are its packages, not a virtual environment's.
QString pythonPath()
{
    return QStandardPaths::findExecutable(u"python3"_s, {u"/usr/bin"_s});
}

// True when the process is no longer running at the end. It gets five seconds to end by itself and
// five more after being killed.
bool stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning) {
        return true;
    }
    process.terminate();
    if (process.waitForFinished(5000)) {
        return true;
    }
    process.kill();
    return process.waitForFinished(5000);
}

} // namespace

ScreenReaderProbe::~ScreenReaderProbe()
{
    // The listener goes first, while its bus is still there. Closing its input gives it the chance
    // to end on its own before it is stopped.
    if (m_listener) {
        m_listener->closeWriteChannel();
        if (!m_listener->waitForFinished(5000)) {
            stopProcess(*m_listener);
        }
    }
    if (m_launcher) {
        stopProcess(*m_launcher);
    }
}

bool ScreenReaderProbe::available()
{
    if (launcherPath().isEmpty() || pythonPath().isEmpty()) {
        return false;
    }
    QProcess check;
    // Only importing the bindings shows that they are installed in the right version. A Python
    // that cannot start fails here as well, since waitForFinished then returns false.
    check.start(pythonPath(), {u"-c"_s, u"import gi; gi.require_version('Atspi', '2.0')"_s});
    return check.waitForFinished(10000) && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
}

bool ScreenReaderProbe::start(const QString &sessionBus)
{
    if (!m_runtime.isValid()) {
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionBus);
    environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
    // An inherited address would lead straight to another accessibility bus, past the one launched
    // here.
    environment.remove(u"AT_SPI_BUS_ADDRESS"_s);
    // Without a display the launcher publishes the bus on the session bus only, never on the X server's root
    // window, where other tests' apps on the same display would find it.
    QProcessEnvironment launcherEnvironment = environment;
    launcherEnvironment.remove(u"DISPLAY"_s);
    launcherEnvironment.remove(u"WAYLAND_DISPLAY"_s);
    m_launcher = std::make_unique<QProcess>();
    m_launcher->setProcessEnvironment(launcherEnvironment);
    m_launcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_launcher->setStandardOutputFile(QProcess::nullDevice());
    m_launcher->start(launcherPath(), {u"--launch-immediately"_s, u"--a11y=1"_s});
    if (!m_launcher->waitForStarted(5000)) {
        return false;
    }
    // The object's address keeps the name distinct among probes that live at the same time.
    const QString connectionName = u"screen-reader-probe-"_s + QString::number(quintptr(this));
    bool launched = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(sessionBus, connectionName);
        launched = runUntil(
            [&] {
                // A launcher that has exited ends the wait early. The connection is checked before
                // interface() is used, which is null on a bus that is not connected.
                return m_launcher->state() != QProcess::Running
                       || (bus.isConnected() && bus.interface()->isServiceRegistered(u"org.a11y.Bus"_s).value());
            },
            kStartLimit);
        launched = launched && m_launcher->state() == QProcess::Running;
    }
    QDBusConnection::disconnectFromBus(connectionName);
    if (!launched) {
        return false;
    }

    m_listener = std::make_unique<QProcess>();
    m_listener->setProcessEnvironment(environment);
    // Connected before the listener starts, so that its ready line cannot be missed.
    QObject::connect(m_listener.get(), &QProcess::readyReadStandardOutput, m_listener.get(), [this] {
        read();
    });
    m_listener->start(pythonPath(), {QStringLiteral(HV_SCREEN_READER_PROBE)});
    if (!m_listener->waitForStarted(5000)) {
        return false;
    }
    return runUntil(
               [this] {
                   // m_ready is set in read(), from the signal connected above. A listener that
                   // ends first stops the wait, and start() then returns false.
                   return m_ready || m_listener->state() != QProcess::Running;
               },
               kStartLimit)
           && m_ready;
}

void ScreenReaderProbe::read()
{
    m_pending += m_listener->readAllStandardOutput();
    qsizetype end = 0;
    // A read can end in the middle of a line. With "{..}\n{.." the first object is taken and the
    // rest waits in m_pending for its line end.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        // A line that is not a JSON object gives an empty one, which fits no branch and is
        // dropped.
        const QJsonObject line = QJsonDocument::fromJson(m_pending.left(end)).object();
        m_pending.remove(0, end + 1);
        if (line.contains(u"event"_s)) {
            m_events.append(line);
        } else if (line.contains(u"reply"_s)) {
            m_replies.append(line);
        } else if (line.value(u"ready"_s).toBool()) {
            m_ready = true;
        }
    }
}

std::optional<QJsonObject> ScreenReaderProbe::waitForEvent(qsizetype from,
                                                           const std::function<bool(const QJsonObject &)> &matches,
                                                           std::chrono::milliseconds limit)
{
    std::optional<QJsonObject> found;
    runUntil(
        [&] {
            // Each pass starts again at `from`, so an event that came before the call is found
            // too. `matches` may see the same event many times and should have no side effects.
            for (qsizetype i = from; i < m_events.size(); ++i) {
                if (matches(m_events.at(i))) {
                    found = m_events.at(i);
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

std::optional<QJsonObject>
ScreenReaderProbe::waitForAnnouncement(qsizetype from, const QString &words, std::chrono::milliseconds limit)
{
    return waitForEvent(
        from,
        [&](const QJsonObject &event) {
            // A detail of 1 means that the state was switched on. The texts are joined with
            // spaces, so `words` may span two of them: "Saved" and "3 files" match "Saved 3".
            return event.value(u"event"_s) == u"object:state-changed:showing"_s && event.value(u"detail"_s).toInt() == 1
                   && event.contains(u"words"_s)
                   && event.value(u"words"_s).toVariant().toStringList().join(u' ').contains(words);
        },
        limit);
}

std::string ScreenReaderProbe::heard(qsizetype from) const
{
    std::string lines;
    // A negative `from` means all events.
    for (qsizetype i = std::max<qsizetype>(from, 0); i < m_events.size(); ++i) {
        lines += QJsonDocument(m_events.at(i)).toJson(QJsonDocument::Compact).toStdString() + "\n";
    }
    return lines;
}

std::optional<QJsonObject> ScreenReaderProbe::lastFocus(qsizetype from) const
{
    // Goes backwards to find the newest match: with 10 events and `from` 6 it looks at 9, 8, 7 and
    // 6. Events of focus being lost carry another detail and are passed over.
    for (qsizetype i = m_events.size() - 1; i >= from; --i) {
        const QJsonObject &event = m_events.at(i);
        if (event.value(u"event"_s) == u"object:state-changed:focused"_s && event.value(u"detail"_s).toInt() == 1) {
            return event;
        }
    }
    return std::nullopt;
}

std::optional<QJsonObject> ScreenReaderProbe::ask(const QString &op)
{
    if (!m_listener || m_listener->state() != QProcess::Running) {
        return std::nullopt;
    }
    // Drops what earlier questions left behind, so the first reply to arrive is taken as the
    // answer. Replies are not matched to questions by name, so only one may be open at a time.
    m_replies.clear();
    m_listener->write(QJsonDocument(QJsonObject{{u"op"_s, op}}).toJson(QJsonDocument::Compact) + '\n');
    if (!runUntil(
            [this] {
                return !m_replies.isEmpty() || m_listener->state() != QProcess::Running;
            },
            kAnswerLimit)
        || m_replies.isEmpty()) {
        // Either the time ran out or the listener ended without a reply.
        return std::nullopt;
    }
    return m_replies.takeFirst();
}

QJsonArray ScreenReaderProbe::frames()
{
    const auto reply = ask(u"frames"_s);
    // No answer and an answer without frames both give an empty array.
    return reply ? reply->value(u"frames"_s).toArray() : QJsonArray();
}

std::optional<QJsonObject> ScreenReaderProbe::focused()
{
    const auto reply = ask(u"focused"_s);
    // An answer whose value is not an object, such as null, means that nothing has the focus; the
    // caller cannot tell this from a missing answer.
    if (!reply || !reply->value(u"focused"_s).isObject()) {
        return std::nullopt;
    }
    return reply->value(u"focused"_s).toObject();
}

QString ScreenReaderProbe::diagnostics() const
{
    // Reading empties the stream, so a second call returns only what was written since the first.
    return m_listener ? QString::fromUtf8(m_listener->readAllStandardError()) : QString();
}

bool isControlRole(const QString &role)
{
    // Roles are compared whole and by case: "push button" is a control, "button" is not. The set
    // is built on the first call and kept.
    static const QSet<QString> controls{u"push button"_s,
                                        u"toggle button"_s,
                                        u"check box"_s,
                                        u"radio button"_s,
                                        u"text"_s,
                                        u"entry"_s,
                                        u"password text"_s,
                                        u"combo box"_s,
                                        u"slider"_s,
                                        u"spin button"_s,
                                        u"link"_s,
                                        u"list item"_s,
                                        u"menu item"_s,
                                        u"page tab"_s,
                                        u"switch"_s};
    return controls.contains(role);
}

} // namespace hv::test
