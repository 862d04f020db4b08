/*
 * Runs a separate pulseaudio process whose home, runtime files and socket lie in a temporary
 * directory, and drives it through pactl child processes. Starting launches the daemon and then
 * polls it with pactl until it answers. The daemon and its clients meet at one socket path, built
 * from m_dir, which outlives a stop, so a restarted daemon is found at the same address. The calls
 * that start, stop or query the daemon block the calling thread.
 */
#include "PrivatePulseAudio.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

namespace hv::test {

using namespace Qt::StringLiterals;

PrivatePulseAudio::~PrivatePulseAudio()
{
    stop();
}

void PrivatePulseAudio::stop()
{
    // The state check makes a repeated stop, such as the destructor's after an explicit one, do
    // nothing. The daemon gets 3 s to exit by itself before it is killed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
}

bool PrivatePulseAudio::available()
{
    return !QStandardPaths::findExecutable(u"pulseaudio"_s).isEmpty()
           && !QStandardPaths::findExecutable(u"pactl"_s).isEmpty();
}

QByteArray PrivatePulseAudio::server() const
{
    return "unix:" + m_dir.filePath(u"native"_s).toLocal8Bit();
}

bool PrivatePulseAudio::startWithTwoSpeakers()
{
    // The short circuit matters: the defaults can only be set once the daemon answers and the
    // named sink and source exist.
    return start({
               u"module-null-sink sink_name=speaker_a sink_properties=device.description=SpeakerA"_s,
               u"module-null-sink sink_name=speaker_b sink_properties=device.description=SpeakerB"_s,
               u"module-null-source source_name=mic_a description=MicA"_s,
           })
           && pactl({u"set-default-sink"_s, u"speaker_a"_s}) && pactl({u"set-default-source"_s, u"mic_a"_s});
}

bool PrivatePulseAudio::start(const QStringList &modules)
{
    if (!m_dir.isValid()) {
        return false;
    }
    auto env = QProcessEnvironment::systemEnvironment();
    // Everything the daemon writes (cookie, runtime files) stays in the temporary directory.
    env.insert(u"HOME"_s, m_dir.path());
    env.insert(u"XDG_RUNTIME_DIR"_s, m_dir.path());
    env.insert(u"XDG_CONFIG_HOME"_s, m_dir.path());
    env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    env.remove(u"DISPLAY"_s);
    m_process.setProcessEnvironment(env);
    // With -n the default startup script is skipped, so the daemon has just the modules loaded
    // here. The idle time of -1 keeps it up while no client is connected, and auth-anonymous
    // admits clients without a cookie.
    QStringList arguments{
        u"--daemonize=no"_s,
        u"-n"_s,
        u"--exit-idle-time=-1"_s,
        u"--use-pid-file=no"_s,
        u"--disable-shm=yes"_s,
        u"--log-target=stderr"_s,
        u"--log-level=error"_s,
        u"--load=module-native-protocol-unix socket=%1 auth-anonymous=1"_s.arg(m_dir.filePath(u"native"_s))};
    for (const QString &module : modules) {
        arguments << u"--load=%1"_s.arg(module);
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(u"pulseaudio"_s, arguments);
    if (!m_process.waitForStarted(3000)) {
        return false;
    }
    // A started process may not be listening yet, hence the polling. The deadline is checked
    // between attempts, and one pactl call may itself take up to 5 s.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning) {
            return false;
        }
        if (pactl({u"info"_s})) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

bool PrivatePulseAudio::pactl(const QStringList &arguments, QString *output) const
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PULSE_SERVER"_s, QString::fromLocal8Bit(server()));
    process.setProcessEnvironment(env);
    process.start(u"pactl"_s, arguments);
    // Also false when pactl could not be started. On this path `output` is left untouched, whereas
    // a pactl that exits with an error still fills it.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output) {
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace hv::test
