#pragma once

#include "Observability/BatchSpanProcessor.h"
#include "Observability/ObservabilityState.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

namespace hv::Observability {

//! Environment variable names to values (the shape AppConfig::processEnvironment() gives).
using Environment = QHash<QString, QString>;
//! The build's information values (the shape bundledAppInfo() gives); absent when there are none.
using InfoDictionary = std::optional<QVariantMap>;

//! The service name the hosted service files every span under.
inline constexpr auto kServiceName = "hovella-ios";

//! Export settings of the hosted tracing layer beyond the fixed options. Each is read from its
//! environment variable, else from the information value of the same setting, else the layer's default,
//! so tests can point export at a loopback receiver.
struct ExportSettingNames
{
    const char *environment;
    const char *infoKey;
};
inline constexpr ExportSettingNames kEndpointSetting{"HOVELLA_OTLP_ENDPOINT", "HovellaOTLPEndpoint"};
inline constexpr ExportSettingNames kTracesEndpointSetting{"HOVELLA_OTLP_TRACES_ENDPOINT", "HovellaOTLPTracesEndpoint"};
inline constexpr ExportSettingNames kProtocolSetting{"HOVELLA_OTLP_PROTOCOL", "HovellaOTLPProtocol"};
inline constexpr ExportSettingNames kTracesProtocolSetting{"HOVELLA_OTLP_TRACES_PROTOCOL", "HovellaOTLPTracesProtocol"};
inline constexpr ExportSettingNames kSampleRateSetting{"HOVELLA_TRACE_SAMPLE_RATE", "HovellaTraceSampleRate"};

//! Version and build from the information values first (the override variables only when a value is
//! missing or not text); the environment name from HOVELLA_ENV first, then the information value,
//! else "development". Values are taken exactly as found.
AppMetadata resolveAppMetadata(const InfoDictionary &info, const Environment &environment);

//! The first acceptable key of SIMCTL_CHILD_HOVELLA_HONEYCOMB_API_KEY, HOVELLA_HONEYCOMB_API_KEY and the
//! information value "HovellaHoneycombAPIKey", trimmed. A value that is empty after trimming, holds "$("
//! or begins with "<" (an unexpanded build placeholder) is skipped.
std::optional<QString> resolveAPIKey(const Environment &environment, const InfoDictionary &info);

//! Sets the application metadata of `state` (on every call) and, the first time for `state` only, configures
//! trace export when an API key is found. True only when this call configured export. Any thread. Export is
//! process-wide (one tracer provider), so an application bootstraps one state.
bool bootstrap(const std::shared_ptr<ObservabilityState> &state,
               const InfoDictionary &info,
               const Environment &environment);

//! Pushes out queued spans within `deadline` and stops export; for the application's quit. True when
//! everything queued went out in time (or nothing was configured).
bool shutdownTelemetry(std::chrono::milliseconds deadline);

//! The export queue's counters, when export is configured.
std::optional<trace::BatchSpanProcessor::Stats> telemetryExportStats();

} // namespace hv::Observability
