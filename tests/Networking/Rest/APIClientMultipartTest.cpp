/*
 * Runs whole-file uploads through the client against a loopback HTTP server and checks what
 * reached the wire, how the task ended and which timers are left. The fixture writes a patterned
 * 12 MiB file and installs a handler that answers the session and completion requests itself, but
 * passes part requests to onPart. Tests set the hooks onSession and onPart, or the session
 * numbers, before they start an upload. Retry waits pass when a test advances the virtual clock,
 * so a test first waits until the timer is pending and then moves time.
 */
#include "../NetTestSupport.h"
#include "Async/Cancellation.h"
#include "Async/VirtualClock.h"
#include "Networking/Rest/APIClient.h"
#include "Networking/Rest/FileError.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace hv {
namespace {

using test::LoopbackHttpServer;
using test::RecordedRequest;

// Uploads of 12 MiB take as long as the machine makes them: the waits below have no time budget (CTest's
// timeout bounds a hang), and retry waits run on the virtual clock.
template <typename T> T finish(QCoro::Task<T> task)
{
    // Started keeps the outcome of the task, so an exception leaves this function with its own
    // type; failureOf and the EXPECT_THROW checks depend on that.
    test::Started<T> started(std::move(task));
    test::waitFor([&] {
        return started.done();
    });
    if (started.error()) {
        std::rethrow_exception(started.error());
    }
    return std::move(started.value());
}

// Another exception type gives nullopt, just as success does. Comparing the result with an
// expected APIFailure fails in both cases, but an empty result alone does not prove that the
// upload succeeded.
template <typename T> std::optional<APIFailure> failureOf(QCoro::Task<T> task)
{
    try {
        finish(std::move(task));
    } catch (const APIFailure &failure) {
        return failure;
    } catch (...) { }
    return std::nullopt;
}

constexpr qint64 kPartSize = 5'242'880;
constexpr qint64 kVideoSize = 12'582'912; // three parts: 5 MiB, 5 MiB, 2 MiB

const QByteArray kAssetJSON =
    R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","kind":"video","mime":"video/mp4","state":"ready","created_at":"2024-05-01T10:20:30Z"})";

// The etag is built from the number, so the completion body shows which reply each etag came from:
// part 2 yields etag "e2".
QByteArray partReply(int number)
{
    return "{\"part_number\":" + QByteArray::number(number) + ",\"etag\":\"e" + QByteArray::number(number) + "\"}";
}

// Reads the last path segment, so a path ending in "/multipart/parts/2" gives 2. A segment that is
// not a number gives 0.
int partNumberOf(const RecordedRequest &request)
{
    return request.path().split('/').last().toInt();
}

//! A server that opens a three-part session and completes it; each test decides how parts are answered.
class APIClientMultipartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(dir.isValid());
        videoPath = dir.filePath(u"clip.mp4"_s);
        QFile file(videoPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray content(kVideoSize, Qt::Uninitialized);
        // The i * 7 term alone repeats after 256 bytes, and part offsets are multiples of 256, so
        // parts would begin alike. Adding i / 4099 shifts the pattern by one each 4099 bytes: byte
        // 4099 is 21 + 1 = 22. A part read from the wrong offset therefore shows up in the body
        // comparison.
        for (qint64 i = 0; i < kVideoSize; ++i) {
            content[i] = char((i * 7 + i / 4099) & 0xff);
        }
        file.write(content);
        video = content;
        // The hooks and session numbers are read when a request arrives, not now, so a test can
        // assign them after SetUp and before its upload.
        server.setHandler([this](const RecordedRequest &r, LoopbackHttpServer::Responder responder) {
            if (r.path().endsWith("/multipart") && r.method == "POST") {
                // Runs before the reply goes out, so a file changed here has changed before the
                // client learns the upload ID it needs for the parts.
                onSession();
                responder.respond(200,
                                  R"({"upload_id":"U-1","part_size":)" + QByteArray::number(sessionPartSize)
                                      + R"(,"part_count":)" + QByteArray::number(sessionPartCount) + "}");
            } else if (r.path().contains("/multipart/parts/")) {
                onPart(r, responder);
            } else if (r.path().endsWith("/multipart/complete")) {
                responder.respond(200, kAssetJSON);
            } else {
                responder.respond(404);
            }
        });
    }

