/*
 * Turns loosely typed settings into a checked HoneycombOptions, or an error text. The setters
 * store what they are given without checking it and return the builder for chaining; build() does
 * the checks, stopping at the first failure. It settles the key, then the protocol, then the
 * endpoint, whose path depends on the protocol, and last derives the resource attributes and
 * request headers from the results. build() leaves the builder unchanged, so it can be called
 * again.
 */
#include "Observability/HoneycombOptions.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

std::optional<QUrl> parseEndpoint(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The scheme and host tests refuse text such as "localhost:4318", which parses with
    // "localhost" as its scheme.
    if (!url.isValid() || url.host().isEmpty() || (scheme != "https"_L1 && scheme != "http"_L1)) {
        return std::nullopt;
    }
    return url;
}

std::optional<HoneycombOptions::Protocol> parseProtocol(const QString &text)
{
    // No protocol given means HTTP. The match is exact, so "GRPC" or a name with spaces around it
    // is refused.
    if (text.isEmpty() || text == "http/protobuf"_L1) {
        return HoneycombOptions::Protocol::HttpProtobuf;
    }
    if (text == "grpc"_L1) {
        return HoneycombOptions::Protocol::Grpc;
    }
    return std::nullopt;
}

QUrl appendPath(QUrl base, const QString &suffix)
{
    QString path = base.path();
    // Trailing slashes go first so that the join has just one: "/otlp/" with "/v1/traces" gives
    // "/otlp/v1/traces".
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    base.setPath(path + suffix);
    return base;
}

} // namespace

using Builder = HoneycombOptions::Builder;

Builder &Builder::setAPIKey(const QString &key)
{
    m_apiKey = key;
    return *this;
}

// Once set, this wins over the general key even when blank; a blank one makes build() fail instead
// of falling back.
Builder &Builder::setTracesAPIKey(const QString &key)
{
    m_tracesAPIKey = key;
    return *this;
}

Builder &Builder::setAPIEndpoint(const QString &endpoint)
{
    m_apiEndpoint = endpoint;
    return *this;
}

Builder &Builder::setTracesEndpoint(const QString &endpoint)
{
    m_tracesEndpoint = endpoint;
    return *this;
}

Builder &Builder::setProtocol(const QString &protocol)
{
    m_protocol = protocol;
    return *this;
}

Builder &Builder::setTracesProtocol(const QString &protocol)
{
    m_tracesProtocol = protocol;
    return *this;
}

Builder &Builder::setSampleRate(int rate)
{
    m_sampleRate = rate;
    return *this;
}

Builder &Builder::setServiceName(const QString &name)
{
    m_serviceName = name;
    return *this;
}

Builder &Builder::setServiceVersion(const QString &version)
{
    m_serviceVersion = version;
    return *this;
}

Builder &Builder::setResourceAttributes(trace::Attributes attributes)
{
    m_resourceAttributes = std::move(attributes);
    return *this;
}

// Processors keep the order in which they are added. A null one is accepted here and left out by
// build().
Builder &Builder::addSpanProcessor(std::shared_ptr<trace::SpanProcessor> processor)
{
    m_spanProcessors.push_back(std::move(processor));
    return *this;
}

Builder &Builder::setDataset(const QString &dataset)
{
    m_dataset = dataset;
    return *this;
}

Builder &Builder::setHeaders(QList<std::pair<QByteArray, QByteArray>> headers)
{
    m_headers = std::move(headers);
    return *this;
}

Builder &Builder::setTimeout(std::chrono::milliseconds timeout)
{
    m_timeout = timeout;
    return *this;
}

Builder &Builder::setMetricKitInstrumentationEnabled(bool on)
{
    m_metricKit = on;
    return *this;
}

Builder &Builder::setURLSessionInstrumentationEnabled(bool on)
{
    m_urlSession = on;
    return *this;
}

Builder &Builder::setUIKitInstrumentationEnabled(bool on)
{
    m_uiKit = on;
    return *this;
}

Builder &Builder::setTouchInstrumentationEnabled(bool on)
{
    m_touch = on;
    return *this;
}

Builder &Builder::setUnhandledExceptionInstrumentationEnabled(bool on)
{
    m_unhandledExceptions = on;
    return *this;
}

Builder &Builder::setNetworkStatusTrackingEnabled(bool on)
{
    m_networkStatus = on;
    return *this;
}

