/*
 * Works out the app's metadata and telemetry settings from an info dictionary and the environment,
 * then configures the Honeycomb export. bootstrap() stores the metadata on every call, but goes on
 * to configure only if markBootstrapAttempted() returns false. On success it puts the telemetry
 * object in a pointer guarded by a mutex, which shutdownTelemetry() and telemetryExportStats()
 * read. Until then these two report success and no stats.
 */
#include "Observability/TelemetryBootstrap.h"

#include "Observability/HoneycombTelemetry.h"
#include "Observability/HovellaMetadataSpanProcessor.h"
#include "Observability/TelemetryLogging.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace hv::Observability {

namespace {

std::optional<QString> infoText(const InfoDictionary &info, const QString &key)
{
    if (!info) {
        return std::nullopt;
    }
    const auto it = info->constFind(key);
    // A value of another type (a number, a list) counts as missing.
    if (it == info->constEnd() || it->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return it->toString();
}

// Tells a variable that is unset from one that is set but empty; what an empty value means is left
// to the caller.
std::optional<QString> environmentValue(const Environment &environment, const char *name)
{
    const auto it = environment.constFind(QString::fromLatin1(name));
    if (it == environment.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// Turns away values that are still templates: an unexpanded build setting such as "$(KEY)", or a
// placeholder in angle brackets. Surrounding spaces and line breaks are removed first, so " abc "
// gives "abc".
std::optional<QString> acceptableKey(const QString &value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty() || trimmed.contains("$("_L1) || trimmed.startsWith(u'<')) {
        return std::nullopt;
    }
    return trimmed;
}

// The environment goes before the info dictionary. An empty value counts as unset in both, so an
// empty variable falls through to the dictionary instead of hiding its entry.
std::optional<QString>
exportSetting(const Environment &environment, const InfoDictionary &info, const ExportSettingNames &names)
{
    if (auto value = environmentValue(environment, names.environment); value && !value->isEmpty()) {
        return value;
    }
    if (auto value = infoText(info, QString::fromLatin1(names.infoKey)); value && !value->isEmpty()) {
        return value;
    }
    return std::nullopt;
}

std::mutex s_telemetryMutex;
std::shared_ptr<HoneycombTelemetry> s_telemetry; // guarded by s_telemetryMutex

} // namespace

AppMetadata resolveAppMetadata(const InfoDictionary &info, const Environment &environment)
{
    AppMetadata app;
    app.version =
        infoText(info, u"CFBundleShortVersionString"_s)
            .value_or(environmentValue(environment, "HOVELLA_MARKETING_VERSION_OVERRIDE").value_or(u"unknown"_s));
    app.build = infoText(info, u"CFBundleVersion"_s)
                    .value_or(environmentValue(environment, "HOVELLA_BUILD_NUMBER_OVERRIDE").value_or(u"unknown"_s));
    // Here the environment variable goes before the dictionary, the reverse of version and build
    // above, so one build can be started under another environment name.
    app.environment = environmentValue(environment, "HOVELLA_ENV")
                          .value_or(infoText(info, u"HovellaDeploymentEnvironment"_s).value_or(u"development"_s));
    return app;
}

std::optional<QString> resolveAPIKey(const Environment &environment, const InfoDictionary &info)
{
    // A rejected value does not end the search: if the first variable holds "$(KEY)", the second
    // is tried, and after it the dictionary.
    for (const char *name : {"SIMCTL_CHILD_HOVELLA_HONEYCOMB_API_KEY", "HOVELLA_HONEYCOMB_API_KEY"}) {
        if (const auto value = environmentValue(environment, name)) {
            if (auto key = acceptableKey(*value)) {
                return key;
            }
        }
    }
    if (const auto value = infoText(info, u"HovellaHoneycombAPIKey"_s)) {
        return acceptableKey(*value);
    }
    return std::nullopt;
}

bool bootstrap(const std::shared_ptr<ObservabilityState> &state,
               const InfoDictionary &info,
               const Environment &environment)
{
    const AppMetadata app = resolveAppMetadata(info, environment);
    // Stored ahead of the check below, so a repeated call still updates the metadata even though
    // it configures nothing.
    state->setApp(app);
    // The attempt is marked before the key is looked up, so a start without a usable key counts as
    // an attempt too.
    if (state->markBootstrapAttempted()) {
        return false;
    }

    const auto apiKey = resolveAPIKey(environment, info);
    if (!apiKey) {
        return false;
    }

    const QString installationID = state->installationID().toString(QUuid::WithoutBraces).toLower();
    HoneycombOptions::Builder builder;
    builder.setAPIKey(*apiKey)
        .setServiceName(QString::fromLatin1(kServiceName))
        .setServiceVersion(app.version)
        .setResourceAttributes({{u"app.build"_s, app.build},
                                {u"app.version"_s, app.version},
                                {u"deployment.environment.name"_s, app.environment},
                                {u"hovella.installation.id"_s, installationID}})
        .addSpanProcessor(std::make_shared<HovellaMetadataSpanProcessor>(state))
        .setMetricKitInstrumentationEnabled(true)
        .setURLSessionInstrumentationEnabled(true)
        .setUIKitInstrumentationEnabled(true)
        .setTouchInstrumentationEnabled(false)
        .setUnhandledExceptionInstrumentationEnabled(true)
        .setNetworkStatusTrackingEnabled(true);
    // Optional settings reach the builder only when they are present. The general and the traces
    // values are passed on separately, without choosing between them here.
    if (const auto endpoint = exportSetting(environment, info, kEndpointSetting)) {
        builder.setAPIEndpoint(*endpoint);
    }
    if (const auto endpoint = exportSetting(environment, info, kTracesEndpointSetting)) {
        builder.setTracesEndpoint(*endpoint);
    }
    if (const auto protocol = exportSetting(environment, info, kProtocolSetting)) {
        builder.setProtocol(*protocol);
    }
    if (const auto protocol = exportSetting(environment, info, kTracesProtocolSetting)) {
        builder.setTracesProtocol(*protocol);
    }
    if (const auto rate = exportSetting(environment, info, kSampleRateSetting)) {
        bool ok = false;
        const int value = rate->toInt(&ok);
        builder.setSampleRate(ok ? value : 0); // an unreadable rate fails the build like a rate below 1
    }

    // Settings that do not fit together or cannot be used surface here as an error text. It is
    // logged and the app runs on without telemetry.
    auto options = builder.build();
    if (!options) {
        qCWarning(lcObservability,
                  "Observability: Honeycomb configuration failed: %s",
                  qUtf8Printable(options.error()));
        return false;
    }
    auto telemetry = HoneycombTelemetry::configure(*options);
    if (!telemetry) {
        qCWarning(lcObservability,
                  "Observability: Honeycomb configuration failed: %s",
                  qUtf8Printable(telemetry.error()));
        return false;
    }
    // The lock covers just the store, so configuring does not hold up threads that ask for stats.
    std::lock_guard lock(s_telemetryMutex);
    s_telemetry = *telemetry;
    return true;
}

bool shutdownTelemetry(std::chrono::milliseconds deadline)
{
    std::shared_ptr<HoneycombTelemetry> telemetry;
    {
        // The pointer is copied under the lock and used outside it, because a shutdown may take
        // until its deadline and would block telemetryExportStats() meanwhile. The copy keeps the
        // object alive, and s_telemetry stays set, so stats can still be read afterwards.
        std::lock_guard lock(s_telemetryMutex);
        telemetry = s_telemetry;
    }
    // With nothing configured there is nothing to flush, which counts as success.
    return telemetry ? telemetry->shutdown(deadline) : true;
}

std::optional<trace::BatchSpanProcessor::Stats> telemetryExportStats()
{
    std::lock_guard lock(s_telemetryMutex);
    // An empty result means that telemetry was not configured, as distinct from stats whose counts
    // are zero.
    if (!s_telemetry) {
        return std::nullopt;
    }
    return s_telemetry->stats();
}

} // namespace hv::Observability
