#pragma once

// What the fuzz targets over stores and painters share: one application for the process (offscreen, so a
// painted item needs no display) and the one party and viewer every store belongs to.

#include "CoreModels/Identifier.h"
#include "CoreModels/JSONCoding.h"

#include <QGuiApplication>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string_view>

namespace hv::fuzz {

inline QGuiApplication &application()
{
    static int argc = 1;
    static char name[] = "hovella-fuzz";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

inline const PartyID &party()
{
    static const PartyID id(QUuid(QStringLiteral("6a1f0c7e-3a44-4c7e-9d2b-1f6c1d2e3a01")));
    return id;
}

inline const UserID &viewer()
{
    static const UserID id(QUuid(QStringLiteral("190a073b-06ff-473b-8806-0a1709060701")));
    return id;
}

inline std::optional<json::Json> parsed(const std::uint8_t *data, std::size_t size)
{
    auto value = json::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!value) {
        return std::nullopt;
    }
    return *value;
}

} // namespace hv::fuzz
