#pragma once

// Helpers shared by the files of SignalingFeatures; private to Networking/.

#include "CoreModels/Uuid.h"
#include "Networking/Signaling/JSONValue.h"
#include "Networking/Signaling/SignalEnvelope.h"
#include "Networking/Signaling/SignalingErrors.h"

#include <QString>
#include <QUuid>

#include <string>
#include <string_view>

namespace hv::signalingfeatures {

inline JSONValue id(const QUuid &uuid)
{
    return JSONValue::identifier(uuid);
}

//! The payload of every request that names only its party.
inline JSONValue partyPayload(const PartyID &party)
{
    return JSONObjectBuilder().set("party_id", id(party.rawValue())).build();
}

inline JSONValue text(const QString &value)
{
    return JSONValue::string(value.toStdString());
}

//! The reply's payload as `T`, provided the reply is of `requiredKind`; anything else is a bad reply (the
//! decoding error itself is of no use to the caller).
template <typename T> T replyPayload(const SignalEnvelope &reply, std::string_view requiredKind)
{
    if (reply.kind != requiredKind) {
        throw SignalingFailure::badReply();
    }
    auto decoded = reply.decodePayload<T>();
    if (!decoded) {
        throw SignalingFailure::badReply();
    }
    return std::move(*decoded);
}

inline void requireThat(bool condition)
{
    if (!condition) {
        throw SignalingFailure::badReply();
    }
}

} // namespace hv::signalingfeatures
