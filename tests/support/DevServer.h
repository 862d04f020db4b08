#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>

namespace hv::test {

//! A devserver process on a free loopback port with its control API and development sign-in on,
//! for integration tests.
//! The binary is $HOVELLA_DEVSERVER_BIN, else build/bin/devserver in the source tree.
class DevServer
{
public:
    DevServer();
    ~DevServer();
    DevServer(const DevServer &) = delete;
    DevServer &operator=(const DevServer &) = delete;

    //! Whether the binary exists; tests skip rather than fail when it was not built.
    static bool available();

    //! Starts the process and waits for its "listening on HOST:PORT" line.
    bool start(const QStringList &extraArgs = {});
    void stop();

    QUrl baseUrl() const { return m_baseUrl; }
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    QUrl url(const QString &path) const;

    struct Reply
    {
        int status = 0;
        QByteArray body;
        QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    };
    //! A blocking request (spins the event loop) for driving the control API from tests.
    Reply
    request(const QByteArray &method, const QString &path, const QByteArray &body = {}, const QByteArray &bearer = {});

    //! The code of the latest sign-in text sent to `number` (E.164, "+15550142"): what the user would read.
    QString latestSignInCode(const QString &number);

    //! One text of a hang's history as the server lists it, at `revision`: one of five everyday sentences of
    //! different lengths, picked by the revision, sent two seconds after the one before it from `start`.
    static QJsonObject historyText(const QString &party,
                                   const QString &senderId,
                                   const QString &senderName,
                                   int revision,
                                   const QDateTime &start);
    //! Has every read of `party`'s history answer with `messages` at `revision` (a fault of the control API, which
    //! takes the place of any fault set before). The reply's status.
    int serveHistory(const QString &party, const QJsonArray &messages, int revision);

    //! How the request log shows an Authorization header carrying this bearer token: the log
    //! keeps a fingerprint, never the token.
    static QString loggedBearer(const QString &token);

private:
    std::unique_ptr<QProcess> m_process;
    QUrl m_baseUrl;
};

} // namespace hv::test
