/*
 * Carries a termination signal out of the signal handler, where few functions may be called, into
 * the event loop: the handler writes the signal number as one byte to a socket pair, and a
 * notifier on the other end has drain() read it and emit terminationRequested.
 */
#include "Hovella/Desktop/SignalBridge.h"

#include "Hovella/Common/Logging.h"

#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hv {

namespace {

int s_fds[2] = {-1, -1};

void handleSignal(int signalNumber)
{
    const char byte = char(signalNumber);
    // write is async-signal-safe; a full pipe drops the byte, and one is enough to start quitting.
    [[maybe_unused]] const auto written = ::write(s_fds[0], &byte, 1);
}

} // namespace

SignalBridge::SignalBridge(QObject *parent)
    : QObject(parent)
{
    // Non-blocking, so that a full buffer cannot hang the handler. On failure no handler is
    // installed and the signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_fds) != 0) {
        qCWarning(lcApp) << "cannot watch termination signals";
        return;
    }
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalBridge::drain);
    struct sigaction action
    { };
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

SignalBridge::~SignalBridge()
{
    struct sigaction action
    { };
    // The default action comes back before the descriptors close, so that the handler does not
    // write to a closed or reused one.
    action.sa_handler = SIG_DFL;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    for (int &fd : s_fds) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void SignalBridge::drain()
{
    // Signals read together make one emission, with the first number: SIGINT then SIGTERM arrive
    // as 2 and 15 and emit 2.
    char bytes[16];
    const auto count = ::read(s_fds[1], bytes, sizeof bytes);
    if (count > 0) {
        Q_EMIT terminationRequested(int(bytes[0]));
    }
}

} // namespace hv

#include "moc_SignalBridge.cpp"
