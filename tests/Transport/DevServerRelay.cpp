/*
 * Speaks the signaling protocol to a test server over one WebSocket. Each request gets a sequence
 * number and waits in m_pending until onMessage sees an envelope whose "re" field carries that
 * number; closing or losing the socket fails whatever still waits. Offers the server sends unasked
 * go to the m_offers channel, or to a list while they are held back. Call open() before the other
 * requests, since they need a connected socket and open() also joins the party. One-shot flags can
 * corrupt a single publish, unpublish or answer.
 */
#include "DevServerRelay.h"

#include "Networking/Signaling/SignalingErrors.h"
#include "support/DevServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>

#include <utility>

using namespace Qt::StringLiterals;

namespace hv::test {

namespace {

// Unknown or missing text falls through to Camera, so a new kind must be added here or it will
// pass as a camera track.
VideoTrackKind kindOf(const QString &text)
{
    return text == u"screen"_s  ? VideoTrackKind::Screen
           : text == u"audio"_s ? VideoTrackKind::Audio
                                : VideoTrackKind::Camera;
}

RtcInitialAnswer initialAnswer(const QJsonObject &payload)
{
    RtcInitialAnswer answer;
    answer.sdp = payload.value(u"sdp"_s).toString();
    // Generations travel as JSON numbers, read as doubles, so they are exact up to 2^53. A missing
    // field reads as 0.
    answer.transportGeneration = quint64(payload.value(u"transport_generation"_s).toDouble());
    for (const auto &name : payload.value(u"track_names"_s).toArray()) {
        answer.trackNames.append(name.toString());
    }
    return answer;
}

//! The server's "error" reply as the app's signaling client reports it.
SignalingFailure refusal(const QJsonObject &reply)
{
    return SignalingFailure::server(reply.value(u"payload"_s).toObject().value(u"message"_s).toString());
}

} // namespace

DevServerRelay::DevServerRelay(QUrl baseUrl, QByteArray token, QString partyId)
    : m_baseUrl(std::move(baseUrl))
    , m_token(std::move(token))
    , m_partyId(std::move(partyId))
{
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, this, &DevServerRelay::onMessage);
    QObject::connect(&m_socket, &QWebSocket::disconnected, this, &DevServerRelay::failPending);
}

DevServerRelay::~DevServerRelay()
{
    failPending();
    m_offers.finish();
}

void DevServerRelay::failPending()
{
    // As the app's signaling client does: a request whose socket is gone fails, so that nothing waits on it for good
    // (a transport answering an offer as it stops would otherwise keep its pipeline).
    for (const auto &[seq, reply] : std::exchange(m_pending, {})) {
        // The exchange empties the map before the first failure is delivered, so code woken by it
        // can't disturb this loop, and a second call finds nothing to fail.
        reply->fail(SignalingFailure::notConnected());
    }
}

QCoro::Task<bool> DevServerRelay::open()
{
    QUrl ws = m_baseUrl;
    ws.setScheme(u"ws"_s);
    // Replaces whatever path the base URL had; its host and port stay.
    ws.setPath(u"/v1/ws"_s);
    QNetworkRequest request(ws);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_token);
    m_socket.open(request);
    const auto hello = m_hello;
    co_await hello->wait();
    const QString kind = QStringLiteral("join");
    const QJsonObject payload{{QStringLiteral("party_id"), m_partyId}};
    // Needs this-> because the local QNetworkRequest hides the method of the same name.
    const QJsonObject joined = co_await this->request(kind, payload);
    // A refused join comes back as false, unlike the other requests, which throw on an error
    // reply. A lost connection still throws here.
    co_return joined.value(u"kind"_s) != u"error"_s;
}

void DevServerRelay::holdOffers()
{
    m_holdOffers = true;
}

void DevServerRelay::releaseOffers()
{
    // Offers arriving from now on go straight to the channel. Those held are passed on in the
    // order they came, so 4 then 5 comes out as 4 then 5.
    m_holdOffers = false;
    for (RtcRemoteOffer &offer : m_heldOffers) {
        m_offers.yield(std::move(offer));
    }
    m_heldOffers.clear();
}

