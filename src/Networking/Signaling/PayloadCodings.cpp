// The JSON coding of the signaling payloads, compiled once; their headers declare them extern.
#include "Networking/Signaling/ArcadeSignaling.h"
#include "Networking/Signaling/ChatSignaling.h"
#include "Networking/Signaling/DrawingSignaling.h"
#include "Networking/Signaling/GameSignaling.h"
#include "Networking/Signaling/MusicSignaling.h"
#include "Networking/Signaling/RtcSignaling.h"
#include "Networking/Signaling/SignalingEvent.h"

// Gives the payload records their single compiled JSON coding and turns an arcade action into the
// JSON object that describes it. A record that its header declares extern needs its line here,
// since code that uses the coding relies on this one instantiation at link time. The action
// conversion is separate from those codings: it builds its object by hand, because the members
// depend on the action's kind.
HV_JSON_INSTANTIATE_RECORD(hv::DrawingStatePayload);
HV_JSON_INSTANTIATE_RECORD(hv::DrawingStrokesPayload);
HV_JSON_INSTANTIATE_RECORD(hv::PartyStatePayload);
HV_JSON_INSTANTIATE_RECORD(hv::GameStatePayload);
HV_JSON_INSTANTIATE_RECORD(hv::ChatMessagePayload);
HV_JSON_INSTANTIATE_RECORD(hv::ChatClearedPayload);
HV_JSON_INSTANTIATE_RECORD(hv::RtcRemoteTrackDTO);
HV_JSON_INSTANTIATE_RECORD(hv::RtcPayload);
HV_JSON_INSTANTIATE_RECORD(hv::RtcConnectedAcknowledgement);
HV_JSON_INSTANTIATE_RECORD(hv::RtcAnswerAcknowledgement);
HV_JSON_INSTANTIATE_RECORD(hv::RtcUnpublishedAcknowledgement);
HV_JSON_INSTANTIATE_RECORD(hv::MusicStatePayload);
HV_JSON_INSTANTIATE_RECORD(hv::MusicCommandPayload);
HV_JSON_INSTANTIATE_RECORD(hv::ArcadeStatePayload);

namespace hv {

// The kind decides which fields count: number is a word index, choice, entry or dial value, text
// serves Submit and Clue, and correct only Mark. A Vote with number 2 gives "type" "vote" and
// "entry" 2.
JSONValue arcadeActionJSON(const ArcadeAction &action)
{
    auto typed = [](const char *type, JSONValue::Object members) {
        // No case below passes a "type" member of its own, so this tag meets no duplicate.
        members.emplace(std::string("type"), JSONValue::string(std::string(type)));
        return JSONValue::object(std::move(members));
    };
    switch (action.kind) {
    case ArcadeAction::Kind::Mark:
        return typed(
            "mark",
            {{"correct", JSONValue::boolean(action.correct)}, {"word_index", JSONValue::count(action.number)}});
    case ArcadeAction::Kind::Answer:
        return typed("answer", {{"choice", JSONValue::count(action.number)}});
    case ArcadeAction::Kind::Submit:
        return typed("submit", {{"text", JSONValue::string(action.text.toStdString())}});
    case ArcadeAction::Kind::Vote:
        return typed("vote", {{"entry", JSONValue::count(action.number)}});
    case ArcadeAction::Kind::Clue:
        return typed("clue", {{"text", JSONValue::string(action.text.toStdString())}});
    case ArcadeAction::Kind::Dial:
        return typed("dial", {{"value", JSONValue::count(action.number)}});
    }
    // There is no default case, so a new kind needs its own case above; reaching this point is
    // undefined behaviour.
    Q_UNREACHABLE();
    return JSONValue();
}

} // namespace hv
