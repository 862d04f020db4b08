/*
 * Checks how telemetry settings become a working configuration: the choice of API key and app
 * metadata from environment variables and bundle values, the building of exporter options, and the
 * stamping of metadata on spans. The first tests are tables of inputs and expected results passed
 * to functions that take all their sources as arguments, so no real environment is touched. The
 * last test joins a metadata processor, a batch processor and an in-memory exporter behind one
 * provider, and has to flush before it can read any spans.
 */
#include "Observability/BatchSpanProcessor.h"
#include "Observability/HoneycombOptions.h"
#include "Observability/HovellaMetadataSpanProcessor.h"
#include "Observability/InMemorySpanExporter.h"
#include "Observability/SdkTracerProvider.h"
#include "Observability/TelemetryBootstrap.h"

#include <gtest/gtest.h>

using namespace hv;
using namespace hv::trace;
using namespace Qt::StringLiterals;

namespace {

// Builds a bundle dictionary whose values may have any type, which the rows with numbers in place
// of text need. A repeated key keeps its last value.
QVariantMap info(std::initializer_list<std::pair<QString, QVariant>> values)
{
    QVariantMap map;
    for (const auto &[key, value] : values) {
        map.insert(key, value);
    }
    return map;
}

} // namespace

TEST(TelemetryBootstrapTest, ResolvesTheAPIKeyFromTheFirstAcceptableSource)
{
    const QString simctl = u"SIMCTL_CHILD_HOVELLA_HONEYCOMB_API_KEY"_s;
    const QString plain = u"HOVELLA_HONEYCOMB_API_KEY"_s;
    const QString bundleKey = u"HovellaHoneycombAPIKey"_s;
    struct Case
    {
        const char *name;
        Observability::Environment environment;
        Observability::InfoDictionary info;
        std::optional<QString> key;
    };
    // A source is skipped when its value is blank, starts with '<', contains "$(" or is not text,
    // and the search then goes on to the next one. In the third row the first variable holds only
    // whitespace, so "second" is used. When the last source is rejected as well, the result is no
    // key at all, not an empty one.
    const Case cases[] = {
        {"nothing anywhere", {}, std::nullopt, std::nullopt},
        {"both variables: the first wins", {{simctl, u"first"_s}, {plain, u"second"_s}}, std::nullopt, u"first"_s},
        {"blank first variable falls through", {{simctl, u" \t\n"_s}, {plain, u"second"_s}}, std::nullopt, u"second"_s},
        {"placeholder '<' falls through", {{simctl, u"<your key>"_s}, {plain, u"second"_s}}, std::nullopt, u"second"_s},
        {"unexpanded '$(' falls through",
         {{plain, u"$(HONEYCOMB_KEY)"_s}},
         info({{bundleKey, u"from-bundle"_s}}),
         u"from-bundle"_s},
        {"'$(' anywhere rejects", {{plain, u"abc$(X)"_s}}, std::nullopt, std::nullopt},
        {"surrounding blanks are trimmed", {{plain, u"  key-1 \n"_s}}, std::nullopt, u"key-1"_s},
        {"bundle value used when no variable", {}, info({{bundleKey, u" bundled "_s}}), u"bundled"_s},
        {"bundle value that is not text is missing", {}, info({{bundleKey, 12345}}), std::nullopt},
        {"rejected bundle value leaves no key", {}, info({{bundleKey, u"<KEY>"_s}}), std::nullopt},
        {"'<' only matters at the start", {{plain, u"a<b"_s}}, std::nullopt, u"a<b"_s},
    };
    for (const auto &c : cases) {
        // The row's name is printed on failure, since the line number is the same for all rows.
        EXPECT_EQ(Observability::resolveAPIKey(c.environment, c.info), c.key) << c.name;
    }
}

