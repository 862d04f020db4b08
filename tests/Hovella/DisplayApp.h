#pragma once

// One copy of the real app on the test display, driven as its user would: the display's pointer and keyboard
// (xdotool) for input, its automation socket for where an item is, whether it shows, and what its window draws. And a
// member of a hang who is no copy of the app, spoken for on the signaling socket.

#include "Hovella/AppProcess.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace hv::test {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Each step waits for what the user would wait for; these bound a step on a loaded machine. Two sanitized copies of
// the app run several times slower, so there a step has longer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 3;
#else
inline constexpr int kSlowdown = 1;
#endif
//! The bound of a wait for what must come, `plain` in a plain build and longer in a sanitized one.
constexpr std::chrono::milliseconds bound(std::chrono::milliseconds plain)
{
    return plain * kSlowdown;
}
inline constexpr auto kStep = bound(20s);

//! Runs xdotool on the test display; true when it succeeded.
inline bool xdotool(const QStringList &arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, qEnvironmentVariable("HOVELLA_TEST_DISPLAY"));
    tool.setProcessEnvironment(environment);
    tool.start(u"xdotool"_s, arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

//! Runs an xdotool command that prints `NAME=value` lines (its --shell form) on the test display: the values by name,
//! none when the command failed.
inline QHash<QByteArray, QString> xdotoolValues(const QStringList &arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, qEnvironmentVariable("HOVELLA_TEST_DISPLAY"));
    tool.setProcessEnvironment(environment);
    tool.start(u"xdotool"_s, arguments);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        return {};
    }
    QHash<QByteArray, QString> values;
    for (const QByteArray &line : tool.readAllStandardOutput().split('\n')) {
        if (const qsizetype equals = line.indexOf('='); equals > 0) {
            values.insert(line.left(equals), QString::fromLatin1(line.mid(equals + 1)).trimmed());
        }
    }
    return values;
}

//! The top-level window under the display's pointer (its X identifier, in decimal), or nothing when it cannot be read.
inline QString windowUnderPointer()
{
    return xdotoolValues({u"getmouselocation"_s, u"--shell"_s}).value("WINDOW");
}

//! One running copy of the app and its automation socket.
class AppInstance
{
public:
    AppInstance(QString profile, QString displayName, QString phone, QString dir)
        : profile(std::move(profile))
        , displayName(std::move(displayName))
        , phone(std::move(phone))
        , m_dir(std::move(dir))
    { }
    ~AppInstance() { stop(); }

    const QString profile;
    const QString displayName;
    const QString phone; //!< national number, as typed
    QString userId; //!< on the devserver, once made
    QString pulseSource;
    QString pulseSink;

