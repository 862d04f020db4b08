#include "Features/PartyList/StubHomeModel.h"
#include "Networking/Rest/APIClient.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace hv::partylist {
namespace {

// The health probe against the devserver over loopback, answering and failing.
TEST(StubHomeModelDevServerTest, TheHealthProbeKeepsTheServersAnswerOrItsFailure)
{
    if (!test::DevServer::available()) {
        GTEST_SKIP() << "devserver not built";
    }
    test::DevServer server;
    ASSERT_TRUE(server.start());
    QNetworkAccessManager network;
    StubHomeModel model(std::make_shared<APIClient>(server.baseUrl(), &network));
    EXPECT_TRUE(model.health().isLoading());
    EXPECT_TRUE(model.ws().isLoading());
    EXPECT_FALSE(model.transportProbe());

    test::runTask(model.probeHealth());
    ASSERT_TRUE(model.health().value()) << (model.health().failure() ? model.health().failure()->message.toStdString()
                                                                     : "");
    EXPECT_TRUE(model.health().value()->ok);
    EXPECT_EQ(model.health().value()->service, u"hovella-devserver"_s);

    ASSERT_EQ(server
                  .request("POST",
                           u"/_test/faults"_s,
                           R"({"faults":[{"scope":"http","path":"/v1/health","action":"status","status":503}]})")
                  .status,
              200);
    QSignalSpy changes(&model, &StubHomeModel::healthChanged);
    test::runTask(model.probeHealth());
    ASSERT_TRUE(model.health().failure());
    EXPECT_FALSE(model.health().failure()->message.isEmpty());
    EXPECT_EQ(changes.count(), 2) << "loading, then the failure";
}

} // namespace
} // namespace hv::partylist
