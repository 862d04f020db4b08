/*
 * Checks the telemetry around REST calls from three sides: which bearer tokens yield a user and
 * session identity, how installation ids are created and kept in a settings file, and what a
 * request's span records. The span tests install a process-wide tracer provider that feeds an
 * in-memory processor, run requests through instrument() directly or through an APIClient against
 * a loopback server, and then read the ended spans back. That provider must be in place before a
 * span is started, and a span reaches the processor only once it has ended.
 */
#include "../NetTestSupport.h"
#include "CoreModels/Uuid.h"
#include "Networking/Rest/APIClient.h"
#include "Observability/InstallationID.h"
#include "Observability/RequestTracing.h"
#include "Observability/SdkTracerProvider.h"
#include "Observability/SpanProcessor.h"
#include "Observability/TraceContextPropagator.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>

#include <mutex>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// The first and last pieces are the same for every payload, so differing results turn on the
// middle piece. Trailing "=" signs are left off, so the parser has to cope with lengths that are
// not a multiple of four.
QString tokenWithPayload(const QByteArray &json)
{
    const QByteArray payload = json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return u"eyJhbGciOiJIUzI1NiJ9."_s + QString::fromLatin1(payload) + u".sig"_s;
}

TEST(ObservabilityTokenClaimsTest, ReadsSubAndSidFromTheMiddlePieceOnly)
{
    const QString user = u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s;
    const QString session = u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"_s;
    const QByteArray good = R"({"sub":")" + user.toLatin1() + R"(","sid":")" + session.toLatin1() + R"("})";
    struct Case
    {
        QString token;
        bool parses;
    };
    // The good payload is 91 bytes, one over a multiple of three, so its text lacks two "=" signs;
    // two spaces more make 93 bytes, which need none. The refused ones are, in order: a sub that
    // is no UUID, a missing sid, a numeric sub, an array, a UUID in braces (which QUuid itself
    // would accept), two pieces, four pieces, and a middle piece outside the base64 alphabet.
    const std::vector<Case> cases{
        {tokenWithPayload(good), true},
        {tokenWithPayload(good + "  "), true}, // needs padding
        {tokenWithPayload(R"({"sub":"?>?","sid":")" + session.toLatin1() + R"(", "x":"~~~~"})"), false},
        {tokenWithPayload(R"({"sub":")" + user.toLatin1() + R"("})"), false},
        {tokenWithPayload(R"({"sub":1,"sid":")" + session.toLatin1() + R"("})"), false},
        {tokenWithPayload(R"(["not an object"])"), false},
        {tokenWithPayload(R"({"sub":"{)" + user.toLatin1() + R"(}","sid":")" + session.toLatin1() + R"("})"), false},
        {u"a.b"_s, false},
        {tokenWithPayload(good) + u".extra"_s, false},
        {u"a.%%%.c"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        const auto claims = Observability::parseTokenClaims(c.token);
        ASSERT_EQ(claims.has_value(), c.parses);
        if (claims) {
            // Compared as QUuid values, so the upper-case session text matches whatever case it is
            // written in.
            EXPECT_EQ(claims->userID, QUuid(user));
            EXPECT_EQ(claims->sessionID, QUuid(session));
        }
    }
    // "-" and "_" of the URL alphabet stand for "+" and "/" of the standard one.
    const QByteArray withSymbols =
        R"({"sub":")" + user.toLatin1() + R"(","sid":")" + session.toLatin1() + R"(","p":"?>?~"})";
    // The "?>?" starts at byte 96 of the payload, a multiple of three, so it encodes as "Pz4_" and
    // the token really carries a character the standard alphabet lacks.
    EXPECT_TRUE(Observability::parseTokenClaims(tokenWithPayload(withSymbols)));

    // Clearing first means an identity found after the two updates must come from the good token.
    ObservabilityState state(QUuid::createUuid());
    Observability::clearAuthentication(state);
    Observability::updateAuthentication(state, tokenWithPayload(good));
    Observability::updateAuthentication(state, u"a.b"_s);
    EXPECT_TRUE(state.authentication()) << "a token without claims keeps the stored identity";
    Observability::clearAuthentication(state);
    EXPECT_FALSE(state.authentication());
}

TEST(ObservabilityInstallationIDTest, CreatesOnceKeepsStoredCaseAndReplacesGarbage)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"defaults.conf"_s);
    const QString key = QString::fromLatin1(kObservabilityInstallationIDKey);
    QUuid first;
    {
        // The inner scope matters: QSettings writes pending changes when destroyed, so the id is
        // in the file before the next block opens it.
        QSettings defaults(file, QSettings::IniFormat);
        first = loadOrCreateInstallationID(defaults, key, UuidTextCase::Lower);
        EXPECT_EQ(defaults.value(key).toString(), uuidLowerText(first));
        EXPECT_EQ(ObservabilityState::storedInstallationID(defaults), first) << "the telemetry state's own key";
    }
    {
        QSettings nextRun(file, QSettings::IniFormat);
        EXPECT_EQ(loadOrCreateInstallationID(nextRun, key, UuidTextCase::Lower), first);
        const QString upper = uuidLowerText(first).toUpper();
        // The requested case applies to an id being written, not to one already stored: the
        // upper-case text reads as the same UUID and is not rewritten.
        nextRun.setValue(key, upper);
        EXPECT_EQ(loadOrCreateInstallationID(nextRun, key, UuidTextCase::Lower), first);
        EXPECT_EQ(nextRun.value(key).toString(), upper) << "a stored id is left as written";
        // Braces make the stored text count as garbage even though the digits are intact, so a new
        // id is made and overwrites it.
        nextRun.setValue(key, QString(u"{"_s + uuidLowerText(first) + u"}"_s));
        const QUuid replaced = loadOrCreateInstallationID(nextRun, key, UuidTextCase::Lower);
        EXPECT_NE(replaced, first);
        EXPECT_EQ(nextRun.value(key).toString(), uuidLowerText(replaced));
    }
    const APIClient::InstallationIDSource pushInstallationID =
        APIClient::pushInstallationIDStoredIn(standardDefaultsPath());
    EXPECT_EQ(pushInstallationID(), pushInstallationID());
    const QString push = QString::fromStdString(uuidUpperText(pushInstallationID()));
    EXPECT_EQ(push, push.toUpper());
    QSettings standard(standardDefaultsPath(), QSettings::IniFormat);
    EXPECT_NE(pushInstallationID(), ObservabilityState::storedInstallationID(standard)) << "two ids for two purposes";
    // Two separately built sources are compared, so the match cannot come from a value held inside
    // one of them.
    const QUuid kept = APIClient::pushInstallationIDStoredIn(file)();
    EXPECT_EQ(APIClient::pushInstallationIDStoredIn(file)(), kept) << "kept in the defaults file it is given";
    EXPECT_NE(kept, pushInstallationID());

    // A client given no place to keep it registers under an id of its own, the same for all its copies.
    const APIClient client(QUrl(u"http://127.0.0.1:1/"_s), nullptr);
    const APIClient copy = client;
    EXPECT_EQ(copy.pushInstallationID(), client.pushInstallationID());
    EXPECT_FALSE(client.pushInstallationID().isNull());
    EXPECT_NE(APIClient(QUrl(u"http://127.0.0.1:1/"_s), nullptr).pushInstallationID(), client.pushInstallationID());
}

