/*
 * Tests the upload engine alone, with a fake API that fails, holds or answers calls as each test
 * sets it up. The fixture records the engine's state at every change signal, and its upload helper
 * runs one photo to the end or to a ten-second limit. Tests set the fake's fields before a run and
 * read its recorded calls afterwards. The engine and the fake live through a whole test, so a
 * remembered declaration, a failure still set and the call counts carry over from one upload to
 * the next.
 */
#include "FakeAssetsAPI.h"
#include "Photos/AssetUploadEngine.h"
#include "Photos/ImageCoding.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using Phase = AssetUploadEngine::Phase;
using State = AssetUploadEngine::State;

// Equal colours must give equal JPEG bytes and different colours different ones: the retry tests
// build the same blue photo twice and expect it to count as the same upload.
UploadablePhoto photoOf(QColor colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    return UploadablePhoto{*photos::jpegData(image, 82), u"image/jpeg"_s, 40, 30};
}

class AssetUploadEngineTest : public ::testing::Test
{
protected:
    AssetUploadEngineTest()
    {
        // Sender and receiver share a thread, so the slot runs inside the emit and copies the
        // state before the engine moves on.
        QObject::connect(&engine, &AssetUploadEngine::stateChanged, &engine, [this] {
            states.append(engine.state());
        });
    }

    void upload(const UploadablePhoto &photo, std::stop_token stop = {})
    {
        test::runTask(engine.uploadPhoto(photo, stop), std::chrono::seconds(10));
    }

    std::shared_ptr<test::FakeAssetsAPI> api = std::make_shared<test::FakeAssetsAPI>();
    // The engine's callback reads this member at each call, so a test signs out or in again by
    // changing it. It stands before the engine so that it is initialised first and destroyed
    // later.
    std::optional<QString> token = u"access"_s;
    AssetUploadEngine engine{api, [this] {
                                 return token;
                             }};
    QList<State> states;
    const UploadablePhoto red = photoOf(Qt::red);
};