    // The video's 12,582,912 bytes exceed the 8,000,000 given here, which sends it down the
    // multipart road unless a test raises the threshold.
    CreateAssetResponseDTO declaration(const QString &createURL = u"/v1/assets/a/multipart"_s) const
    {
        CreateAssetResponseDTO d;
        d.uploadURL = u"/v1/assets/a/blob"_s;
        d.uploadToken = u"upload-token"_s;
        d.multipart = MultipartUploadConfigurationDTO{createURL, 8'000'000, kPartSize, 10};
        return d;
    }
    // Each call makes a client that is gone at the end of the statement, while the upload it
    // started may still run. The network manager and clock are passed by pointer and belong to the
    // fixture.
    APIClient client() { return APIClient(server.baseUrl(), &network, {}, &clock); }

    //! A part waits to be tried again: the one timer pending is a retry wait, not a request's deadline.
    bool retryWaitPending() const
    {
        // The count is tested first, so the deadline is dereferenced only when a timer exists.
        // Waits of 250 and 500 ms lie under the one-second bound. Tests that use this upload with
        // a concurrency of 1, since timers of other parts would raise the count.
        return clock.pendingTimers() == 1 && *clock.nextDeadline() - clock.now() < std::chrono::seconds(1);
    }

    // Matches a substring of the path: "/parts/" finds the requests of all parts, "/parts/1" those
    // of part 1, which is unambiguous while there are fewer than ten parts.
    std::vector<RecordedRequest> requestsMatching(const QByteArray &fragment) const
    {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest &r : server.requests()) {
            if (r.path().contains(fragment)) {
                out.push_back(r);
            }
        }
        return out;
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    VirtualClock clock;
    QTemporaryDir dir;
    QString videoPath;
    QByteArray video;
    qint64 sessionPartSize = kPartSize;
    // Fits the file: 12,582,912 / 5,242,880 is 2.4, rounded up to 3. A session that reports
    // another count is refused.
    qint64 sessionPartCount = 3;
    std::function<void()> onSession = [] {};
    std::function<void(const RecordedRequest &, LoopbackHttpServer::Responder)> onPart =
        [](const RecordedRequest &r, LoopbackHttpServer::Responder responder) {
            responder.respond(200, partReply(partNumberOf(r)));
        };
};

