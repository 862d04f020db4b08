/*
 * Runs a gnome-keyring daemon against a temporary home and a given bus, and drives gcr's mock
 * prompter through functions looked up at run time. The daemon and the secret-tool commands get
 * the same environment, so both work on the same private keyring. For a locked keyring,
 * storeLocked comes first and fills it with a short-lived daemon, then start() runs a new one over
 * the files left on disk. The prompter must be available and started before prompts are expected
 * of it.
 */
#include "support/PrivateGnomeKeyring.h"

#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QLibrary>
#include <QStandardPaths>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace hv::test {

namespace {

QString executable(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// The mock prompter's calls, from gcr's base library (which the keyring daemon's package brings).
struct MockPrompterCalls
{
    using Start = const char *(*)();
    using Stop = void (*)();
    using ExpectOk = void (*)(const char *password, const char *firstProperty, ...);
    using ExpectCancel = void (*)();
    using Expecting = int (*)();
    Start start = nullptr;
    Stop stop = nullptr;
    ExpectOk expectPasswordOk = nullptr;
    ExpectCancel expectPasswordCancel = nullptr;
    Expecting isExpecting = nullptr;
};

const MockPrompterCalls *mockPrompterCalls()
{
    // The lookup runs once and its outcome is kept, a failed one included. The library object is
    // static too, because the function pointers lead into it.
    static const MockPrompterCalls *calls = []() -> const MockPrompterCalls * {
        static QLibrary library(u"gcr-base-3"_s, 1);
        if (!library.load()) {
            return nullptr;
        }
        static MockPrompterCalls c;
        c.start = reinterpret_cast<MockPrompterCalls::Start>(library.resolve("gcr_mock_prompter_start"));
        c.stop = reinterpret_cast<MockPrompterCalls::Stop>(library.resolve("gcr_mock_prompter_stop"));
        c.expectPasswordOk =
            reinterpret_cast<MockPrompterCalls::ExpectOk>(library.resolve("gcr_mock_prompter_expect_password_ok"));
        c.expectPasswordCancel = reinterpret_cast<MockPrompterCalls::ExpectCancel>(
            library.resolve("gcr_mock_prompter_expect_password_cancel"));
        c.isExpecting =
            reinterpret_cast<MockPrompterCalls::Expecting>(library.resolve("gcr_mock_prompter_is_expecting"));
        // A set with one function missing counts as none, so callers need to check just the one
        // pointer.
        const bool complete = c.start && c.stop && c.expectPasswordOk && c.expectPasswordCancel && c.isExpecting;
        return complete ? &c : nullptr;
    }();
    return calls;
}

} // namespace

PrivateGnomeKeyring::PrivateGnomeKeyring(QString busAddress)
    : m_bus(std::move(busAddress))
{
    QDir(m_home.path()).mkpath(u"data"_s);
    QDir(m_home.path()).mkpath(u"run"_s);
    // A runtime folder is meant for its owner alone, so access for group and others is taken away.
    QFile::setPermissions(m_home.filePath(u"run"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

PrivateGnomeKeyring::~PrivateGnomeKeyring()
{
    stopDaemon();
}

bool PrivateGnomeKeyring::available()
{
    return !executable(u"gnome-keyring-daemon"_s).isEmpty() && !executable(u"secret-tool"_s).isEmpty();
}

QProcessEnvironment PrivateGnomeKeyring::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus);
    env.insert(u"HOME"_s, m_home.path());
    env.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, m_home.filePath(u"run"_s));
    // An inherited value would point at the control socket of the desktop session's own daemon.
    env.remove(u"GNOME_KEYRING_CONTROL"_s);
    return env;
}

bool PrivateGnomeKeyring::startDaemon(const QStringList &arguments, const QByteArray &input, const QString &prompter)
{
    QProcessEnvironment env = environment();
    if (!prompter.isEmpty()) {
        env.insert(u"GNOME_KEYRING_TEST_PROMPTER"_s, prompter);
    }
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessEnvironment(env);
    m_daemon->setStandardOutputFile(QProcess::nullDevice());
    m_daemon->setStandardErrorFile(QProcess::nullDevice());
    m_daemon->start(executable(u"gnome-keyring-daemon"_s),
                    QStringList{u"--foreground"_s, u"--components=secrets"_s} + arguments);
    if (!m_daemon->waitForStarted()) {
        return false;
    }
    // With --unlock the daemon reads the password from its input up to the end, so the channel has
    // to be closed after writing. Without --unlock the input is empty.
    m_daemon->write(input);
    m_daemon->closeWriteChannel();
    // Qt hands back the existing connection when a name is used again, so each start watches under
    // a fresh one.
    const QString connection = u"keyring-watch-"_s + QUuid::createUuid().toString(QUuid::Id128);
    bool up = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus, connection);
        // The wait also ends when the daemon exits, so a failed start does not use up the whole
        // time limit. The state is checked again afterwards to tell the two outcomes apart.
        up = runUntil([&] {
                 return bus.interface()->isServiceRegistered(u"org.freedesktop.secrets"_s).value()
                        || m_daemon->state() == QProcess::NotRunning;
             })
             && m_daemon->state() == QProcess::Running;
    }
    // The connection object has gone out of scope by now, so this drops the last use of the
    // connection.
    QDBusConnection::disconnectFromBus(connection);
    return up;
}

