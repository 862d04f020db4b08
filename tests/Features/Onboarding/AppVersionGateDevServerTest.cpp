/*
 * Runs the update gate three times against a development back end started by the test, with one
 * policy cache shared between the runs. The back end's own policy lets the build through, a policy
 * put in over a test route then holds it back, and at last the back end is stopped so that only
 * the cached policy can decide. The order matters, because the last run relies on the record the
 * second one left.
 */
#include "Features/Onboarding/AppVersionGateModel.h"
#include "Features/Onboarding/UserDefaultsAppVersionPolicyCache.h"
#include "Networking/Rest/APIClient.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

using Kind = AppVersionGateModel::StateKind;

// The gate over the REST client and the development back end: the policy as served decides and is kept, and the
// kept policy still holds an old build back once the back end is gone.
TEST(AppVersionGateDevServerTest, ServedPolicyDecidesAndStillHoldsWhenTheBackEndIsGone)
{
    if (!test::DevServer::available())
        GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
    test::DevServer server;
    ASSERT_TRUE(server.start());
    QNetworkAccessManager network;
    auto api = std::make_shared<APIClient>(server.baseUrl(), &network);
    QTemporaryDir dir;
    auto cache = std::make_shared<UserDefaultsAppVersionPolicyCache>(
        UserDefaultsAppVersionPolicyCache::over(UserDefaults::atPath(dir.filePath(u"defaults.conf"_s))));
    const auto installed = NumericAppVersion::make(u"1.4.2"_s, 7);
    // Makes a new gate each time, as a decided gate does not ask again. Only the cache carries
    // anything from one call to the next.
    const auto decide = [&](std::shared_ptr<APIClient> client) {
        AppVersionGateModel gate(client, cache, api::Channel::TestFlight, installed, false, {});
        test::runTask(gate.check());
        return gate.state();
    };

    // The devserver's own policy names no minimum.
    EXPECT_EQ(decide(api), AppVersionGateModel::State::ready());
    ASSERT_TRUE(cache->load(api::Channel::TestFlight));
    EXPECT_EQ(cache->load(api::Channel::TestFlight)->updateUrl, u"https://hovella.dev/download/testflight"_s);

    // Same version as installed but build 8 against 7, so the build number alone decides.
    ASSERT_EQ(server
                  .request("PUT",
                           u"/_test/app-version"_s,
                           R"({"channel":"testFlight","minimum_required_marketing_version":"1.4.2",
                               "minimum_required_build":8,"update_url":"https://example.test/beta"})")
                  .status,
              200);
    EXPECT_EQ(decide(api), AppVersionGateModel::State::updateRequired(QUrl(u"https://example.test/beta"_s)));
    EXPECT_EQ(cache->load(api::Channel::TestFlight)->minimumRequiredBuild, 8);
    EXPECT_EQ(cache->load(api::Channel::AppStore), std::nullopt);

    // Taken while the server still runs, so the last client asks the very address that has stopped
    // answering.
    const QUrl gone = server.baseUrl();
    server.stop();
    EXPECT_EQ(decide(std::make_shared<APIClient>(gone, &network)),
              AppVersionGateModel::State::updateRequired(QUrl(u"https://example.test/beta"_s)));
}

} // namespace
} // namespace hv::onboarding