TEST_F(AssetUploadEngineTest, UploadsHashesAndVerifiesAPhoto)
{
    upload(red);
    ASSERT_EQ(engine.phase(), Phase::Done) << engine.statusText().toStdString();
    EXPECT_TRUE(engine.verified());
    EXPECT_EQ(engine.state().asset->sha256, AssetUploadEngine::sha256Hex(red.data));
    // The whole list is compared, so a missing step, a repeated signal or a wrong order fails the
    // test.
    const QList<State> expected{State::working(u"Hashing…"_s),
                                State::working(u"Uploading…"_s),
                                State::working(u"Verifying…"_s),
                                State::done(api->stored(red.data), true)};
    EXPECT_EQ(states, expected);
    ASSERT_EQ(api->calls.declarations.size(), 1);
    const CreateAssetBody &body = api->calls.declarations.front();
    EXPECT_EQ(body.kind, u"image"_s);
    EXPECT_EQ(body.bytes, red.data.size());
    EXPECT_EQ(body.width, 40);
    ASSERT_TRUE(body.blurhash);
    EXPECT_EQ(body.blurhash->size(), 28);
    // Success forgets the declaration; only an unfinished upload leaves one for a retry.
    EXPECT_FALSE(engine.retryDeclaration());
    // The other digest checks compare sha256Hex with itself. This known value pins the algorithm
    // and the lower-case hex form.
    EXPECT_EQ(AssetUploadEngine::sha256Hex("abc"),
              u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
}

TEST_F(AssetUploadEngineTest, WithoutATokenFailsAndSendsNothing)
{
    token.reset();
    upload(red);
    EXPECT_EQ(engine.state(), State::failed(u"Not signed in."_s));
    EXPECT_TRUE(api->calls.declarations.isEmpty());
    EXPECT_FALSE(engine.retryDeclaration());
}

TEST_F(AssetUploadEngineTest, AFailedUploadThatArrivedAnywayIsDone)
{
    // After a failed upload the engine fetches the asset once, and a ready one with the photo's
    // size and digest counts as uploaded.
    api->uploadFailure = APIFailure::transport(u"connection reset"_s);
    api->fetched = api->stored(red.data);
    upload(red);
    EXPECT_EQ(engine.phase(), Phase::Done);
    EXPECT_EQ(api->calls.fetches, 1);
}

TEST_F(AssetUploadEngineTest, AFailedUploadThatDoesNotMatchFailsWithTheUploadsSentence)
{
    // Each case spoils one field of an otherwise matching asset, so every one of these checks has
    // to work on its own. The run then reports the upload's 413, not the mismatch.
    const struct
    {
        const char *name;
        std::function<void(AssetDTO &)> change;
    } cases[] = {
        {"other size",
         [](AssetDTO &a) {
             a.bytes = *a.bytes + 1;
         }},
        {"other digest",
         [](AssetDTO &a) {
             a.sha256 = QString(64, u'0');
         }},
        {"no digest",
         [](AssetDTO &a) {
             a.sha256.reset();
         }},
        {"not ready",
         [](AssetDTO &a) {
             a.state = u"pending"_s;
         }},
    };
    for (const auto &c : cases) {
        AssetDTO fetched = api->stored(red.data);
        c.change(fetched);
        api->fetched = fetched;
        api->uploadFailure = APIFailure::status(413);
        upload(red);
        EXPECT_EQ(engine.state(), State::failed(u"Upload failed (HTTP 413)."_s)) << c.name;
    }
    // When the fetch itself fails, its error takes the place of the upload's.
    api->fetchFailure = APIFailure::decoding(u"bad"_s);
    upload(red);
    EXPECT_EQ(engine.state(), State::failed(u"The server's answer couldn't be read. Try again in a moment."_s));
}

TEST_F(AssetUploadEngineTest, ARetryReusesItsDeclarationUntilTheBytesChange)
{
    api->uploadFailure = APIFailure::status(503);
    api->fetchFailure = APIFailure::status(404);
    upload(red);
    ASSERT_EQ(engine.phase(), Phase::Failed);
    // Copied now, since the blue photo below replaces the engine's remembered declaration.
    const auto remembered = engine.retryDeclaration();
    ASSERT_TRUE(remembered);
    upload(red);
    upload(photoOf(Qt::blue));
    ASSERT_EQ(api->calls.declarations.size(), 3);
    EXPECT_EQ(api->calls.declarations[0].declarationID, api->calls.declarations[1].declarationID);
    EXPECT_NE(api->calls.declarations[2].declarationID, api->calls.declarations[0].declarationID);
    EXPECT_NE(engine.retryDeclaration(), remembered);

    api->uploadFailure.reset();
    // The blue declaration is used a second time, and then dropped because this run succeeds.
    upload(photoOf(Qt::blue));
    EXPECT_EQ(api->calls.declarations[3].declarationID, api->calls.declarations[2].declarationID);
    EXPECT_FALSE(engine.retryDeclaration());
}

TEST_F(AssetUploadEngineTest, FailureSentences)
{
    // The texts inside the errors, such as "refused" or "disk on fire", do not reach the user. An
    // exception that is not an APIFailure gets the general sentence.
    const struct
    {
        std::exception_ptr error;
        QString text;
    } cases[] = {
        {std::make_exception_ptr(APIFailure::transport(u"refused"_s)),
         u"Can't reach the server. Check your connection."_s},
        {std::make_exception_ptr(APIFailure::status(413, u"quota_exceeded"_s)), u"Upload failed (HTTP 413)."_s},
        {std::make_exception_ptr(APIFailure::decoding(u"x"_s)),
         u"The server's answer couldn't be read. Try again in a moment."_s},
        {std::make_exception_ptr(std::runtime_error("disk on fire")), u"Something went wrong. Try again."_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AssetUploadEngine::failureText(c.error), c.text);
    }
}

TEST_F(AssetUploadEngineTest, ADifferentDownloadIsDoneUnverified)
{
    // The upload itself succeeded, so a download that differs clears only the verified flag and
    // does not make the run fail.
    api->downloaded = QByteArray("something else");
    upload(red);
    EXPECT_EQ(engine.state(), State::done(api->stored(red.data), false));
}

TEST_F(AssetUploadEngineTest, CancellingEndsIdleAndKeepsTheDeclaration)
{
    // Holding the upload makes the stop arrive while the call is in flight. It is not released in
    // this test, so the stop alone has to end the run.
    api->holdUploads();
    std::stop_source stop;
    // The task starts without being awaited: the wait below sees its upload call before anything
    // runs the task to its end.
    auto run = engine.uploadPhoto(red, stop.get_token());
    ASSERT_TRUE(test::runUntil(
        [this] {
            return api->calls.uploads == 1;
        },
        std::chrono::seconds(10)));
    stop.request_stop();
    test::runTask(std::move(run), std::chrono::seconds(10));
    EXPECT_EQ(engine.phase(), Phase::Idle);
    EXPECT_TRUE(engine.retryDeclaration());
}

TEST_F(AssetUploadEngineTest, OneRunAtATimeEvenAfterATokenlessRequest)
{
    api->holdUploads();
    auto first = engine.uploadPhoto(red);
    ASSERT_TRUE(test::runUntil(
        [this] {
            return api->calls.uploads == 1;
        },
        std::chrono::seconds(10)));

    // A second photo and a file while the first runs are dropped.
    test::runTask(engine.uploadPhoto(photoOf(Qt::blue)), std::chrono::seconds(10));
    test::runTask(engine.uploadAssetFile({u"/tmp/x.mov"_s, 10, u"video"_s, u"video/quicktime"_s, {}, {}, {}}),
                  std::chrono::seconds(10));
    // A request without a token says so at once, but does not open the way for another run beside the first.
    token.reset();
    test::runTask(engine.uploadPhoto(photoOf(Qt::green)), std::chrono::seconds(10));
    // The failed state now shows although the first upload is still held, so the phase alone
    // cannot tell whether a run is active.
    EXPECT_EQ(engine.state(), State::failed(u"Not signed in."_s));
    token = u"access"_s;
    // With the token back and the phase at Failed, only the engine's knowledge of the first run
    // can turn this request away.
    test::runTask(engine.uploadPhoto(photoOf(Qt::green)), std::chrono::seconds(10));
    EXPECT_EQ(api->calls.declarations.size(), 1);
    EXPECT_EQ(api->calls.fileUploads, 0);

    api->releaseUploads();
    // The first run still finishes normally and replaces the failed state with Done.
    test::runTask(std::move(first), std::chrono::seconds(10));
    EXPECT_EQ(engine.phase(), Phase::Done);
}

TEST_F(AssetUploadEngineTest, FilesUploadInPartsAndReuseTheirDeclaration)
{
    // The test creates no file at this path; the fake supplies the content. The size of 7 must
    // equal that content's length, or the stored asset would not match later.
    const UploadableAssetFile file{u"/tmp/clip.mov"_s, 7, u"video"_s, u"video/quicktime"_s, 320, 240, std::nullopt};
    api->fileContent = QByteArray(7, 'v');
    api->uploadFailure = APIFailure::transport(u"reset"_s);
    api->fetchFailure = APIFailure::status(404);
    test::runTask(engine.uploadAssetFile(file), std::chrono::seconds(10));
    // The fetch after the failed upload failed too: its error is the run's.
    EXPECT_EQ(engine.state(), State::failed(u"Upload failed (HTTP 404)."_s));

    // The stored asset matches kind, type and size: done, and the retry used the same declaration.
    api->fetchFailure.reset();
    // The upload failure is still set, so this run too reaches Done through the fetched asset.
    api->fetched = api->stored(api->fileContent, u"video"_s, u"video/quicktime"_s);
    test::runTask(engine.uploadAssetFile(file), std::chrono::seconds(10));
    // A file ends unverified because the engine does not download it again, as the download count
    // of 0 confirms.
    EXPECT_EQ(engine.state(), State::done(*api->fetched, false));
    ASSERT_EQ(api->calls.declarations.size(), 2);
    EXPECT_EQ(api->calls.declarations[0].declarationID, api->calls.declarations[1].declarationID);
    // One entry for each run: both asked for three parts at a time.
    EXPECT_EQ(api->calls.partConcurrency, (QList<int>{3, 3}));
    EXPECT_EQ(api->calls.downloads, 0);
    EXPECT_FALSE(engine.retryFileDeclaration());
}

TEST_F(AssetUploadEngineTest, AnEqualStateDoesNotNotify)
{
    token.reset();
    // Without a token a run goes straight to Failed with no working state between. The first
    // upload therefore signals once, and the second sets an equal state and stays silent.
    QSignalSpy spy(&engine, &AssetUploadEngine::stateChanged);
    upload(red);
    upload(red);
    EXPECT_EQ(spy.count(), 1);
}

} // namespace
} // namespace hv