void DevServerRelay::close()
{
    m_socket.close();
    // Fails the requests at once instead of waiting for the socket to report its disconnection;
    // that later call then finds an empty map.
    failPending();
    m_offers.finish();
}

void DevServerRelay::onMessage(const QString &text)
{
    const QJsonObject env = QJsonDocument::fromJson(text.toUtf8()).object();
    // Replies are told apart by "re" alone, before the kind is looked at. Text that isn't a JSON
    // object parses to an empty one and is ignored.
    if (env.contains(u"re"_s)) {
        const auto it = m_pending.find(quint64(env.value(u"re"_s).toDouble()));
        if (it != m_pending.end()) {
            // Error replies resolve too, so each caller has to check the kind itself. A reply
            // whose number is no longer pending is dropped.
            it->second->resolve(env);
            m_pending.erase(it);
        }
        return;
    }
    const QString kind = env.value(u"kind"_s).toString();
    if (kind == u"hello"_s) {
        m_hello->resolve();
    } else if (kind == u"rtc_offer"_s) {
        const QJsonObject payload = env.value(u"payload"_s).toObject();
        RtcRemoteOffer offer;
        offer.sdp = payload.value(u"sdp"_s).toString();
        offer.transportGeneration = quint64(payload.value(u"transport_generation"_s).toDouble());
        offer.offerGeneration = quint64(payload.value(u"offer_generation"_s).toDouble());
        // Recorded on arrival, even if the offer is then held back.
        m_newestOffer = offer.offerGeneration;
        for (const auto &t : payload.value(u"remote_tracks"_s).toArray()) {
            const QJsonObject track = t.toObject();
            // A member_id that doesn't parse becomes a null QUuid; the track is still listed.
            offer.remoteTracks.append({track.value(u"mid"_s).toString(),
                                       QUuid::fromString(track.value(u"member_id"_s).toString()),
                                       kindOf(track.value(u"kind"_s).toString())});
        }
        if (m_holdOffers) {
            m_heldOffers.append(std::move(offer));
        } else {
            m_offers.yield(std::move(offer));
        }
    }
}

// Parameters are taken by value so that the coroutine keeps its own copies while suspended. The
// exception for an unconnected socket reaches the caller when it awaits the task.
QCoro::Task<QJsonObject> DevServerRelay::request(QString kind, QJsonObject payload)
{
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        throw SignalingFailure::notConnected();
    }
    const quint64 seq = ++m_seq;
    auto reply = std::make_shared<OneShot<QJsonObject>>();
    // Registered before sending so that the reply finds its entry. With m_seq at 6, this request
    // is sent as 7 and an envelope with "re" 7 resolves it. The local pointer keeps the one-shot
    // alive after onMessage erases the entry.
    m_pending[seq] = reply;
    const QJsonObject env{{u"v"_s, 3}, {u"seq"_s, double(seq)}, {u"kind"_s, kind}, {u"payload"_s, payload}};
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(env).toJson(QJsonDocument::Compact)));
    const QJsonObject answer = co_await reply->wait();
    co_return answer;
}

QCoro::Task<RtcInitialAnswer> DevServerRelay::sendOffer(QString sdp)
{
    const QString kind = u"rtc_offer"_s;
    const QJsonObject payload{{u"party_id"_s, m_partyId}, {u"sdp"_s, sdp}};
    const QJsonObject reply = co_await request(kind, payload);
    if (reply.value(u"kind"_s) == u"error"_s) {
        throw refusal(reply);
    }
    // The first offer names no transport generation; the caller learns it from this answer and
    // passes it to later requests.
    co_return initialAnswer(reply.value(u"payload"_s).toObject());
}

QCoro::Task<RtcInitialAnswer> DevServerRelay::publishTrack(QString sdp, quint64 transportGeneration)
{
    const QString kind = u"rtc_publish"_s;
    // Reading the flag also clears it, so one publish is spoiled and the next goes out intact. An
    // sdp starting "v=0" is sent as "spoiled v=0".
    if (std::exchange(m_spoilNextPublish, false)) {
        sdp.prepend(u"spoiled "_s);
    }
    const QJsonObject payload{{u"party_id"_s, m_partyId},
                              {u"sdp"_s, sdp},
                              {u"transport_generation"_s, double(transportGeneration)},
                              {u"kind"_s, u"screen"_s}};
    const QJsonObject reply = co_await request(kind, payload);
    if (reply.value(u"kind"_s) == u"error"_s) {
        throw refusal(reply);
    }
    co_return initialAnswer(reply.value(u"payload"_s).toObject());
}

