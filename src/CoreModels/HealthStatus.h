/*
 * Holds a health answer as a plain record and ties each member to its JSON key.
 */
#pragma once

#include "CoreModels/JSONCoding.h"

#include <QString>

namespace hv {

//! The back end's answer to a health probe.
struct HealthStatus
{
    bool ok = false;
    QString service;
    QString version;
    QString db;
    bool devAuth = false;
    qint64 wsConnections = 0;
    QString mediaProvider;

    bool operator==(const HealthStatus &) const = default;

    // The keys follow the wire spelling, which differs from some member names, as in "dev_auth"
    // for devAuth. A new member needs its own entry here, whereas the defaulted operator== takes
    // it in by itself.
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("ok", &HealthStatus::ok),
                      field("service", &HealthStatus::service),
                      field("version", &HealthStatus::version),
                      field("db", &HealthStatus::db),
                      field("dev_auth", &HealthStatus::devAuth),
                      field("ws_connections", &HealthStatus::wsConnections),
                      field("media_provider", &HealthStatus::mediaProvider));
    }
};

} // namespace hv

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::HealthStatus);
