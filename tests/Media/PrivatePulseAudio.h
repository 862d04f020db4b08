#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace hv::test {

//! A PulseAudio daemon of the test's own, on a socket in a temporary directory, with the modules given at
//! start. Stopped with the object. Tests skip when the binary is absent.
class PrivatePulseAudio
{
public:
    PrivatePulseAudio() = default;
    ~PrivatePulseAudio();
    PrivatePulseAudio(const PrivatePulseAudio &) = delete;
    PrivatePulseAudio &operator=(const PrivatePulseAudio &) = delete;

    static bool available();
    //! Starts the daemon with `modules` ("module-null-sink sink_name=a …" each) and waits until it answers.
    bool start(const QStringList &modules);
    //! Starts the daemon with the speakers "SpeakerA" (speaker_a, the default) and "SpeakerB" (speaker_b) and the
    //! microphone "MicA" (mic_a, the default).
    bool startWithTwoSpeakers();
    //! Stops the daemon; start() brings it back on the same socket.
    void stop();
    //! The server address for libpulse ("unix:/…/native").
    QByteArray server() const;
    //! Runs pactl against this server; true when it exits with 0. Its standard output goes to `output`.
    bool pactl(const QStringList &arguments, QString *output = nullptr) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace hv::test