Expected<HoneycombOptions, QString> Builder::build() const
{
    HoneycombOptions options;
    // Trimming makes a key of only spaces count as missing, and keeps a stray newline out of the
    // request header and out of the length test in isClassicKey().
    options.tracesAPIKey = m_tracesAPIKey.value_or(m_apiKey).trimmed();
    if (options.tracesAPIKey.isEmpty()) {
        return Unexpected<QString>(u"missing API key"_s);
    }

    const auto protocol = parseProtocol(m_tracesProtocol.value_or(m_protocol));
    if (!protocol) {
        return Unexpected<QString>(u"unsupported export protocol \""_s + m_tracesProtocol.value_or(m_protocol)
                                   + u"\" (use http/protobuf or grpc)"_s);
    }
    options.tracesProtocol = *protocol;

    // A traces endpoint is used as given, with no path appended even for HTTP, and the general
    // endpoint is then not even parsed.
    if (m_tracesEndpoint) {
        const auto url = parseEndpoint(*m_tracesEndpoint);
        if (!url) {
            return Unexpected<QString>(u"traces endpoint is not an http(s) URL"_s);
        }
        options.tracesEndpoint = *url;
    } else {
        const auto base =
            parseEndpoint(m_apiEndpoint.isEmpty() ? QString::fromLatin1(kDefaultAPIEndpoint) : m_apiEndpoint);
        if (!base) {
            return Unexpected<QString>(u"API endpoint is not an http(s) URL"_s);
        }
        // OTLP/HTTP puts each signal under its own path of the base; gRPC names the method instead.
        options.tracesEndpoint = *protocol == Protocol::HttpProtobuf ? appendPath(*base, u"/v1/traces"_s) : *base;
    }

    // Tested while still signed: converted first, -1 would become 4294967295 and pass.
    if (m_sampleRate < 1) {
        return Unexpected<QString>(u"sample rate must be 1 or more"_s);
    }
    options.sampleRate = std::uint32_t(m_sampleRate);
    options.serviceName = m_serviceName.isEmpty() ? u"unknown_service"_s : m_serviceName;
    options.serviceVersion = m_serviceVersion;

    options.resourceAttributes = {{u"service.name"_s, options.serviceName}};
    if (!options.serviceVersion.isEmpty()) {
        options.resourceAttributes.emplace_back(u"service.version"_s, options.serviceVersion);
    }
    options.resourceAttributes.emplace_back(u"telemetry.sdk.language"_s, u"cpp"_s);
    options.resourceAttributes.emplace_back(u"telemetry.sdk.name"_s, u"hovella-trace"_s);
    // A caller's key may match one already in the list, such as service.name, so these go through
    // trace::setAttribute instead of a plain append. options.serviceName keeps the builder's value
    // either way.
    for (const auto &[key, value] : m_resourceAttributes) {
        trace::setAttribute(options.resourceAttributes, key, value);
    }
    for (const auto &processor : m_spanProcessors) {
        if (processor) {
            options.spanProcessors.push_back(processor);
        }
    }

    options.tracesHeaders = m_headers;
    options.tracesHeaders.append({kAPIKeyHeader, options.tracesAPIKey.toUtf8()});
    // Other keys get no dataset header, so a dataset set for them has no effect. For a classic key
    // without a dataset the service name stands in, which is "unknown_service" when that is unset
    // too.
    if (isClassicKey(options.tracesAPIKey)) {
        options.tracesHeaders.append(
            {kDatasetHeader, (m_dataset.isEmpty() ? options.serviceName : m_dataset).toUtf8()});
    }
    options.timeout = m_timeout;
    // Each switch has to be copied, because the defaults differ: a new Builder has four of the six
    // on, while a fresh HoneycombOptions has them all off.
    options.metricKitInstrumentation = m_metricKit;
    options.urlSessionInstrumentation = m_urlSession;
    options.uiKitInstrumentation = m_uiKit;
    options.touchInstrumentation = m_touch;
    options.unhandledExceptionReporting = m_unhandledExceptions;
    options.networkStatusTracking = m_networkStatus;
    return options;
}

bool HoneycombOptions::isClassicKey(const QString &key)
{
    static const QRegularExpression classicIngestKey(u"^hc[a-z]ic_[0-9a-z]{58}$"_s);
    // Either form will do: any 32 characters, or a 64-character key made of "hc", one lower-case
    // letter, "ic_" and 58 lower-case letters or digits.
    return key.size() == 32 || classicIngestKey.match(key).hasMatch();
}

} // namespace hv
