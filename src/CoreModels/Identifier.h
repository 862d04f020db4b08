#pragma once

#include "CoreModels/Uuid.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>

namespace hv {

//! A UUID that names one kind of entity. The marker is a tag only: identifiers of different markers are
//! different types, converted into each other only through rawValue(). No ordering on purpose.
template <typename Marker> class Identifier
{
public:
    //! The nil UUID; only decoding and containers rely on it, records always hold a real one.
    Identifier() = default;
    explicit Identifier(const QUuid &rawValue)
        : m_rawValue(rawValue)
    { }

    const QUuid &rawValue() const { return m_rawValue; }

    //! Lower-case canonical text, as written into request paths.
    QString description() const { return uuidLowerText(m_rawValue); }

    bool operator==(const Identifier &) const = default;

private:
    QUuid m_rawValue;
};

// Markers have no values: they exist only to tell identifier types apart.
enum class UserMarker {};
enum class PartyMarker {};
enum class SessionMarker {};
enum class MessageMarker {};
enum class AssetMarker {};

using UserID = Identifier<UserMarker>;
using PartyID = Identifier<PartyMarker>;
using SessionID = Identifier<SessionMarker>;
using MessageID = Identifier<MessageMarker>;
using AssetID = Identifier<AssetMarker>;

//! The hash depends on the UUID alone, whatever the marker.
template <typename Marker> size_t qHash(const Identifier<Marker> &id, size_t seed = 0) noexcept
{
    return qHash(id.rawValue(), seed);
}

} // namespace hv

template <typename Marker> struct std::hash<hv::Identifier<Marker>>
{
    size_t operator()(const hv::Identifier<Marker> &id) const noexcept { return qHash(id.rawValue()); }
};