//! Keeps ended spans in memory.
class CollectingProcessor final : public trace::SpanProcessor
{
public:
    // With start not required and end required, this processor asks for finished spans alone,
    // which is why onStart has nothing to do.
    bool isStartRequired() const override { return false; }
    bool isEndRequired() const override { return true; }
    void onStart(const trace::SpanContext &, trace::Span &) override { }
    void onEnd(const trace::SpanData &span) override
    {
        std::lock_guard lock(m_lock);
        spans.push_back(span);
    }
    bool forceFlush(std::chrono::milliseconds) override { return true; }
    bool shutdown(std::chrono::milliseconds) override { return true; }

    // Returns a copy taken under the lock, so a test can index the result while onEnd is still
    // free to append.
    std::vector<trace::SpanData> ended()
    {
        std::lock_guard lock(m_lock);
        return spans;
    }

private:
    std::mutex m_lock;
    std::vector<trace::SpanData> spans;
};

// Each test gets a fresh fixture, and so an empty processor, which lets tests compare exact span
// counts. The global provider outlives the fixture unless TearDown resets it, and later tests
// would then go on recording into this processor.
class RequestTracingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        trace::SdkTracerProvider::Options options;
        options.processors.push_back(processor);
        trace::setGlobalTracerProvider(std::make_shared<trace::SdkTracerProvider>(options));
    }
    void TearDown() override { trace::setGlobalTracerProvider(nullptr); }

    // Gives text as it is and a qint64 in decimal, so a status of 404 reads "404". A missing key,
    // or a value of another type, gives "<absent>", which keeps it distinct from an attribute that
    // is present but empty.
    QString attribute(const trace::SpanData &span, const QString &key) const
    {
        for (const auto &[name, value] : span.attributes) {
            if (name == key) {
                if (const auto *text = std::get_if<QString>(&value)) {
                    return *text;
                }
                if (const auto *number = std::get_if<qint64>(&value)) {
                    return QString::number(*number);
                }
            }
        }
        return u"<absent>"_s;
    }

    std::shared_ptr<CollectingProcessor> processor = std::make_shared<CollectingProcessor>();
    ObservabilityState state{QUuid::createUuid()};
};

