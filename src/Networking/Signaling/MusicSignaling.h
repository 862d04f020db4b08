#pragma once

#include "Async/AsyncChannel.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/JSONCoding.h"
#include "CoreModels/MusicRecords.h"

#include <QCoroTask>

#include <QUuid>

#include <optional>
#include <stop_token>
#include <variant>

namespace hv {

//! The payload of "music_state": the party's listening session (none when nobody listens) at a revision.
struct MusicStatePayload
{
    PartyID partyId;
    std::optional<MusicActivityDTO> activity;
    quint64 revision = 0;
    std::optional<qint64> serverNowMS; //!< the server's clock when it sent this, ms since 1970

    bool operator==(const MusicStatePayload &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &MusicStatePayload::partyId),
                      field("activity", &MusicStatePayload::activity),
                      field("revision", &MusicStatePayload::revision),
                      field("server_now_ms", &MusicStatePayload::serverNowMS));
    }
};

//! The payload of "music_command": a room control that every member applies at `executeAtMS` server time.
struct MusicCommandPayload
{
    PartyID partyID;
    SessionID sessionID;
    QUuid commandID;
    MusicCommandAction action = MusicCommandAction::Play;
    std::optional<qint64> positionMS;
    UserID issuedByUserID;
    std::optional<qint64> serverNowMS;
    std::optional<qint64> executeAtMS;

    bool operator==(const MusicCommandPayload &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &MusicCommandPayload::partyID),
                      field("session_id", &MusicCommandPayload::sessionID),
                      field("command_id", &MusicCommandPayload::commandID),
                      field("action", &MusicCommandPayload::action),
                      field("position_ms", &MusicCommandPayload::positionMS),
                      field("issued_by_user_id", &MusicCommandPayload::issuedByUserID),
                      field("server_now_ms", &MusicCommandPayload::serverNowMS),
                      field("execute_at_ms", &MusicCommandPayload::executeAtMS));
    }
};

//! One element of a party's music feed.
struct MusicSignal
{
    enum class Kind { State, Command };
    using Value = std::variant<MusicStatePayload, MusicCommandPayload>;

    Value value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    //! The party the signal belongs to.
    const PartyID &party() const;
    bool operator==(const MusicSignal &) const = default;
};

//! How a party's shared listening session starts, publishes, controls, ends and follows the music.
class MusicSignaling
{
public:
    virtual ~MusicSignaling() = default;

    virtual QCoro::Task<std::optional<MusicActivityDTO>> startMusicActivity(PartyID party,
                                                                            SessionID session,
                                                                            MusicProviderID provider,
                                                                            MusicPlaybackDTO playback,
                                                                            std::stop_token token = {}) = 0;
    virtual QCoro::Task<std::optional<MusicActivityDTO>>
    syncMusicActivity(PartyID party, SessionID session, MusicPlaybackDTO playback, std::stop_token token = {}) = 0;
    //! Each call is a new command with an identifier of its own.
    virtual QCoro::Task<void> sendMusicCommand(PartyID party,
                                               SessionID session,
                                               MusicCommandAction action,
                                               std::optional<qint64> positionMS,
                                               std::stop_token token = {}) = 0;
    virtual QCoro::Task<std::optional<MusicActivityDTO>>
    endMusicActivity(PartyID party, SessionID session, std::stop_token token = {}) = 0;
    //! A new feed of one party's states and commands (newest 16); it starts with the party's latest state.
    virtual AsyncChannel<MusicSignal> musicSignals(PartyID party) = 0;
    //! Milliseconds to add to the local wall clock to get the server's; none without an estimate.
    virtual std::optional<double> musicServerClockOffsetMS() { return std::nullopt; }
};

} // namespace hv

// Compiled once, in Networking/Signaling/PayloadCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::MusicStatePayload);
HV_JSON_EXTERN_RECORD(hv::MusicCommandPayload);
