/*
 * Builds each exception's what() text once, in the constructor, so the noexcept accessor only
 * returns a pointer into a string the object owns.
 */
#include "Networking/Signaling/SignalingErrors.h"

namespace hv {

namespace {

std::string kindName(SignalingFailure::Kind kind)
{
    switch (kind) {
    case SignalingFailure::Kind::Server:
        return "server";
    case SignalingFailure::Kind::NotConnected:
        return "notConnected";
    case SignalingFailure::Kind::Timeout:
        return "timeout";
    case SignalingFailure::Kind::BadReply:
        return "badReply";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new kind lacks a case.
    return "unknown";
}

} // namespace

SignalingFailure::SignalingFailure(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_what(kindName(kind))
{
    if (kind == Kind::Server) {
        // Reads the member because `message` has already been moved from.
        m_what += "(" + m_message.toStdString() + ")";
    }
}

SignalingFailure SignalingFailure::server(const QString &message)
{
    return SignalingFailure(Kind::Server, message);
}

// m_what converts the stored m_description, not the moved-from parameter, so m_description must
// stay declared before m_what.
SignalingSocketError::SignalingSocketError(Code code, QString description)
    : m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toStdString())
{ }

} // namespace hv