TEST_F(APIClientMultipartTest, UploadsPartsBoundedAndCompletesInPartOrderWhateverOrderTheyFinish)
{
    // Hold every part; answer part 2 first, then 3, then 1, so completion order and part order differ.
    std::map<int, LoopbackHttpServer::Responder> held;
    onPart = [&](const RecordedRequest &r, LoopbackHttpServer::Responder responder) {
        held[partNumberOf(r)] = responder;
    };
    test::Started<AssetDTO> upload(client().uploadAssetFile(videoPath, declaration(), u"video"_s, u"video/mp4"_s, 2));

    test::waitFor([&] {
        return held.size() == 2;
    });
    // Two parts are already held, so checking at once would pass even if a third were on its way.
    // Running the event loop a little longer gives such a request time to arrive.
    test::spin(20ms);
    EXPECT_EQ(held.size(), 2u) << "part 3 must wait for a free slot";
    EXPECT_TRUE(held.count(1) && held.count(2)) << "parts start in ascending order";
    // Frees one of the two slots while part 1 stays held, so part 3 can start without the limit
    // being passed.
    held[2].respond(200, partReply(2));
    test::waitFor([&] {
        return held.count(3) == 1;
    });
    held[3].respond(200, partReply(3));
    held[1].respond(200, partReply(1));
    test::waitFor([&] {
        return upload.done();
    });
    ASSERT_FALSE(upload.error());
    EXPECT_EQ(upload.value().kind, u"video"_s);
    // Equality checks both sides: the limit of 2 was kept, and it was also reached.
    EXPECT_EQ(server.maxInFlight(), 2);

    const auto parts = requestsMatching("/parts/");
    ASSERT_EQ(parts.size(), 3u);
    for (const RecordedRequest &part : parts) {
        const int n = partNumberOf(part);
        SCOPED_TRACE(n);
        // For part 3 the offset is 2 * 5,242,880 = 10,485,760, which leaves 2,097,152 bytes, so
        // min() picks the short remainder. Parts 1 and 2 have the full part size.
        const qint64 offset = (n - 1) * kPartSize;
        const qint64 length = std::min(kPartSize, kVideoSize - offset);
        EXPECT_EQ(part.method, "PUT");
        EXPECT_EQ(part.header("Content-Length"), QByteArray::number(length));
        EXPECT_EQ(part.header("X-Hovella-Multipart-Upload-ID"), "U-1");
        EXPECT_EQ(part.header("Authorization"), "Bearer upload-token");
        EXPECT_FALSE(part.hasHeader("Content-Type"));
        EXPECT_TRUE(part.body == video.mid(offset, length)) << "part bytes differ from the file";
    }
    const auto complete = requestsMatching("/complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].header("Content-Type"), "application/json");
    // Replies came in the order 2, 3, 1, yet the list ascends and each etag stays with its own
    // number. The comparison is by bytes, so key order counts too.
    EXPECT_EQ(
        complete[0].body,
        R"({"upload_id":"U-1","parts":[{"part_number":1,"etag":"e1"},{"part_number":2,"etag":"e2"},{"part_number":3,"etag":"e3"}]})");
}

TEST_F(APIClientMultipartTest, APartThatFailsTwiceIsRetriedAfter250And500Milliseconds)
{
    int attemptsOfPart1 = 0;
    onPart = [&](const RecordedRequest &r, LoopbackHttpServer::Responder responder) {
        const int n = partNumberOf(r);
        // The part number is tested first, so other parts do not move the counter. Attempts 1 and
        // 2 of part 1 get a 500, attempt 3 succeeds.
        if (n == 1 && ++attemptsOfPart1 <= 2) {
            responder.respond(500, "<html/>");
        } else {
            responder.respond(200, partReply(n));
        }
    };
    test::Started<AssetDTO> upload(client().uploadAssetFile(videoPath, declaration(), u"video"_s, u"video/mp4"_s, 1));

    for (const auto wait : {250ms, 500ms}) {
        SCOPED_TRACE(wait.count());
        // The timer must exist before time moves; a clock advanced too early would leave the new
        // wait with its full length still ahead.
        test::waitFor([&] {
            return retryWaitPending();
        });
        EXPECT_EQ(*clock.nextDeadline() - clock.now(), wait);
        const int before = attemptsOfPart1;
        // Stops one millisecond short, at 249 of 250 ms in the first round, to show that the
        // repeat is not early. The last millisecond then has to release it.
        clock.advance(wait - 1ms);
        test::spin(20ms);
        EXPECT_EQ(attemptsOfPart1, before) << "no repeat before the wait is over";
        clock.advance(1ms);
        test::waitFor([&] {
            return attemptsOfPart1 == before + 1;
        });
    }
    test::waitFor([&] {
        return upload.done();
    });
    ASSERT_FALSE(upload.error());
    // Three attempts of part 1 plus one each of parts 2 and 3.
    EXPECT_EQ(requestsMatching("/parts/").size(), 5u);
    EXPECT_EQ(requestsMatching("/complete").size(), 1u);
}

TEST_F(APIClientMultipartTest, ThreeFailuresEndTheUploadWithTheLastStatusAndNoCompletion)
{
    onPart = [&](const RecordedRequest &r, LoopbackHttpServer::Responder responder) {
        if (partNumberOf(r) == 1) {
            responder.respond(503, R"({"error":{"code":"busy","message":"later"}})");
        } else {
            responder.respond(200, partReply(partNumberOf(r)));
        }
    };
    test::Started<AssetDTO> upload(client().uploadAssetFile(videoPath, declaration(), u"video"_s, u"video/mp4"_s, 1));
    while (!upload.done()) {
        // Either event may come next: the first two failures set a retry timer, while the third
        // ends the upload without one. Waiting for the timer alone would hang after the last
        // attempt.
        test::waitFor([&] {
            return upload.done() || retryWaitPending();
        });
        if (!upload.done()) {
            clock.advance(*clock.nextDeadline() - clock.now());
        }
    }
    // The code "busy" comes from the error body of the reply, so the final failure keeps both the
    // status and the server's code.
    EXPECT_EQ(upload.errorAs<APIFailure>(), APIFailure::status(503, u"busy"_s));
    EXPECT_EQ(requestsMatching("/parts/").size(), 3u) << "part 1 three times; part 2 never starts";
    EXPECT_TRUE(requestsMatching("/complete").empty());
}

TEST_F(APIClientMultipartTest, AFileThatShrinksAfterItWasMeasuredFailsWithoutRepeats)
{
    onSession = [&] {
        // 6,000,000 bytes still hold part 1, which ends at 5,242,880, but not part 2, which would
        // need the bytes up to 10,485,760.
        QFile::resize(videoPath, 6'000'000);
    };
    // The clock is not advanced here, so a retry wait would keep the upload from ending. That it
    // finishes shows the failure is final at once.
    const auto failure = failureOf(client().uploadAssetFile(videoPath, declaration(), u"video"_s, u"video/mp4"_s, 1));
    EXPECT_EQ(failure, APIFailure::transport(u"upload file changed while reading"_s));
    EXPECT_EQ(requestsMatching("/parts/").size(), 1u) << "only part 1 is still covered by the file";
    EXPECT_TRUE(requestsMatching("/complete").empty());
}

TEST_F(APIClientMultipartTest, AFileGoneAfterItWasMeasuredFailsWithTheFileSystemError)
{
    onSession = [&] {
        QFile::remove(videoPath);
    };
    // A file system error is passed on as FileError and not turned into an APIFailure, so
    // failureOf would report nullopt here.
    EXPECT_THROW(finish(client().uploadAssetFile(videoPath, declaration(), u"video"_s, u"video/mp4"_s, 1)), FileError);
    EXPECT_TRUE(requestsMatching("/parts/").empty());
}

TEST_F(APIClientMultipartTest, EveryAttemptOfAPartSendsTheBytesReadBeforeTheFirst)
{
    QByteArray rewritten = video;
    // Reversing keeps the size, so a check of the file's length cannot notice the change; only the
    // bytes differ.
    std::reverse(rewritten.begin(), rewritten.end());
    int attemptsOfPart1 = 0;
    onPart = [&](const RecordedRequest &r, LoopbackHttpServer::Responder responder) {
        const int n = partNumberOf(r);
        if (n == 1 && ++attemptsOfPart1 == 1) {
            // The file changes in place, same size, before the part is tried again.
            QFile file(videoPath);
            // ReadWrite opens the file without truncating it, whereas WriteOnly would empty it
            // first. The size therefore never drops while the content is replaced.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.write(rewritten);
            file.close();
            responder.respond(500);
        } else {
            responder.respond(200, partReply(n));
        }
    };
    test::Started<AssetDTO> upload(client().uploadAssetFile(videoPath, declaration(), u"video"_s, u"video/mp4"_s, 1));
    test::waitFor([&] {
        return retryWaitPending();
    });
    clock.advance(250ms);
    test::waitFor([&] {
        return upload.done();
    });
    ASSERT_FALSE(upload.error());
    const auto parts = requestsMatching("/parts/1");
    ASSERT_EQ(parts.size(), 2u);
    for (const RecordedRequest &part : parts) {
        // The fixture's video still holds the original content, so both attempts are compared with
        // what the file held before the rewrite.
        EXPECT_TRUE(part.body == video.mid(0, kPartSize)) << "an attempt sent other bytes than the first";
    }
}

TEST_F(APIClientMultipartTest, RejectsUntrustedAddressesBadConfigurationsAndBadSessionsBeforeSendingParts)
{
    const QString video = u"video"_s;
    EXPECT_EQ(failureOf(client().uploadAssetFile(videoPath,
                                                 declaration(u"https://evil.example/multipart"_s),
                                                 video,
                                                 u"video/mp4"_s,
                                                 3)),
              APIFailure::transport(u"bad or untrusted asset URL"_s));
    EXPECT_TRUE(server.requests().empty());

    // Both values are refused before a session is opened; other tests here upload with 1, 2 and 3.
    for (int concurrency : {0, 9}) {
        EXPECT_EQ(failureOf(client().uploadAssetFile(videoPath, declaration(), video, u"video/mp4"_s, concurrency)),
                  APIFailure::decoding(u"invalid multipart upload configuration"_s));
    }
    CreateAssetResponseDTO smallParts = declaration();
    // One byte under 5 MiB is refused, while the 5,242,880 of the default declaration passes.
    smallParts.multipart->partSize = kPartSize - 1;
    EXPECT_EQ(failureOf(client().uploadAssetFile(videoPath, smallParts, video, u"video/mp4"_s, 3)),
              APIFailure::decoding(u"invalid multipart upload configuration"_s));
    EXPECT_TRUE(server.requests().empty());

    // The file needs three parts of this size, so one too few and one too many are both refused.
    // The session request does reach the server here, so the check below looks at part requests
    // alone.
    for (qint64 count : {2, 4}) {
        sessionPartCount = count;
        EXPECT_EQ(failureOf(client().uploadAssetFile(videoPath, declaration(), video, u"video/mp4"_s, 3)),
                  APIFailure::decoding(u"invalid multipart upload session"_s));
    }
    EXPECT_TRUE(requestsMatching("/parts/").empty());
}

TEST_F(APIClientMultipartTest, SmallFilesOtherKindsAndMissingFilesTakeTheSinglePartRoadOrFailLocally)
{
    // Answers whatever address is asked with an asset, so a success says nothing about the road
    // taken; the target check below decides that.
    server.setHandler([](const RecordedRequest &, LoopbackHttpServer::Responder r) {
        r.respond(200, kAssetJSON);
    });
    // The kind is compared with its case, so "Video" does not count as video. The concurrency of
    // 9, refused for a multipart upload, has no effect on this road.
    finish(client().uploadAssetFile(videoPath, declaration(), u"Video"_s, u"video/mp4"_s, 9));
    CreateAssetResponseDTO highThreshold = declaration();
    // A file exactly as large as the threshold still goes up in one request; it has to be larger
    // to be split.
    highThreshold.multipart->thresholdBytes = kVideoSize;
    finish(client().uploadAssetFile(videoPath, highThreshold, u"video"_s, u"video/mp4"_s, 3));
    ASSERT_EQ(server.requests().size(), 2u);
    for (const RecordedRequest &r : server.requests()) {
        EXPECT_EQ(r.target, "/v1/assets/a/blob");
        EXPECT_EQ(r.header("Content-Type"), "video/mp4");
        EXPECT_EQ(r.body.size(), kVideoSize);
    }

    const QString empty = dir.filePath(u"empty.mp4"_s);
    // The temporary creates the file and closes it at the end of the statement, leaving zero bytes
    // on disk.
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_EQ(failureOf(client().uploadAssetFile(empty, declaration(), u"video"_s, u"video/mp4"_s, 3)),
              APIFailure::transport(u"upload file is empty or unreadable"_s));
    EXPECT_THROW(
        finish(client().uploadAssetFile(dir.filePath(u"missing.mp4"_s), declaration(), u"video"_s, u"video/mp4"_s, 3)),
        FileError);
    // Still the two uploads from above: the empty and the missing file failed without sending a
    // request.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(APIClientMultipartTest, CancellingStopsEveryPartAndSkipsTheCompletion)
{
    std::vector<LoopbackHttpServer::Responder> held;
    onPart = [&](const RecordedRequest &, LoopbackHttpServer::Responder responder) {
        // Parts are kept unanswered, so the three stay in flight until the stop request ends them.
        held.push_back(responder);
    };
    std::stop_source stop;
    test::Started<AssetDTO> upload(
        client().uploadAssetFile(videoPath, declaration(), u"video"_s, u"video/mp4"_s, 3, stop.get_token()));
    test::waitFor([&] {
        return held.size() == 3;
    });
    stop.request_stop();
    test::waitFor([&] {
        return upload.done();
    });
    // Cancelling surfaces as its own exception type and not as an APIFailure.
    EXPECT_TRUE(upload.errorAs<CancelledError>().has_value());
    test::spin(20ms);
    EXPECT_EQ(requestsMatching("/parts/").size(), 3u);
    EXPECT_TRUE(requestsMatching("/complete").empty());
    // Neither a request deadline nor a retry wait may outlive the cancelled upload.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

} // namespace
} // namespace hv