    QString dir() const { return m_dir; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    QString socketPath() const { return m_dir + u"/automation"_s; }
    QString logPath() const { return m_dir + u"/app.log"_s; }
    QString playerName() const { return u"org.mpris.MediaPlayer2.spotify."_s + profile; }

    QProcessEnvironment environment(QProcessEnvironment base) const
    {
        base.insert(u"HOME"_s, m_dir + u"/home"_s);
        base.insert(u"XDG_CONFIG_HOME"_s, m_dir + u"/config"_s);
        base.insert(u"XDG_DATA_HOME"_s, m_dir + u"/data"_s);
        base.insert(u"XDG_CACHE_HOME"_s, m_dir + u"/cache"_s);
        base.insert(u"HOVELLA_PROFILE"_s, profile);
        base.insert(u"HOVELLA_FAKE_CAMERA"_s, displayName);
        base.insert(u"HOVELLA_NO_DESKTOP_ENTRY"_s, u"1"_s);
        base.insert(u"HOVELLA_CONTACTS_DIR"_s, m_dir + u"/contacts"_s);
        base.insert(u"HOVELLA_PHOTO_LIBRARY"_s, m_dir + u"/photos"_s);
        base.insert(u"HOVELLA_TEST_AUTOMATION"_s, socketPath());
        // Each copy drives a music player of its own as Spotify.
        base.insert(u"HOVELLA_MPRIS_SPOTIFY_NAME"_s, playerName());
        // Shared music runs on the build's own provider identifier, as a copy built by the README's commands does.
        base.remove(u"HOVELLA_SPOTIFY_CLIENT_ID"_s);
        // Each copy has a microphone and a speaker of its own on the test's sound server, when there is one.
        if (!pulseSource.isEmpty()) {
            base.insert(u"PULSE_SOURCE"_s, pulseSource);
            base.insert(u"PULSE_SINK"_s, pulseSink);
        }
        return base;
    }

    void prepare(const AppInstance &contact)
    {
        for (const auto *sub : {"home", "config", "data", "cache", "contacts", "photos"}) {
            QDir().mkpath(m_dir + u'/' + QLatin1String(sub));
        }
        // One photo in the library, for the chat's recents strip.
        QImage photo(640, 480, QImage::Format_RGB32);
        photo.fill(QColor(230, 120, 40));
        photo.save(m_dir + u"/photos/sunset.jpg"_s, "JPEG");
        QFile card(m_dir + u"/contacts/"_s + contact.profile + u".vcf"_s);
        if (card.open(QIODevice::WriteOnly)) {
            card.write(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%1\r\nTEL;TYPE=CELL:+1%2\r\nEND:VCARD\r\n")
                           .arg(contact.displayName, contact.phone)
                           .toUtf8());
        }
    }

    bool start(const QProcessEnvironment &base, const QStringList &arguments = {})
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment(base));
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(logPath(), QIODevice::Append);
        m_process->start(QStringLiteral(HOVELLA_BINARY), arguments);
        if (!m_process->waitForStarted(10000)) {
            return false;
        }
        // The socket is up once the windows are made.
        return runUntil(
                   [this] {
                       if (m_process->state() != QProcess::Running) {
                           return true;
                       }
                       m_socket = std::make_unique<QLocalSocket>();
                       m_socket->connectToServer(socketPath());
                       return m_socket->waitForConnected(200);
                   },
                   bound(60s))
               && m_process->state() == QProcess::Running;
    }

    //! A later launch of the same profile, as a browser would start it with a link; it hands the link over.
    bool handOver(const QProcessEnvironment &base, const QString &link)
    {
        QProcess later;
        later.setProcessEnvironment(environment(base));
        later.setProcessChannelMode(QProcess::MergedChannels);
        later.setStandardOutputFile(logPath(), QIODevice::Append);
        later.start(QStringLiteral(HOVELLA_BINARY), {link});
        return later.waitForStarted(10000)
               && runUntil(
                   [&later] {
                       return later.state() == QProcess::NotRunning;
                   },
                   kStep)
               && later.exitCode() == 0;
    }

    //! Ends the app at once, as a crash or the out-of-memory killer would: nothing of it runs to its end.
    void kill()
    {
        if (m_process && m_process->state() == QProcess::Running) {
            ::kill(pid_t(m_process->processId()), SIGKILL);
            m_process->waitForFinished(10000);
        }
        m_socket.reset();
    }

    //! Asks a running app to quit as the desktop's session does (SIGTERM) and waits: false when it was running and
    //! did not end on its own with exit code 0 (it crashed, failed or had to be killed).
    bool stop()
    {
        if (!m_process || m_process->state() != QProcess::Running) {
            return true;
        }
        ::kill(pid_t(m_process->processId()), SIGTERM);
        // The wait turns this process's event loop: the music player and the notification server the app talks to
        // as it leaves live on it, and a blocked loop would leave its last calls to them unanswered.
        const bool ended = runUntil(
            [this] {
                return m_process->state() == QProcess::NotRunning;
            },
            bound(10s));
        if (!ended) {
            m_process->kill();
            m_process->waitForFinished(5000);
            return false;
        }
        if (m_process->exitStatus() != QProcess::NormalExit || m_process->exitCode() != 0) {
            std::fprintf(stderr,
                         "%s ended with %s %d\n",
                         qPrintable(displayName),
                         m_process->exitStatus() == QProcess::NormalExit ? "exit code" : "a crash, signal",
                         m_process->exitCode());
            return false;
        }
        return true;
    }

    QJsonObject ask(const QJsonObject &request)
    {
        if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState) {
            return {{u"ok"_s, false}, {u"error"_s, u"not connected"_s}};
        }
        m_socket->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        m_socket->flush();
        // The event loop keeps turning meanwhile: the notification server lives on it.
        if (!runUntil(
                [this] {
                    return m_socket->canReadLine() || m_socket->state() != QLocalSocket::ConnectedState;
                },
                kStep)
            || !m_socket->canReadLine()) {
            return {{u"ok"_s, false}, {u"error"_s, u"no reply"_s}};
        }
        return QJsonDocument::fromJson(m_socket->readLine()).object();
    }

    QJsonObject find(const QString &name) { return ask({{u"op"_s, u"find"_s}, {u"name"_s, name}}); }
    //! What the app's automation says of `name` now (or why it says nothing), for a failure's message.
    std::string described(const QString &name)
    {
        return QJsonDocument(find(name)).toJson(QJsonDocument::Compact).toStdString() + "\n";
    }
    bool shown(const QString &name) { return find(name).value(u"visible"_s).toBool(); }

    //! A click of the display's pointer on the item's centre, its window raised first (the two copies' windows
    //! lie on each other). `pressed`, when given, starts as the pointer goes down.
    bool click(const QString &name, QElapsedTimer *pressed = nullptr)
    {
        // A control below the fold of a scrolling sheet is scrolled to first, as a user would: its centre may
        // lie outside the sheet, where a press closes it. Aimed only once the item has stopped moving: a click
        // aimed at a drawer still sliding open lands on whatever is under that point by the time the display
        // takes it. A control still on its way (a sheet fading in, the call screen made ahead of its presentation)
        // is waited for first, as a user waits to see it.
        waitShown(name);
        ask({{u"op"_s, u"reveal"_s}, {u"name"_s, name}});
        QJsonObject found = find(name);
        for (int look = 0; look < 40 && found.value(u"visible"_s).toBool(); ++look) {
            spin(std::chrono::milliseconds(50));
            QJsonObject again = find(name);
            const bool settled = again.value(u"rect"_s) == found.value(u"rect"_s);
            found = std::move(again);
            if (settled) {
                break;
            }
        }
        if (!found.value(u"visible"_s).toBool()) {
            std::fprintf(stderr,
                         "%s is not shown: %s\n",
                         qPrintable(name),
                         QJsonDocument(found).toJson(QJsonDocument::Compact).constData());
            return false;
        }
        const QJsonArray rect = found.value(u"rect"_s).toArray();
        const QString window = found.value(u"window"_s).toString();
        // The pointer is on the window before it presses: another window mapped after the raise (the other copy's,
        // which shows itself once its first screen is drawn) lies over this one, and would take the click instead.
        QString under;
        for (int attempt = 0; attempt < 20 && under != window; ++attempt) {
            if (attempt > 0) {
                spin(std::chrono::milliseconds(100));
            }
            if (!xdotool({u"windowraise"_s, window})
                || !xdotool({u"mousemove"_s,
                             u"--window"_s,
                             window,
                             QString::number(int(rect.at(0).toDouble() + rect.at(2).toDouble() / 2)),
                             QString::number(int(rect.at(1).toDouble() + rect.at(3).toDouble() / 2))})) {
                return false;
            }
            under = windowUnderPointer();
        }
        if (under != window) {
            std::fprintf(stderr,
                         "%s: window %s lies over window %s\n",
                         qPrintable(name),
                         qPrintable(under),
                         qPrintable(window));
            return false;
        }
        if (pressed) {
            pressed->start();
        }
        return xdotool({u"click"_s, u"1"_s});
    }
    //! Digits typed on the display's keyboard into the window that holds the item, once the item has the focus,
    //! one key at a time: each is checked in the field before the next (a loaded machine can lose a key), and a
    //! field that goes away took the last one (a complete code moves on).
    bool typeInto(const QString &name, const QString &text)
    {
        const auto digits = [](QString value) {
            return value.remove(QRegularExpression(u"[^0-9]"_s));
        };
        if (!focusField(name)) {
            return false;
        }
        const QString window = find(name).value(u"window"_s).toString();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QString want = text.left(i + 1);
            bool took = false;
            for (int attempt = 0; attempt < 3 && !took; ++attempt) {
                if (!xdotool({u"windowfocus"_s, u"--sync"_s, window, u"type"_s, text.mid(i, 1)})) {
                    return false;
                }
                took = runUntil(
                    [&] {
                        const QString held = digits(property(name, u"text"_s).toString());
                        return !shown(name) || held == want || held.size() > i + 1;
                    },
                    std::chrono::milliseconds(2s));
            }
            if (!took) {
                std::fprintf(stderr,
                             "%s holds %s, not %s\n",
                             qPrintable(name),
                             qPrintable(property(name, u"text"_s).toString()),
                             qPrintable(want));
                return false;
            }
        }
        return true;
    }
    //! A click puts the caret in the field, as a user would, when the screen has not given it the focus.
    bool focusField(const QString &name)
    {
        const bool focused = runUntil(
            [&] {
                if (find(name).value(u"focused"_s).toBool()) {
                    return true;
                }
                click(name);
                return false;
            },
            kStep);
        if (!focused) {
            std::fprintf(stderr, "%s never took the focus\n", qPrintable(name));
        }
        return focused;
    }
    //! Text typed on the display's keyboard into the field, once it has the focus; true when the field holds it.
    bool typeText(const QString &name, const QString &text)
    {
        if (!focusField(name)) {
            return false;
        }
        const QString window = find(name).value(u"window"_s).toString();
        return xdotool({u"windowfocus"_s, u"--sync"_s, window, u"type"_s, u"--delay"_s, u"30"_s, text})
               && runUntil(
                   [&] {
                       return property(name, u"text"_s).toString() == text;
                   },
                   bound(5s));
    }
    bool pressKey(const QString &name, const QString &key)
    {
        const QString window = find(name).value(u"window"_s).toString();
        return !window.isEmpty() && xdotool({u"windowfocus"_s, u"--sync"_s, window, u"key"_s, key});
    }
    QJsonValue property(const QString &name, const QString &property)
    {
        return ask({{u"op"_s, u"property"_s}, {u"name"_s, name}, {u"property"_s, property}}).value(u"value"_s);
    }
    QString accessibleName(const QString &name)
    {
        return ask({{u"op"_s, u"accessibleName"_s}, {u"name"_s, name}}).value(u"value"_s).toString();
    }
    //! When the app finished presenting the first frame with the picture of the video under `name`, in nanoseconds
    //! of the steady clock (this process's too); nothing while it has not. Needs "watchVideo" asked first.
    std::optional<qint64> videoShownAt(const QString &name)
    {
        const QJsonObject reply = ask({{u"op"_s, u"videoShown"_s}, {u"name"_s, name}});
        if (!reply.value(u"shown"_s).toBool()) {
            return std::nullopt;
        }
        return reply.value(u"at"_s).toInteger();
    }
    QImage grab(const QString &name)
    {
        const QString path = m_dir + u"/grab.bmp"_s;
        QFile::remove(path);
        if (!ask({{u"op"_s, u"grab"_s}, {u"name"_s, name}, {u"path"_s, path}}).value(u"ok"_s).toBool()) {
            return {};
        }
        return QImage(path).convertToFormat(QImage::Format_RGB32);
    }

    bool waitShown(const QString &name, std::chrono::milliseconds limit = kStep)
    {
        return runUntil(
            [&] {
                return shown(name);
            },
            limit);
    }

    //! Clicks `name` until `next` shows: the first click into a window just mapped on a loaded display can land
    //! before the window has taken its place, and is then lost. Clicking again is harmless only where the control
    //! goes away once it has worked, as a step of the sign-in does.
    bool clickUntilShown(const QString &name, const QString &next)
    {
        return runUntil(
            [&] {
                if (shown(next)) {
                    return true;
                }
                if (shown(name)) {
                    click(name);
                }
                return waitShown(next, std::chrono::milliseconds(3s));
            },
            kStep);
    }

    //! Signs in by phone and the code the devserver sent, passes the gates and skips the first friends: the home
    //! shows.
    void signIn(DevServer &server)
    {
        SCOPED_TRACE(displayName.toStdString());
        // The welcome, or the phone step already: the other copy's click, aimed at its own welcome, lands on this
        // window when this one maps over it between the aim and the press (the other copy clicks again). On a
        // failure, whether the root is still on its loading screen (the launch's session read not done).
        ASSERT_TRUE(runUntil(
            [&] {
                return shown(u"onboarding.continue"_s) || shown(u"onboarding.auth.phone.field"_s);
            },
            bound(60s)))
            << described(u"onboarding.continue"_s) << "loading screen: " << described(u"root.loading"_s)
            << "phone step: " << described(u"onboarding.auth.phone.field"_s) << logTail();
        ASSERT_TRUE(clickUntilShown(u"onboarding.continue"_s, u"onboarding.auth.phone.field"_s)) << logTail();
        ASSERT_TRUE(typeInto(u"onboarding.auth.phone.field"_s, phone)) << logTail();
        ASSERT_TRUE(pressKey(u"onboarding.auth.phone.field"_s, u"Return"_s));
        ASSERT_TRUE(waitShown(u"onboarding.auth.code.field"_s)) << logTail();
        // The text message the user would read.
        const QString code = server.latestSignInCode(u"+1"_s + phone);
        ASSERT_EQ(code.size(), 6);
        ASSERT_TRUE(typeInto(u"onboarding.auth.code.field"_s, code)) << logTail();
        // The gates come in the router's order; each is passed as a user would.
        const bool home = runUntil(
            [&] {
                if (shown(u"mac.home"_s)) {
                    return true;
                }
                for (const QString &step : signInGates()) {
                    if (shown(step)) {
                        click(step);
                        break;
                    }
                }
                return false;
            },
            bound(60s));
        if (!home) {
            // Which step it stopped at, for the failure's message.
            for (const QString &step : signInGates()) {
                std::fprintf(stderr, "%s: %s", qPrintable(step), described(step).c_str());
            }
        }
        ASSERT_TRUE(home) << logTail();
    }

    //! The end of the app's log, for a failure's message.
    std::string logTail() const
    {
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QByteArray all = log.readAll();
        return all.right(6000).toStdString();
    }

