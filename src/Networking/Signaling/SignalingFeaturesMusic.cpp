/*
 * Starts, syncs and ends a party's shared music activity, and sends playback commands to its
 * members. State calls go through one request coroutine, while commands have their own because
 * their reply is of another kind. Unlike the chat and game calls, both deliver the checked reply
 * to the music feed themselves, so listeners see the outcome of a local call as well as the
 * caller. That delivery needs the object after the wait, hence the guards around it.
 */
#include "Async/Cancellation.h"
#include "Networking/Signaling/SignalKind.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "Networking/Signaling/SignalingFeatures_p.h"

using namespace hv::signalingfeatures;

namespace hv {

namespace {

// Converts only a present value, so the converter never sees an empty optional. The key is written
// either way.
template <typename T, typename F> JSONValue orNull(const std::optional<T> &value, F &&convert)
{
    return value ? convert(*value) : JSONValue::null();
}

//! Unlike every other payload, the playback writes an absent value as null: the back end stores the object whole.
JSONValue playbackObject(const MusicPlaybackDTO &playback)
{
    // The queue keeps its order, and an empty one still goes out as an empty array. A track with
    // no album name and two queued tracks gives "album_name": null and a "queue_uris" array of two
    // strings.
    JSONValue::Array queue;
    for (const QString &uri : playback.queueURIs) {
        queue.push_back(text(uri));
    }
    return JSONObjectBuilder()
        .set("track_uri", text(playback.trackURI))
        .set("track_name", text(playback.trackName))
        .set("artist_name", text(playback.artistName))
        .set("album_name",
             orNull(playback.albumName,
                    [](const QString &value) {
                        return text(value);
                    }))
        .set("duration_ms",
             orNull(playback.durationMS,
                    [](qint64 value) {
                        return JSONValue::count(value);
                    }))
        .set("isrc",
             orNull(playback.isrc,
                    [](const QString &value) {
                        return text(value);
                    }))
        .set("artwork_url",
             orNull(playback.artworkURL,
                    [](const QUrl &url) {
                        // The fully encoded form keeps the address valid as plain text: a space in
                        // the path goes out as %20.
                        return JSONValue::string(url.toString(QUrl::FullyEncoded).toStdString());
                    }))
        .set("queue_uris", JSONValue::array(std::move(queue)))
        .set("progress_ms", JSONValue::count(playback.progressMS))
        .set("is_playing", JSONValue::boolean(playback.isPlaying))
        .build();
}

// The common part of every music payload, returned unbuilt so that each call can add its own
// fields.
JSONObjectBuilder sessionPayload(const PartyID &party, const SessionID &session)
{
    JSONObjectBuilder builder;
    builder.set("party_id", id(party.rawValue())).set("session_id", id(session.rawValue()));
    return builder;
}

} // namespace

QCoro::Task<std::optional<MusicActivityDTO>>
SignalingFeatures::musicStateRequest(std::string kind, PartyID party, JSONValue payload, std::stop_token token)
{
    // Taken before the wait, since the object or its client can be destroyed while the reply is
    // under way. Without the check after it, the delivery below would touch freed memory.
    QPointer self(this);
    auto sending = m_client->request(std::move(kind), std::move(payload), std::nullopt, std::move(token));
    const SignalEnvelope reply = co_await std::move(sending);
    if (!self || !m_client) {
        throw CancelledError();
    }
    // The session is not compared: the reply tells the party's session as the server now sees it.
    auto state = replyPayload<MusicStatePayload>(reply, SignalKind::Server::kMusicState);
    requireThat(state.partyId == party);
    // Copied before the state is moved into the signal; after the move, the activity could no
    // longer be read from it.
    std::optional<MusicActivityDTO> activity = state.activity;
    // Reached only when the reply has passed its checks, so a bad reply never gets to the feed.
    // The run generation is read after the wait and is therefore that of the client's current run.
    m_music.deliver(MusicSignal{std::move(state)}, m_client->runGeneration());
    co_return activity;
}

QCoro::Task<std::optional<MusicActivityDTO>> SignalingFeatures::startMusicActivity(PartyID party,
                                                                                   SessionID session,
                                                                                   MusicProviderID provider,
                                                                                   MusicPlaybackDTO playback,
                                                                                   std::stop_token token)
{
    // Only the start names the provider; later syncs send the session and the playback.
    auto payload = sessionPayload(party, session)
                       .set("provider", JSONValue::string(std::string(json::enumRaw(provider))))
                       .set("playback", playbackObject(playback))
                       .build();
    return musicStateRequest(std::string(SignalKind::Client::kMusicStart), party, std::move(payload), std::move(token));
}

QCoro::Task<std::optional<MusicActivityDTO>>
SignalingFeatures::syncMusicActivity(PartyID party, SessionID session, MusicPlaybackDTO playback, std::stop_token token)
{
    auto payload = sessionPayload(party, session).set("playback", playbackObject(playback)).build();
    // Each sync sends the full playback, not a difference from the last one.
    return musicStateRequest(std::string(SignalKind::Client::kMusicSync), party, std::move(payload), std::move(token));
}

QCoro::Task<std::optional<MusicActivityDTO>>
SignalingFeatures::endMusicActivity(PartyID party, SessionID session, std::stop_token token)
{
    return musicStateRequest(std::string(SignalKind::Client::kMusicEnd),
                             party,
                             sessionPayload(party, session).build(),
                             std::move(token));
}

QCoro::Task<void> SignalingFeatures::sendMusicCommand(PartyID party,
                                                      SessionID session,
                                                      MusicCommandAction action,
                                                      std::optional<qint64> positionMS,
                                                      std::stop_token token)
{
    QPointer self(this);
    // Every call is a new command: members drop a command identifier they have already applied.
    JSONObjectBuilder builder = sessionPayload(party, session);
    // The position is left out when absent, unlike the nulls inside a playback.
    builder.set("command_id", id(QUuid::createUuid()))
        .set("action", JSONValue::string(std::string(json::enumRaw(action))))
        .setIfPresent("position_ms", positionMS, [](qint64 value) {
            return JSONValue::count(value);
        });
    auto sending =
        m_client->request(std::string(SignalKind::Client::kMusicCommand), builder.build(), std::nullopt, token);
    const SignalEnvelope reply = co_await std::move(sending);
    if (!self || !m_client) {
        throw CancelledError();
    }
    auto command = replyPayload<MusicCommandPayload>(reply, SignalKind::Server::kMusicCommand);
    // Here the session is compared too: a command belongs to one session, and an echo for another
    // one is no answer to this call.
    requireThat(command.partyID == party && command.sessionID == session);
    // The caller gets no value back; the echoed command reaches listeners through the feed.
    m_music.deliver(MusicSignal{std::move(command)}, m_client->runGeneration());
}

} // namespace hv
