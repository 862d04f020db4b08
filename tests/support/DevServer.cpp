/*
 * Runs the devserver binary as a child process and drives it over HTTP. start() has it listen on
 * port 0, reads the port it got from the first line of its standard output and builds m_baseUrl
 * from that; url() and request() need this address, so they come after a successful start().
 * serveHistory() and latestSignInCode() are built on request(), which spins the event loop while
 * it waits for the reply. stop(), also run by the destructor, ends the process.
 */
#include "support/DevServer.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace hv::test {

using namespace Qt::StringLiterals;

namespace {
// An empty variable counts as unset, so the compiled-in path is used then too.
QString binaryPath()
{
    const QString env = qEnvironmentVariable("HOVELLA_DEVSERVER_BIN");
    return env.isEmpty() ? QStringLiteral(HV_DEFAULT_DEVSERVER_BIN) : env;
}
} // namespace

DevServer::DevServer() = default;

DevServer::~DevServer()
{
    stop();
}

bool DevServer::available()
{
    return QFileInfo(binaryPath()).isExecutable();
}

bool DevServer::start(const QStringList &extraArgs)
{
    m_process = std::make_unique<QProcess>();
    // The server's own log goes to stderr; show it beside the test's output only when asked. A pipe
    // nobody reads would stall the server once its buffer fills.
    if (qEnvironmentVariableIsSet("HOVELLA_DEVSERVER_LOG")) {
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setStandardErrorFile(QProcess::nullDevice());
    }
    m_process->setReadChannel(QProcess::StandardOutput);
    // A test killed by its time limit or a signal never runs its destructors; the server must not
    // outlive it and hold its port and memory.
    const pid_t parent = getpid();
    // The modifier runs in the child between fork and exec, where only async-signal-safe calls are
    // allowed; hence _exit and not exit. The death signal setting survives the exec.
    m_process->setChildProcessModifier(
        [parent] {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before prctl took effect, no signal would come any more. The
            // child has a new parent by then, so getppid() differs from the pid taken before the
            // fork.
            if (getppid() != parent) {
                _exit(1);
            }
        });
    m_process->start(binaryPath(), QStringList{u"--listen"_s, u"127.0.0.1:0"_s, u"--test-api"_s, u"--dev-auth"_s} + extraArgs);
    if (!m_process->waitForStarted(5000)) {
        return false;
    }
    QByteArray line;
    const bool ok = runUntil(
        [&] {
            // runUntil may ask again after a true answer; the line is read only once.
            if (!line.isEmpty()) {
                return true;
            }
            // Asked before the state, so a line written just before the process ended is still
            // read. An exit without a line also ends the wait, but leaves `line` empty and fails
            // the prefix check below.
            if (m_process->canReadLine()) {
                line = m_process->readLine().trimmed();
                return true;
            }
            return m_process->state() == QProcess::NotRunning;
        });
    const QByteArray prefix = "listening on ";
    if (!ok || !line.startsWith(prefix)) {
        stop();
        return false;
    }
    // The prefix is 13 characters, so "listening on HOST:41873" leaves "HOST:41873" to follow the
    // scheme.
    m_baseUrl = QUrl(u"http://"_s + QString::fromLatin1(line.mid(prefix.size())));
    return true;
}

// Sends SIGTERM first and kills after three seconds, so it can block for about four seconds in
// all. Calling it again, or after a failed start(), does no harm. m_baseUrl keeps the old address.
void DevServer::stop()
{
    if (!m_process) {
        return;
    }
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }
    m_process.reset();
}

// The query is split off because setPath() would take a '?' as part of the path and encode it as
// %3F. "/a?b=1" becomes the path "/a" and the query "b=1".
QUrl DevServer::url(const QString &path) const
{
    QUrl result = m_baseUrl;
    const qsizetype query = path.indexOf(u'?');
    result.setPath(query < 0 ? path : path.left(query));
    if (query >= 0) {
        result.setQuery(path.mid(query + 1));
    }
    return result;
}