private:
    QString m_dir;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QLocalSocket> m_socket;
};

//! A third member of the hang who is not a copy of the app: the test speaks for them on the signaling socket the
//! app uses, with the frames the app sends, and reads what the server pushes them.
class ScriptedMember
{
public:
    //! Opens the socket with the member's token; true once the server's hello came.
    bool open(const QUrl &base, const QString &token)
    {
        QUrl url = base;
        url.setScheme(base.scheme() == u"https"_s ? u"wss"_s : u"ws"_s);
        url.setPath(u"/v1/ws"_s);
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            m_frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        m_socket.open(request);
        return runUntil(
            [this] {
                return std::any_of(m_frames.begin(), m_frames.end(), [](const QJsonObject &frame) {
                    return frame.value(u"kind"_s) == u"hello"_s;
                });
            },
            kStep);
    }

    //! Sends one request and waits for the server's answer to it: its payload, or the error's message in `error`.
    std::optional<QJsonObject> request(const QString &kind, const QJsonObject &payload, QString &error)
    {
        const qint64 seq = ++m_seq;
        m_socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{u"v"_s, 3}, {u"seq"_s, seq}, {u"kind"_s, kind}, {u"payload"_s, payload}})
                .toJson(QJsonDocument::Compact)));
        std::optional<QJsonObject> reply;
        runUntil(
            [&] {
                for (const QJsonObject &frame : std::as_const(m_frames)) {
                    if (frame.value(u"re"_s).toInteger(-1) == seq) {
                        reply = frame;
                        return true;
                    }
                }
                return false;
            },
            kStep);
        if (!reply) {
            error = u"no answer to "_s + kind;
            return std::nullopt;
        }
        if (reply->value(u"kind"_s) == u"error"_s) {
            error = reply->value(u"payload"_s).toObject().value(u"message"_s).toString();
            return std::nullopt;
        }
        return reply->value(u"payload"_s).toObject();
    }

    //! The newest arcade game the server told this member of, pushed or answered; empty when none.
    QJsonObject arcadeGame() const
    {
        for (auto frame = m_frames.crbegin(); frame != m_frames.crend(); ++frame) {
            if (frame->value(u"kind"_s) == u"arcade_state"_s) {
                return frame->value(u"payload"_s).toObject().value(u"game"_s).toObject();
            }
        }
        return {};
    }

private:
    QWebSocket m_socket;
    qint64 m_seq = 0;
    QList<QJsonObject> m_frames;
};

} // namespace hv::test