TEST_F(RequestTracingTest, StatusesMapToSpanOutcomesAndASpanEndsOnce)
{
    // Pins both edges of success: 200 and 399 are Ok with no description, while 199 and 400 are
    // errors described as "HTTP" and the number. A status of 0 is an error too.
    const std::vector<std::pair<int, QString>> cases{{200, {}},
                                                     {399, {}},
                                                     {199, u"HTTP 199"_s},
                                                     {400, u"HTTP 400"_s},
                                                     {500, u"HTTP 500"_s},
                                                     {101, u"HTTP 101"_s},
                                                     {0, u"HTTP 0"_s}};
    for (const auto &[status, description] : cases) {
        QNetworkRequest request(QUrl(u"http://127.0.0.1:1/v1/parties/abc?x=1"_s));
        auto span = Observability::instrument(state, request, "DELETE", std::nullopt);
        span->record(status);
        span->end();
        // The second end() must add nothing: seven cases plus the span without a method have to
        // give eight spans, and a duplicate would also shift the indexes used below.
        span->end();
    }
    // An empty method is reported as GET, and a request without a URL still gets a url.path
    // attribute, an empty one.
    QNetworkRequest noMethod;
    auto span = Observability::instrument(state, noMethod, {}, std::nullopt);
    span->end();

    const auto ended = processor->ended();
    ASSERT_EQ(ended.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(ended[i].name, u"HTTP DELETE"_s);
        EXPECT_EQ(ended[i].kind, trace::SpanKind::Client);
        EXPECT_EQ(attribute(ended[i], u"url.path"_s), u"/v1/parties/abc"_s);
        EXPECT_EQ(attribute(ended[i], u"http.response.status_code"_s), QString::number(cases[i].first));
        EXPECT_EQ(ended[i].status.code, cases[i].second.isEmpty() ? trace::StatusCode::Ok : trace::StatusCode::Error);
        EXPECT_EQ(ended[i].status.description, cases[i].second);
    }
    EXPECT_EQ(ended.back().name, u"HTTP GET"_s);
    EXPECT_EQ(attribute(ended.back(), u"http.request.method"_s), u"GET"_s);
    EXPECT_EQ(attribute(ended.back(), u"url.path"_s), QString());
}

TEST_F(RequestTracingTest, ARecordingTracerPropagatesItsSpanAndInviteTokensStayOutOfIt)
{
    test::LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([](const test::RecordedRequest &, test::LoopbackHttpServer::Responder r) {
        r.respond(404);
    });
    QNetworkAccessManager network;
    const APIClient client(server.baseUrl(), &network);
    test::failureOf(client.invitePreview(u"SecretToken_1"_s));

    // One request and one span, so the ids compared below can only belong to the same exchange.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto context = trace::TraceContextPropagator::parseTraceParent(server.requests()[0].header("traceparent"));
    ASSERT_TRUE(context);
    const auto ended = processor->ended();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].context.traceId, context->traceId);
    EXPECT_EQ(ended[0].context.spanId, context->spanId);
    // The path in the span is a template: the token the client was called with is replaced by
    // ":token".
    EXPECT_EQ(attribute(ended[0], u"url.path"_s), u"/v1/invites/:token"_s);
    EXPECT_EQ(ended[0].status.description, u"HTTP 404"_s);
}

} // namespace
} // namespace hv