TEST(TelemetryBootstrapTest, ResolvesVersionBuildAndEnvironmentByTheirPrecedence)
{
    struct Case
    {
        const char *name;
        Observability::InfoDictionary info;
        Observability::Environment environment;
        AppMetadata expected;
    };
    // Precedence differs by field: for version and build the bundle beats the override variable,
    // while for the deployment environment the variable beats the bundle. Missing values end as
    // "unknown", "unknown" and "development". Only absence triggers a fallback, so in the last row
    // the empty variables give empty strings and the spaces around 1.0 stay.
    const Case cases[] = {
        {"bundle version wins over the override",
         info({{u"CFBundleShortVersionString"_s, u"2.0"_s}, {u"CFBundleVersion"_s, u"57"_s}}),
         {{u"HOVELLA_MARKETING_VERSION_OVERRIDE"_s, u"9.9"_s}, {u"HOVELLA_BUILD_NUMBER_OVERRIDE"_s, u"1"_s}},
         {u"2.0"_s, u"57"_s, u"development"_s}},
        {"override fills a missing build",
         info({{u"CFBundleShortVersionString"_s, u"2.0"_s}}),
         {{u"HOVELLA_BUILD_NUMBER_OVERRIDE"_s, u"123"_s}},
         {u"2.0"_s, u"123"_s, u"development"_s}},
        {"a non-text bundle value counts as missing",
         info({{u"CFBundleShortVersionString"_s, 2}}),
         {{u"HOVELLA_MARKETING_VERSION_OVERRIDE"_s, u"9.9"_s}},
         {u"9.9"_s, u"unknown"_s, u"development"_s}},
        {"the environment variable wins over the bundle",
         info({{u"HovellaDeploymentEnvironment"_s, u"production"_s}}),
         {{u"HOVELLA_ENV"_s, u"staging"_s}},
         {u"unknown"_s, u"unknown"_s, u"staging"_s}},
        {"bundle environment without the variable",
         info({{u"HovellaDeploymentEnvironment"_s, u"production"_s}}),
         {},
         {u"unknown"_s, u"unknown"_s, u"production"_s}},
        {"no information values at all", std::nullopt, {}, {u"unknown"_s, u"unknown"_s, u"development"_s}},
        {"values are not trimmed and empty is a value",
         info({{u"CFBundleShortVersionString"_s, u" 1.0 "_s}}),
         {{u"HOVELLA_ENV"_s, QString()}, {u"HOVELLA_BUILD_NUMBER_OVERRIDE"_s, QString()}},
         {u" 1.0 "_s, QString(), QString()}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Observability::resolveAppMetadata(c.info, c.environment), c.expected) << c.name;
    }
}

