#pragma once

#include "CoreModels/Expected.h"
#include "Observability/SpanProcessor.h"
#include "Observability/Tracing.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace hv {

//! The settings of trace export to the hosted tracing service, checked and complete. Made by Builder.
struct HoneycombOptions
{
    enum class Protocol { HttpProtobuf, Grpc };

    static constexpr auto kDefaultAPIEndpoint = "https://api.honeycomb.io:443";
    static constexpr auto kAPIKeyHeader = "x-honeycomb-team";
    static constexpr auto kDatasetHeader = "x-honeycomb-dataset";

    QString tracesAPIKey;
    //! For the HTTP protocol the full traces URL; for gRPC the server's base URL.
    QUrl tracesEndpoint;
    Protocol tracesProtocol = Protocol::HttpProtobuf;
    std::uint32_t sampleRate = 1;
    QString serviceName;
    QString serviceVersion;
    //! The resource: service.name, service.version, the SDK's own attributes, then the caller's.
    trace::Attributes resourceAttributes;
    std::vector<std::shared_ptr<trace::SpanProcessor>> spanProcessors;
    //! Every export request's headers (the key among them); never logged.
    QList<std::pair<QByteArray, QByteArray>> tracesHeaders;
    std::chrono::milliseconds timeout{10000};

    // Automatic instrumentations. Only the unhandled-exception switch has an effect on this platform;
    // the others name facilities it lacks, or (URL-session requests) would duplicate the client spans
    // that every request already opens.
    bool metricKitInstrumentation = false;
    bool urlSessionInstrumentation = false;
    bool uiKitInstrumentation = false;
    bool touchInstrumentation = false;
    bool unhandledExceptionReporting = false;
    bool networkStatusTracking = false;

    //! Collects settings; build() checks them and fills in the service's defaults.
    class Builder
    {
    public:
        Builder &setAPIKey(const QString &key);
        Builder &setTracesAPIKey(const QString &key);
        //! Base URL for every signal (https://api.honeycomb.io:443 when unset).
        Builder &setAPIEndpoint(const QString &endpoint);
        //! The traces URL exactly as given, overriding the base for traces.
        Builder &setTracesEndpoint(const QString &endpoint);
        //! "http/protobuf" (the default) or "grpc".
        Builder &setProtocol(const QString &protocol);
        Builder &setTracesProtocol(const QString &protocol);
        Builder &setSampleRate(int rate);
        Builder &setServiceName(const QString &name);
        Builder &setServiceVersion(const QString &version);
        Builder &setResourceAttributes(trace::Attributes attributes);
        Builder &addSpanProcessor(std::shared_ptr<trace::SpanProcessor> processor);
        Builder &setDataset(const QString &dataset);
        Builder &setHeaders(QList<std::pair<QByteArray, QByteArray>> headers);
        Builder &setTimeout(std::chrono::milliseconds timeout);
        Builder &setMetricKitInstrumentationEnabled(bool on);
        Builder &setURLSessionInstrumentationEnabled(bool on);
        Builder &setUIKitInstrumentationEnabled(bool on);
        Builder &setTouchInstrumentationEnabled(bool on);
        Builder &setUnhandledExceptionInstrumentationEnabled(bool on);
        Builder &setNetworkStatusTrackingEnabled(bool on);

        //! Fails on a missing key, an endpoint that is not an http(s) URL with a host, an unknown
        //! protocol, or a sample rate below 1. Error texts never contain the key.
        Expected<HoneycombOptions, QString> build() const;

    private:
        QString m_apiKey;
        std::optional<QString> m_tracesAPIKey;
        QString m_apiEndpoint;
        std::optional<QString> m_tracesEndpoint;
        QString m_protocol;
        std::optional<QString> m_tracesProtocol;
        int m_sampleRate = 1;
        QString m_serviceName;
        QString m_serviceVersion;
        trace::Attributes m_resourceAttributes;
        std::vector<std::shared_ptr<trace::SpanProcessor>> m_spanProcessors;
        QString m_dataset;
        QList<std::pair<QByteArray, QByteArray>> m_headers;
        std::chrono::milliseconds m_timeout{10000};
        bool m_metricKit = true;
        bool m_urlSession = true;
        bool m_uiKit = false;
        bool m_touch = false;
        bool m_unhandledExceptions = true;
        bool m_networkStatus = true;
    };

    //! Keys of the service's first generation, which still need a dataset header.
    static bool isClassicKey(const QString &key);
};

} // namespace hv