QCoro::Task<std::optional<quint64>> DevServerRelay::unpublishTracks(quint64 transportGeneration,
                                                                    QList<QString> trackNames)
{
    const QString kind = u"rtc_unpublish"_s;
    if (std::exchange(m_spoilNextUnpublish, false)) {
        // Generation 3 would go out as 1003, for this one request.
        transportGeneration += 1000;
    }
    const QJsonObject payload{{u"party_id"_s, m_partyId},
                              {u"transport_generation"_s, double(transportGeneration)},
                              {u"track_names"_s, QJsonArray::fromStringList(trackNames)}};
    const QJsonObject reply = co_await request(kind, payload);
    if (reply.value(u"kind"_s) == u"error"_s) {
        throw refusal(reply);
    }
    const QJsonValue generation = reply.value(u"payload"_s).toObject().value(u"offer_generation"_s);
    // A missing or null offer_generation gives nullopt, which keeps it distinct from a real
    // generation 0.
    co_return generation.isDouble() ? std::optional<quint64>(quint64(generation.toDouble())) : std::nullopt;
}

QCoro::Task<void> DevServerRelay::reportConnected(quint64 transportGeneration)
{
    const QString kind = u"rtc_connected"_s;
    const QJsonObject payload{{u"party_id"_s, m_partyId}, {u"transport_generation"_s, double(transportGeneration)}};
    const QJsonObject reply = co_await request(kind, payload);
    if (reply.value(u"kind"_s) == u"error"_s) {
        throw refusal(reply);
    }
    // Counts only reports the server accepted, as a refusal has thrown by now.
    ++m_reports;
}

QCoro::Task<void> DevServerRelay::sendAnswer(RtcRemoteOffer offer, QString sdp)
{
    const QString kind = u"rtc_answer"_s;
    if (std::exchange(m_spoilNextAnswer, false)) {
        sdp.prepend(u"spoiled "_s);
    }
    // Both generations are echoed from the offer, tying the answer to that exact offer.
    const QJsonObject payload{{u"party_id"_s, m_partyId},
                              {u"sdp"_s, sdp},
                              {u"transport_generation"_s, double(offer.transportGeneration)},
                              {u"offer_generation"_s, double(offer.offerGeneration)}};
    const QJsonObject reply = co_await request(kind, payload);
    if (reply.value(u"kind"_s) == u"error"_s) {
        throw refusal(reply);
    }
    // Set only once the server has accepted the answer, whereas m_newestOffer moves as soon as an
    // offer arrives.
    m_newestOfferAnswered = offer.offerGeneration;
}

QCoro::Task<RtcOfferSubscription> DevServerRelay::offers()
{
    RtcOfferSubscription subscription{m_offers, {}};
    // Relies on copies of the channel sharing one state: cancelling through this copy ends the
    // stream for every subscription handed out here. The lambda is mutable so that it can call
    // finish() on its captured copy.
    AsyncChannel<RtcRemoteOffer> channel = m_offers;
    subscription.cancelImpl = [channel]() mutable {
        channel.finish();
    };
    co_return subscription;
}

// Creates the user over HTTP and returns its id and token. Fields absent from the reply come back
// as empty strings, not as an error.
DevServerUser makeDevServerUser(DevServer &server, const QString &name, const QStringList &friends)
{
    QJsonObject body{{u"display_name"_s, name}};
    if (!friends.isEmpty()) {
        body.insert(u"friends_with"_s, QJsonArray::fromStringList(friends));
    }
    const QJsonObject created = server.request("POST", u"/_test/users"_s, QJsonDocument(body).toJson()).json().object();
    return {created.value(u"user"_s).toObject().value(u"id"_s).toString(), created.value(u"token"_s).toString().toUtf8()};
}

} // namespace hv::test

#include "moc_DevServerRelay.cpp"