TEST(HoneycombOptionsTest, BuildChecksSettingsAndDerivesEndpointsAndHeaders)
{
    auto built = HoneycombOptions::Builder()
                     .setAPIKey(u"modern-key"_s)
                     .setServiceName(u"hovella-ios"_s)
                     .setServiceVersion(u"1.4.2"_s)
                     .setResourceAttributes({{u"app.build"_s, u"57"_s}})
                     .build();
    ASSERT_TRUE(built);
    // No endpoint was set, so the default host is used with the traces path added for HTTP.
    EXPECT_EQ(built->tracesEndpoint, QUrl(u"https://api.honeycomb.io:443/v1/traces"_s));
    EXPECT_EQ(built->tracesProtocol, HoneycombOptions::Protocol::HttpProtobuf);
    EXPECT_EQ(built->tracesHeaders, (QList<std::pair<QByteArray, QByteArray>>{{"x-honeycomb-team", "modern-key"}}));
    // Only the first two entries and the last are fixed, which leaves room for others in between.
    // Attributes supplied by the caller come after the built-in ones.
    ASSERT_GE(built->resourceAttributes.size(), 3u);
    EXPECT_EQ(built->resourceAttributes[0], (std::pair<QString, AttributeValue>{u"service.name"_s, u"hovella-ios"_s}));
    EXPECT_EQ(built->resourceAttributes[1], (std::pair<QString, AttributeValue>{u"service.version"_s, u"1.4.2"_s}));
    EXPECT_EQ(built->resourceAttributes.back(), (std::pair<QString, AttributeValue>{u"app.build"_s, u"57"_s}));

    // Per-signal settings win over the general ones; gRPC keeps the base URL.
    auto grpc = HoneycombOptions::Builder()
                    .setAPIKey(u"general"_s)
                    .setTracesAPIKey(u"traces-only"_s)
                    .setAPIEndpoint(u"http://127.0.0.1:4318/"_s)
                    .setProtocol(u"http/protobuf"_s)
                    .setTracesProtocol(u"grpc"_s)
                    .build();
    ASSERT_TRUE(grpc);
    EXPECT_EQ(grpc->tracesProtocol, HoneycombOptions::Protocol::Grpc);
    // The same kind of base URL gets no traces path here, because over gRPC the method name is not
    // part of the configured endpoint.
    EXPECT_EQ(grpc->tracesEndpoint, QUrl(u"http://127.0.0.1:4318/"_s));
    // value(0) gives an empty pair if the list is empty, so a missing header fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(grpc->tracesHeaders.value(0).second, "traces-only");

    auto http = HoneycombOptions::Builder().setAPIKey(u"k"_s).setAPIEndpoint(u"http://127.0.0.1:4318/base/"_s).build();
    // The path is appended to the existing base path, and the trailing slash of "/base/" must not
    // turn into a double one.
    EXPECT_EQ(http->tracesEndpoint, QUrl(u"http://127.0.0.1:4318/base/v1/traces"_s));
    auto exact = HoneycombOptions::Builder().setAPIKey(u"k"_s).setTracesEndpoint(u"http://127.0.0.1:9/x"_s).build();
    // An endpoint given for traces alone is taken as it stands, with nothing appended even over
    // HTTP.
    EXPECT_EQ(exact->tracesEndpoint, QUrl(u"http://127.0.0.1:9/x"_s));

    // A classic 32-character key also needs the dataset.
    auto classic = HoneycombOptions::Builder()
                       .setAPIKey(u"0123456789abcdef0123456789abcdef"_s)
                       .setServiceName(u"hovella-ios"_s)
                       .build();
    // No dataset was set, so the service name takes its place. The dataset header follows the key
    // header at index 1.
    EXPECT_EQ(classic->tracesHeaders.value(1),
              (std::pair<QByteArray, QByteArray>{"x-honeycomb-dataset", "hovella-ios"}));

    struct Bad
    {
        HoneycombOptions::Builder builder;
        const char *name;
    };
    // From the third entry on, each builder has an acceptable key and one wrong setting, so the
    // failure can only come from the setting that is named.
    std::vector<Bad> bad;
    bad.push_back({HoneycombOptions::Builder(), "no key"});
    bad.push_back({HoneycombOptions::Builder().setAPIKey(u"   "_s), "blank key"});
    bad.push_back({HoneycombOptions::Builder().setAPIKey(u"k"_s).setProtocol(u"http/json"_s), "json protocol"});
    bad.push_back({HoneycombOptions::Builder().setAPIKey(u"k"_s).setAPIEndpoint(u"ftp://x"_s), "ftp endpoint"});
    bad.push_back({HoneycombOptions::Builder().setAPIKey(u"k"_s).setTracesEndpoint(u"not a url"_s), "bad traces url"});
    bad.push_back({HoneycombOptions::Builder().setAPIKey(u"k"_s).setSampleRate(0), "sample rate 0"});
    for (const auto &b : bad) {
        auto result = b.builder.build();
        // The loop stops at the first builder that succeeds, because reading error() on a
        // successful result would not be valid.
        ASSERT_FALSE(result) << b.name;
        EXPECT_FALSE(result.error().contains(u"secret"_s)) << b.name;
    }
    // The key is a word that can be searched for, and the unknown protocol forces the error. A
    // message that quoted its inputs too freely would show it.
    auto secret = HoneycombOptions::Builder().setAPIKey(u"secret"_s).setProtocol(u"bogus"_s).build();
    ASSERT_FALSE(secret);
    EXPECT_FALSE(secret.error().contains(u"secret"_s)); // error texts reach the log; keys never do
}

