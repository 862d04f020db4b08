/*
 * Runs the upload engine through a real APIClient and network manager against a development server
 * started for each test. SetUp creates a user on that server, takes its token and builds the
 * engine and a small JPEG. A test posts faults or limits to the server's /_test routes first,
 * because they must be in place before the upload begins, and then runs the engine to its end.
 * Afterwards it compares the engine's state with the server's own request log and asset list,
 * which show what was really sent and stored.
 */
#include "Networking/Rest/APIClient.h"
#include "Photos/AssetUploadEngine.h"
#include "Photos/ImageCoding.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Phase = AssetUploadEngine::Phase;

// The upload engine over the real REST client against the development back end, with its faults.
class AssetUploadDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so no test meets a
        // null engine.
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
        }
        ASSERT_TRUE(server.start());
        const auto reply = server.request("POST", u"/_test/users"_s, R"({"display_name":"Ada"})");
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
        token = reply.json().object().value(u"token"_s).toString();
        api = std::make_shared<APIClient>(server.baseUrl(), &network);
        engine = std::make_unique<AssetUploadEngine>(api, [this] {
            return std::optional<QString>(token);
        });

        QImage image(120, 90, QImage::Format_RGB32);
        image.fill(QColor(30, 140, 90));
        photo = UploadablePhoto{*photos::jpegData(image, 82), u"image/jpeg"_s, 120, 90};
    }

    // Takes one fault as a JSON object and wraps it into the list the route expects. The ASSERT
    // leaves only this helper, so the test itself carries on after a refused fault.
    void fault(const QByteArray &json)
    {
        const auto reply = server.request("POST", u"/_test/faults"_s, R"({"faults":[)" + json + "]}");
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    }
    // The query goes into the URL as it stands. A reply without a request list gives an empty
    // array.
    QJsonArray requests(const QString &query)
    {
        return server.request("GET", u"/_test/requests?"_s + query).json().object().value(u"requests"_s).toArray();
    }
    void upload() { test::runTask(engine->uploadPhoto(photo), 30s); }

    // Members are destroyed in reverse order, so the engine goes before the token its callback
    // reads, and the client before the network manager it points to.
    test::DevServer server;
    QNetworkAccessManager network;
    QString token;
    std::shared_ptr<APIClient> api;
    std::unique_ptr<AssetUploadEngine> engine;
    UploadablePhoto photo;
};

TEST_F(AssetUploadDevServerTest, UploadsAndVerifiesAPhoto)
{
    upload();
    ASSERT_EQ(engine->phase(), Phase::Done) << engine->statusText().toStdString();
    EXPECT_TRUE(engine->verified());
    const AssetDTO &asset = *engine->state().asset;
    EXPECT_EQ(asset.sha256, AssetUploadEngine::sha256Hex(photo.data));
    EXPECT_EQ(asset.bytes, photo.data.size());
    const QJsonObject declared = requests(u"method=POST&path=/v1/assets"_s)[0].toObject().value(u"body"_s).toObject();
    // 28 characters fit twelve components, such as 4 by 3: one for the size flag, one for the
    // maximum, four for the DC and two for each of the 11 AC values.
    EXPECT_EQ(declared.value(u"blurhash"_s).toString().size(), 28);
    EXPECT_EQ(declared.value(u"width"_s).toInt(), 120);
}