DevServer::Reply
DevServer::request(const QByteArray &method, const QString &path, const QByteArray &body, const QByteArray &bearer)
{
    // The manager lives for this one call and owns the reply, so the status and body must be
    // copied out before returning.
    QNetworkAccessManager manager;
    QNetworkRequest request(url(path));
    // The control API refuses changing requests without a JSON content type, body or not.
    if (!body.isEmpty() || (path.startsWith(u"/_test/"_s) && method != "GET")) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
    }
    if (!bearer.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + bearer);
    }
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    runUntil(
        [&] {
            return reply->isFinished();
        });
    Reply result;
    // Without an HTTP answer, such as on a refused connection, the attribute is invalid and
    // toInt() gives 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    reply->deleteLater();
    return result;
}

QJsonObject DevServer::historyText(const QString &party,
                                   const QString &senderId,
                                   const QString &senderName,
                                   int revision,
                                   const QDateTime &start)
{
    static constexpr const char16_t *kSentences[] = {
        u"See you all on Friday, I will bring the snacks.",
        u"Did anyone watch the match last night? That last goal was unreal and I still cannot believe it went in.",
        u"lol",
        u"Can you hear me now? My microphone was acting up earlier.",
        u"Sending the photos from the trip later tonight once I am home.",
    };
    // Revision 7 picks sentence 7 % 5 = 2, so the body is "lol (7)" and the time is 14 seconds
    // after `start`. The revision must not be negative, or the remainder could index before the
    // array. The id is new on each call, so two calls with one revision make two different
    // messages.
    return QJsonObject{{u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {u"party_id"_s, party},
                       {u"session_id"_s, u"5b0e8f55-0c3c-4d73-8f0a-1d2c3b4a5e01"_s},
                       {u"sender_user_id"_s, senderId},
                       {u"sender_display_name"_s, senderName},
                       {u"kind"_s, u"text"_s},
                       {u"body"_s, u"%1 (%2)"_s.arg(QString::fromUtf16(kSentences[revision % 5])).arg(revision)},
                       {u"revision"_s, revision},
                       {u"created_at"_s, start.addSecs(2 * revision).toString(Qt::ISODateWithMs)}};
}

int DevServer::serveHistory(const QString &party, const QJsonArray &messages, int revision)
{
    const QJsonObject history{{u"revision"_s, revision}, {u"messages"_s, messages}};
    // The history is serialised twice: to compact text for raw_body, then again as part of the
    // fault's own JSON.
    const QJsonObject fault{{u"scope"_s, u"http"_s},
                            {u"path"_s, u"/v1/parties/%1/messages"_s.arg(party)},
                            {u"method"_s, u"GET"_s},
                            {u"action"_s, u"status"_s},
                            {u"status"_s, 200},
                            {u"raw_body"_s, QString::fromUtf8(QJsonDocument(history).toJson(QJsonDocument::Compact))},
                            {u"times"_s, -1}};
    // A DELETE answered with anything but 200 ends here, before the new fault is posted, and the
    // caller gets its status.
    if (const int cleared = request("DELETE", u"/_test/faults"_s).status; cleared != 200) {
        return cleared;
    }
    return request("POST",
                   u"/_test/faults"_s,
                   QJsonDocument(QJsonObject{{u"faults"_s, QJsonArray{fault}}}).toJson(QJsonDocument::Compact))
        .status;
}

// The '+' of the number is sent as %2B, since a bare one in a query is commonly read as a space. A
// reply without JSON or without a code falls through the empty objects to an empty string.
QString DevServer::latestSignInCode(const QString &number)
{
    return request("GET", u"/_test/sign-in-codes?number="_s + QString::fromLatin1(QUrl::toPercentEncoding(number)))
        .json()
        .object()
        .value(u"latest"_s)
        .toObject()
        .value(u"code"_s)
        .toString();
}

QString DevServer::loggedBearer(const QString &token)
{
    // Eight of the digest's 32 bytes are kept, which makes 16 hex digits.
    const QByteArray digest = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
    return u"Bearer sha256:"_s + QString::fromLatin1(digest.left(8).toHex());
}

} // namespace hv::test