// Asks the daemon to end and kills it after five seconds. Does nothing when no daemon was started,
// so it may be called again after a stop.
void PrivateGnomeKeyring::stopDaemon()
{
    if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
        m_daemon->terminate();
        if (!m_daemon->waitForFinished(5000)) {
            m_daemon->kill();
            m_daemon->waitForFinished();
        }
    }
    m_daemon.reset();
}

bool PrivateGnomeKeyring::storeLocked(const QString &password, const QStringList &attributes, const QByteArray &secret)
{
    if (!startDaemon({u"--unlock"_s}, password.toUtf8(), {})) {
        return false;
    }
    QProcess store;
    store.setProcessEnvironment(environment());
    store.start(executable(u"secret-tool"_s), QStringList{u"store"_s, u"--label=Hovella test"_s} + attributes);
    store.write(secret);
    store.closeWriteChannel();
    const bool stored = store.waitForFinished() && store.exitStatus() == QProcess::NormalExit && store.exitCode() == 0;
    // The daemon is stopped whether or not the item was stored, so that start() can later load the
    // collection from disk. The file check then shows that the collection really got there.
    stopDaemon();
    return stored && QFile::exists(m_home.filePath(u"data/keyrings/login.keyring"_s));
}

bool PrivateGnomeKeyring::start(const QString &prompterBusName)
{
    return startDaemon({}, {}, prompterBusName);
}

bool PrivateGnomeKeyring::startUnlocked(const QByteArray &password)
{
    return startDaemon({u"--unlock"_s}, password, {});
}

int PrivateGnomeKeyring::countItems(const QStringList &attributes)
{
    QProcess search;
    search.setProcessEnvironment(environment());
    search.start(executable(u"secret-tool"_s), QStringList{u"search"_s, u"--all"_s} + attributes);
    // -1 means that the search did not run to a normal end. One that finds nothing gives 0,
    // whatever its exit code.
    if (!search.waitForFinished() || search.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    // Each item found is listed under a line of its object path's tail, "[/N]".
    int items = 0;
    for (const QByteArray &line : search.readAllStandardOutput().split('\n')) {
        // "[/3]" counts as an item, while the attribute lines below it, such as "label = x", do
        // not.
        items += line.startsWith("[/") ? 1 : 0;
    }
    return items;
}

bool MockPrompter::available()
{
    return mockPrompterCalls() != nullptr;
}

QString MockPrompter::start()
{
    const MockPrompterCalls *calls = mockPrompterCalls();
    if (!calls) {
        return {};
    }
    const char *name = calls->start();
    // Remembered for the destructor, which must stop the prompter only if it did start.
    m_started = name != nullptr;
    return m_started ? QString::fromUtf8(name) : QString();
}

MockPrompter::~MockPrompter()
{
    if (m_started) {
        mockPrompterCalls()->stop();
    }
}

void MockPrompter::expectPassword(const QByteArray &password)
{
    // The null ends the list of prompt properties to compare, so the prompt is answered whatever
    // its text. The function table is not checked here, so available() must have been true.
    mockPrompterCalls()->expectPasswordOk(password.constData(), nullptr);
}

void MockPrompter::expectDismissed()
{
    mockPrompterCalls()->expectPasswordCancel();
}

bool MockPrompter::expecting() const
{
    return mockPrompterCalls()->isExpecting() != 0;
}

} // namespace hv::test
