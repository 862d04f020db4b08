#include "CoreModels/AppConfig.h"
#include "CoreModels/AppInfo.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

using namespace hv;

namespace {

struct Expect
{
    QString api;
    QString signaling;
    QString invite;
    QString spotifyID;
    QString redirect;
};

struct Case
{
    const char *name;
    AppConfig::Environment environment;
    std::optional<InfoDictionary> info;
    Expect expect;
};

const QString kDev = u"http://127.0.0.1:8000"_qs;
const QString kDevWs = u"ws://127.0.0.1:8000/v1/ws"_qs;
const QString kRedirect = u"dev-hovella-spotify-login://callback"_qs;

InfoDictionary bundle()
{
    return InfoDictionary{{u"HovellaAPIBaseURL"_qs, u"https://api.bundle.example"_qs},
                          {u"HovellaSignalingURL"_qs, u"wss://sig.bundle.example/socket"_qs},
                          {u"HovellaInviteLinkBase"_qs, u"https://join.bundle.example"_qs},
                          {u"HovellaSpotifyClientID"_qs, u"bundle-client"_qs},
                          {u"HovellaSpotifyRedirectURI"_qs, u"bundle-login://cb"_qs}};
}

TEST(AppConfigTest, PrecedenceOfEnvironmentBundleAndDefault)
{
    InfoDictionary numbers;
    for (const auto &key : bundle().keys()) {
        numbers.insert(key, 42);
    }
    const std::vector<Case> cases{
        {"nothing set gives development defaults", {}, std::nullopt, {kDev, kDevWs, kDev, QString(), kRedirect}},
        {"empty dictionary gives development defaults",
         {},
         InfoDictionary{},
         {kDev, kDevWs, kDev, QString(), kRedirect}},
        {"bundle values are used",
         {},
         bundle(),
         {u"https://api.bundle.example"_qs,
          u"wss://sig.bundle.example/socket"_qs,
          u"https://join.bundle.example"_qs,
          u"bundle-client"_qs,
          u"bundle-login://cb"_qs}},
        {"https base with port and path derives wss on /v1/ws only",
         {{u"HOVELLA_API_URL"_qs, u"https://api.example.com:8443/api/v2/"_qs}},
         std::nullopt,
         {u"https://api.example.com:8443/api/v2/"_qs,
          u"wss://api.example.com:8443/v1/ws"_qs,
          u"https://api.example.com:8443/api/v2/"_qs,
          QString(),
          kRedirect}},
        {"empty API variable falls to the default, not the bundle",
         {{u"HOVELLA_API_URL"_qs, QString()}},
         InfoDictionary{{u"HovellaAPIBaseURL"_qs, u"https://api.bundle.example"_qs}},
         {kDev, kDevWs, kDev, QString(), kRedirect}},
        {"unparseable API variable falls to the default",
         {{u"HOVELLA_API_URL"_qs, u"http://bad host"_qs}},
         InfoDictionary{{u"HovellaAPIBaseURL"_qs, u"https://api.bundle.example"_qs}},
         {kDev, kDevWs, kDev, QString(), kRedirect}},
        {"empty signaling variable derives, ignoring the bundle",
         {{u"HOVELLA_SIGNALING_URL"_qs, QString()}},
         bundle(),
         {u"https://api.bundle.example"_qs,
          u"wss://api.bundle.example/v1/ws"_qs,
          u"https://join.bundle.example"_qs,
          u"bundle-client"_qs,
          u"bundle-login://cb"_qs}},
        {"empty redirect variable falls back to the bundle",
         {{u"HOVELLA_SPOTIFY_REDIRECT_URI"_qs, QString()}},
         InfoDictionary{{u"HovellaSpotifyRedirectURI"_qs, u"bundle-login://cb"_qs}},
         {kDev, kDevWs, kDev, QString(), u"bundle-login://cb"_qs}},
        {"unparseable redirect in both places gives the default",
         {{u"HOVELLA_SPOTIFY_REDIRECT_URI"_qs, u"a b"_qs}},
         InfoDictionary{{u"HovellaSpotifyRedirectURI"_qs, QString()}},
         {kDev, kDevWs, kDev, QString(), kRedirect}},
        {"empty client id variable wins over the bundle",
         {{u"HOVELLA_SPOTIFY_CLIENT_ID"_qs, QString()}},
         bundle(),
         {u"https://api.bundle.example"_qs,
          u"wss://sig.bundle.example/socket"_qs,
          u"https://join.bundle.example"_qs,
          QString(),
          u"bundle-login://cb"_qs}},
        {"non-text bundle values count as absent", {}, numbers, {kDev, kDevWs, kDev, QString(), kRedirect}},
        {"invite base follows a good API variable",
         {{u"HOVELLA_API_URL"_qs, u"http://10.0.0.5:9000"_qs}},
         std::nullopt,
         {u"http://10.0.0.5:9000"_qs,
          u"ws://10.0.0.5:9000/v1/ws"_qs,
          u"http://10.0.0.5:9000"_qs,
          QString(),
          kRedirect}},
        {"invite base follows the raw API text even when it does not parse",
         {{u"HOVELLA_API_URL"_qs, u"http://bad host"_qs}},
         std::nullopt,
         {kDev, kDevWs, kDev, QString(), kRedirect}},
        {"unparseable invite variable uses the API base",
         {{u"HOVELLA_INVITE_LINK_BASE"_qs, u"http://[::1"_qs}},
         bundle(),
         {u"https://api.bundle.example"_qs,
          u"wss://sig.bundle.example/socket"_qs,
          u"https://api.bundle.example"_qs,
          u"bundle-client"_qs,
          u"bundle-login://cb"_qs}},
        {"environment wins over bundle everywhere",
         {{u"HOVELLA_API_URL"_qs, u"https://env.example"_qs},
          {u"HOVELLA_SIGNALING_URL"_qs, u"wss://env.example/s"_qs},
          {u"HOVELLA_INVITE_LINK_BASE"_qs, u"https://l.env.example"_qs},
          {u"HOVELLA_SPOTIFY_CLIENT_ID"_qs, u"env-client"_qs},
          {u"HOVELLA_SPOTIFY_REDIRECT_URI"_qs, u"env-login://cb"_qs}},
         bundle(),
         {u"https://env.example"_qs,
          u"wss://env.example/s"_qs,
          u"https://l.env.example"_qs,
          u"env-client"_qs,
          u"env-login://cb"_qs}},
    };
    for (const auto &c : cases) {
        const AppConfig config = AppConfig::resolve(c.environment, c.info);
        EXPECT_EQ(config.apiBaseURL().toString(), c.expect.api) << c.name;
        EXPECT_EQ(config.signalingURL().toString(), c.expect.signaling) << c.name;
        EXPECT_EQ(config.inviteLinkBase().toString(), c.expect.invite) << c.name;
        EXPECT_EQ(config.spotifyClientID(), c.expect.spotifyID) << c.name;
        EXPECT_EQ(config.spotifyRedirectURI().toString(), c.expect.redirect) << c.name;
    }
}

TEST(AppConfigTest, SignalingDerivationKeepsEverythingButSchemeAndPath)
{
    const std::vector<std::pair<QString, QString>> cases{
        {u"https://user:pw@api.example.com:8443/v2/?q=1#frag"_qs,
         u"wss://user:pw@api.example.com:8443/v1/ws?q=1#frag"_qs},
        {u"http://api.example.com"_qs, u"ws://api.example.com/v1/ws"_qs},
        {u"HTTPS://api.example.com"_qs, u"wss://api.example.com/v1/ws"_qs}, // schemes are case-insensitive
        {u"wss://api.example.com"_qs, u"ws://api.example.com/v1/ws"_qs},
        {u"//api.example.com"_qs, u"ws://api.example.com/v1/ws"_qs},
    };
    for (const auto &[base, expected] : cases) {
        EXPECT_EQ(AppConfig::signalingURLFromAPIBase(QUrl(base, QUrl::StrictMode)).toString(), expected)
            << base.toStdString();
    }
    const AppConfig config(QUrl(u"https://a.example"_qs), QUrl(u"https://l.example"_qs), u"id"_qs, QUrl(u"x://y"_qs));
    EXPECT_EQ(config.signalingURL().toString(), u"wss://a.example/v1/ws");
}

TEST(AppConfigTest, WarnsNamingTheVariableButNotItsValue)
{
    static QStringList messages;
    messages.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        messages.append(message);
    });
    QLoggingCategory::setFilterRules(u"dev.hovella.app.config.warning=true"_qs);
    AppConfig::resolve({{u"HOVELLA_API_URL"_qs, u"http://secret:hunter2@bad host"_qs},
                        {u"HOVELLA_SPOTIFY_REDIRECT_URI"_qs, u"bad value"_qs}},
                       std::nullopt);
    qInstallMessageHandler(previous);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].contains(u"HOVELLA_API_URL"));
    EXPECT_TRUE(messages[1].contains(u"HOVELLA_SPOTIFY_REDIRECT_URI"));
    for (const auto &message : messages) {
        EXPECT_FALSE(message.contains(u"hunter2"));
        EXPECT_FALSE(message.contains(u"bad value"));
    }
}

TEST(AppConfigTest, BuiltInAppInfoIsEmbeddedAndTyped)
{
    const auto &info = bundledAppInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_TRUE(infoString(info, u"CFBundleShortVersionString"_qs).has_value());
    EXPECT_TRUE(infoString(info, u"CFBundleVersion"_qs).has_value());
    EXPECT_TRUE(infoString(info, u"HovellaAssetHost"_qs).has_value());
    EXPECT_TRUE(infoString(info, u"HovellaReleaseChannel"_qs).has_value());

    const auto parsed = parseAppInfo(R"({"A":"text","B":5,"C":true,"D":null})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(infoString(parsed, u"A"_qs), u"text"_qs);
    EXPECT_FALSE(infoString(parsed, u"B"_qs));
    EXPECT_FALSE(infoString(parsed, u"C"_qs));
    EXPECT_FALSE(infoString(parsed, u"D"_qs));
    EXPECT_FALSE(parseAppInfo("[1]"));
    EXPECT_FALSE(parseAppInfo("{"));
}

} // namespace