TEST(HovellaMetadataSpanProcessorTest, StampsMetadataAndTheIdentityPresentWhenASpanStarts)
{
    // The processor's callback reads this object by reference, so changing it between spans acts
    // out sign-in and sign-out. It is declared before the provider so that it is destroyed after
    // it.
    MetadataSnapshot snapshot;
    snapshot.app = {u"1.4.2"_s, u"57"_s, u"staging"_s};
    snapshot.installationID = QUuid(u"ABCDEF01-2345-6789-ABCD-EF0123456789"_s);
    auto exporter = std::make_shared<InMemorySpanExporter>();
    SdkTracerProvider::Options options;
    options.processors = {std::make_shared<HovellaMetadataSpanProcessor>([&snapshot] {
                              return snapshot;
                          }),
                          std::make_shared<BatchSpanProcessor>(exporter)};
    SdkTracerProvider provider(std::move(options));
    auto tracer = provider.tracer(u"hovella-ios.networking"_s);

    auto anonymous = tracer->startSpan(u"HTTP GET"_s, SpanKind::Client);
    // The first span is open at this point. If identity were read at the end instead of the start,
    // that span would carry the user's id.
    snapshot.authentication = AuthenticationContext{QUuid(u"11111111-2222-3333-4444-555555555555"_s),
                                                    QUuid(u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_s)};
    anonymous->end(); // ends after sign-in but started before it: still anonymous
    tracer->startSpan(u"HTTP POST"_s, SpanKind::Client)->end();
    snapshot.authentication.reset();
    tracer->startSpan(u"HTTP PUT"_s, SpanKind::Client)->end();
    // The batch processor exports away from the call to end(), so without a successful flush the
    // exporter might not hold all three spans yet.
    ASSERT_TRUE(provider.forceFlush(std::chrono::seconds(10)));

    const auto spans = exporter->spans();
    ASSERT_EQ(spans.size(), 3u);
    // Comparing the whole key list, order included, also catches an identity key that appears with
    // no one signed in, which looking up single attributes would miss.
    const QStringList always = {u"hovella.installation.id"_s,
                                u"app.version"_s,
                                u"app.build"_s,
                                u"deployment.environment.name"_s};
    const auto keys = [](const SpanData &span) {
        QStringList keys;
        for (const auto &[key, value] : span.attributes) {
            keys << key;
        }
        return keys;
    };
    EXPECT_EQ(keys(spans[0]), always);
    EXPECT_EQ(keys(spans[1]), (always + QStringList{u"enduser.id"_s, u"hovella.auth.session.id"_s}));
    // After the reset the identity keys must be gone again, so nothing is carried over from the
    // span before.
    EXPECT_EQ(keys(spans[2]), always);
    // The ids were written in upper case above and are expected in lower case without braces, so
    // the exported form does not depend on how the id was typed.
    EXPECT_EQ(std::get<QString>(*spans[1].attribute(u"hovella.installation.id"_s)),
              u"abcdef01-2345-6789-abcd-ef0123456789"_s);
    EXPECT_EQ(std::get<QString>(*spans[1].attribute(u"enduser.id"_s)), u"11111111-2222-3333-4444-555555555555"_s);
    EXPECT_EQ(std::get<QString>(*spans[1].attribute(u"hovella.auth.session.id"_s)),
              u"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"_s);
    EXPECT_EQ(std::get<QString>(*spans[1].attribute(u"deployment.environment.name"_s)), u"staging"_s);
}
