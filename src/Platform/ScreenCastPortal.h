#pragma once

#include <QCoroTask>

#include <QDBusConnection>
#include <QObject>
#include <QSize>
#include <QString>

#include <stdexcept>
#include <stop_token>
#include <vector>

namespace hv {

//! The desktop portal's screen cast (org.freedesktop.portal.ScreenCast): the desktop shows its own picker of
//! screens and windows and hands back PipeWire streams of the choice. Lives on the thread of its connection.
class ScreenCastPortal : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kInterface = "org.freedesktop.portal.ScreenCast";

    //! The user dismissed the desktop's picker.
    class Cancelled : public std::runtime_error
    {
    public:
        Cancelled()
            : std::runtime_error("screen cast cancelled")
        { }
    };
    //! The portal is missing, refused, or answered something unusable.
    class Failed : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Stream
    {
        quint32 node = 0;
        QSize size; //!< as the portal reports it; empty when it does not
    };
    //! An open screen cast: its session (close it with `closeSession`), the streams and a PipeWire remote.
    struct Session
    {
        QString handle;
        std::vector<Stream> streams;
        int pipeWireFd = -1; //!< owned by the caller: close it when done
    };

    explicit ScreenCastPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    //! Asks the desktop for one screen or window, cursor drawn in, and opens its PipeWire remote. Throws
    //! `Cancelled`, `Failed`, or `CancelledError` when `token` stops (the pending request is then withdrawn).
    QCoro::Task<Session> open(std::stop_token token = {});
    //! Ends a session (the desktop's sharing indicator goes away).
    void closeSession(const QString &handle);

Q_SIGNALS:
    //! The desktop ended a session on its own (the user stopped sharing from the desktop's controls).
    void sessionClosed(const QString &handle);

private Q_SLOTS:
    void onSessionClosed(const QDBusMessage &message);

private:
    QCoro::Task<QVariantMap> request(QString method, QVariantList arguments, std::stop_token token);

    QDBusConnection m_bus;
};

} // namespace hv