TEST_F(AssetUploadDevServerTest, APutWhoseReplyIsLostEndsDoneThroughTheStoredAsset)
{
    fault(R"({"scope":"http","action":"lose_reply","method":"PUT","path":"/v1/assets/*","status":502})");
    upload();
    ASSERT_EQ(engine->phase(), Phase::Done) << engine->statusText().toStdString();
    EXPECT_TRUE(engine->verified());
    EXPECT_EQ(engine->state().asset->sha256, AssetUploadEngine::sha256Hex(photo.data));
    // The logged 502 proves that the fault was hit, so Done did not come from an ordinary
    // successful PUT.
    EXPECT_EQ(requests(u"method=PUT&path=/v1/assets/*"_s)[0].toObject().value(u"status"_s).toInt(), 502);
    EXPECT_EQ(requests(u"method=GET&path=/v1/assets/*"_s).size(), 2); // the fetch, then the verifying download
}

TEST_F(AssetUploadDevServerTest, ARetryReusesTheDeclarationAndA413IsSaid)
{
    fault(R"({"scope":"http","action":"status","method":"PUT","path":"/v1/assets/*","status":413,"code":"too_large"})");
    upload();
    EXPECT_EQ(engine->state(), AssetUploadEngine::State::failed(u"Upload failed (HTTP 413)."_s));

    // The fault is not cleared here: the test relies on it having answered the first PUT only.
    upload();
    ASSERT_EQ(engine->phase(), Phase::Done) << engine->statusText().toStdString();
    const QJsonArray declarations = requests(u"method=POST&path=/v1/assets"_s);
    ASSERT_EQ(declarations.size(), 2);
    const auto idOf = [](const QJsonValue &request) {
        return request.toObject().value(u"body"_s).toObject().value(u"declaration_id"_s).toString();
    };
    EXPECT_EQ(idOf(declarations[0]), idOf(declarations[1]));
    // A missing field reads as an empty string, so two absent ids would pass the comparison above.
    EXPECT_FALSE(idOf(declarations[0]).isEmpty());
    // One asset on the server: the second declaration found the first.
    EXPECT_EQ(server.request("GET", u"/_test/state"_s).json().object().value(u"assets"_s).toArray().size(), 1);
}

TEST_F(AssetUploadDevServerTest, AQuotaRefusalIsSaidAsA413)
{
    // Ten bytes is less than any JPEG needs, so the photo cannot fit the quota.
    const auto config = server.request("POST", u"/_test/config"_s, R"({"asset_quota_bytes":10})");
    ASSERT_EQ(config.status, 200) << config.body.toStdString();
    upload();
    EXPECT_EQ(engine->state(), AssetUploadEngine::State::failed(u"Upload failed (HTTP 413)."_s));
}

TEST_F(AssetUploadDevServerTest, UploadsAFileInPartsAndReusesItsDeclaration)
{
    ASSERT_EQ(server
                  .request("POST",
                           u"/_test/config"_s,
                           R"({"multipart_threshold_bytes":1048576,"multipart_part_size":5242880})")
                  .status,
              200);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"clip.mp4"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 11 MiB is over the 1 MiB threshold and splits into parts of 5, 5 and 1 MiB.
    const qint64 size = 11 * 1024 * 1024;
    file.write(QByteArray(size, 'v'));
    // Closing flushes the buffered bytes, so the engine finds the full size at the path.
    file.close();
    const UploadableAssetFile upload{path, size, u"video"_s, u"video/mp4"_s, 320, 240, std::nullopt};

    // The pattern covers POSTs below /v1/assets/, not the declaring POST to /v1/assets itself, so
    // the first run fails with its declaration already made.
    fault(R"({"scope":"http","action":"status","method":"POST","path":"/v1/assets/*","status":503})");
    test::runTask(engine->uploadAssetFile(upload), 60s);
    EXPECT_EQ(engine->state(), AssetUploadEngine::State::failed(u"Upload failed (HTTP 503)."_s));
    test::runTask(engine->uploadAssetFile(upload), 60s);
    ASSERT_EQ(engine->phase(), Phase::Done) << engine->statusText().toStdString();
    EXPECT_EQ(engine->state().asset->bytes, size);
    // The log covers both runs, so a total of three also means that no part was sent twice.
    EXPECT_EQ(requests(u"method=PUT&path=/v1/assets/*"_s).size(), 3); // three parts of at most 5 MiB
    EXPECT_EQ(server.request("GET", u"/_test/state"_s).json().object().value(u"assets"_s).toArray().size(), 1);
}

} // namespace
} // namespace hv
