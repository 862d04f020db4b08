#pragma once

#include "Async/AsyncChannel.h"
#include "Async/OneShot.h"
#include "Transport/RtcRelay.h"

#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <QWebSocket>

#include <map>
#include <memory>

namespace hv::test {

class DevServer;

//! A user made through the devserver's test endpoint: its id and session token.
struct DevServerUser
{
    QString id;
    QByteArray token;
};
//! Makes a user named `name`, a friend of each of `friends` (user ids).
DevServerUser makeDevServerUser(DevServer &server, const QString &name, const QStringList &friends = {});

//! A relay over the devserver's signaling socket, for transport tests and benchmarks: it joins one party and
//! speaks the rtc_* requests. The call engine's own relay goes through the app's signaling client instead.
class DevServerRelay final : public QObject, public RtcRelay
{
    Q_OBJECT

public:
    DevServerRelay(QUrl baseUrl, QByteArray token, QString partyId);
    ~DevServerRelay() override;

    //! Opens the socket and joins the party; false when either fails.
    QCoro::Task<bool> open();
    //! Leaves the party and closes the socket.
    void close();

    QCoro::Task<RtcInitialAnswer> sendOffer(QString sdp) override;
    QCoro::Task<RtcInitialAnswer> publishTrack(QString sdp, quint64 transportGeneration) override;
    QCoro::Task<std::optional<quint64>> unpublishTracks(quint64 transportGeneration,
                                                        QList<QString> trackNames) override;
    QCoro::Task<void> reportConnected(quint64 transportGeneration) override;
    QCoro::Task<void> sendAnswer(RtcRemoteOffer offer, QString sdp) override;
    QCoro::Task<RtcOfferSubscription> offers() override;

    int reportsSent() const { return m_reports; }
    //! Whether the server has taken an answer to the newest offer of its own it sent (it holds only that one pending):
    //! none of its renegotiations is then pending, and a publish is not refused for one.
    bool offersAnswered() const { return m_newestOfferAnswered == m_newestOffer; }
    //! Keeps the server's offers from the transport until released: the server meanwhile has one pending.
    void holdOffers();
    void releaseOffers();
    qsizetype heldOffers() const { return m_heldOffers.size(); }
    //! The next publish goes out with a description the server cannot read, so that the server refuses it.
    void spoilNextPublish() { m_spoilNextPublish = true; }
    //! The same for the next answer to one of the server's offers.
    void spoilNextAnswer() { m_spoilNextAnswer = true; }
    //! The next unpublish names a transport generation the server does not hold, so that the server refuses it.
    void spoilNextUnpublish() { m_spoilNextUnpublish = true; }

private:
    QCoro::Task<QJsonObject> request(QString kind, QJsonObject payload);
    void onMessage(const QString &text);
    void failPending();

    QUrl m_baseUrl;
    QByteArray m_token;
    QString m_partyId;
    QWebSocket m_socket;
    quint64 m_seq = 0;
    std::map<quint64, std::shared_ptr<OneShot<QJsonObject>>> m_pending;
    std::shared_ptr<OneShot<void>> m_hello = std::make_shared<OneShot<void>>();
    AsyncChannel<RtcRemoteOffer> m_offers{Buffering::unbounded(), ChannelLifetime::OutlivesReaders};
    int m_reports = 0;
    quint64 m_newestOffer = 0;
    quint64 m_newestOfferAnswered = 0;
    bool m_holdOffers = false;
    bool m_spoilNextPublish = false;
    bool m_spoilNextAnswer = false;
    bool m_spoilNextUnpublish = false;
    QList<RtcRemoteOffer> m_heldOffers;
};

} // namespace hv::test
