// The chat store's message list: 10,000 live messages applied one by one (each checked, de-duplicated, ordered
// into the kept 200 and counted as unread), a history page of 500 messages loaded and applied as a resync does, and
// a history of 40,000 messages (as many as a reply may carry) taken apart into what a load costs: parsing the
// body, decoding the records, and applying the snapshot to the timeline. The CPU column is the main thread's: for
// the reply's decode as the client runs it and for the timeline's apply, what the window is held.

#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "CoreModels/JSONCoding.h"
#include "Features/Chat/ChatStore.h"
#include "Features/Chat/FakeChatPorts.h" // tests/Features/Chat
#include "Networking/Rest/APIClient.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;

// Measures the chat timeline by two routes, against fake ports instead of a server. Live messages
// go straight into the timeline with no event loop involved, while history goes through the
// running store: it asks the fake API for a load, the benchmark resolves that load, and events are
// pumped until the timeline stops resyncing. The huge history is also parsed and decoded on its
// own, on the main thread and in the background, so that each stage of a load has its own figure.
// Building inputs and harnesses stays outside the timed sections.
constexpr int kLiveMessages = 10'000;
constexpr int kHistoryPage = 500;

const hv::PartyID kParty{QUuid::createUuid()};
const hv::UserID kViewer{QUuid::createUuid()};
const hv::UserID kMember{QUuid::createUuid()};

// Each call draws a new random id, so no two messages built here are duplicates of each other,
// whatever their revisions. The sender is kMember and not the viewer, so these are someone else's
// messages to the store.
hv::ChatMessageDTO message(quint64 revision)
{
    hv::ChatMessageDTO m;
    m.id = hv::MessageID(QUuid::createUuid());
    m.partyID = kParty;
    m.senderUserID = kMember;
    m.kind = u"text"_s;
    m.body = u"message number %1, long enough to look like chat"_s.arg(revision);
    m.revision = revision;
    return m;
}

// The member order matters: members are initialised from top to bottom, so the clock and the fakes
// exist before the context that is built from them, and the store comes after the context and
// attachments it is given. The task handle is last and is therefore destroyed first, while the
// store its task runs on still exists.
struct Harness
{
    hv::VirtualClock clock;
    hv::test::FakeChatAPI api;
    hv::test::FakeChatSignaling signaling;
    hv::ChatContext context{kParty,
                            kViewer,
                            api,
                            api,
                            signaling,
                            clock,
                            [] {
                                return std::optional(u"access"_s);
                            },
                            false,
                            QString(),
                            [](const hv::UserID &) {
                                return std::optional<QString>();
                            },
                            hv::ChatResyncPolicy{},
                            QString()};
    hv::ChatAttachments attachments{context};
    hv::ChatStore store{context, attachments};
    hv::TaskHandle running;
};

// One pass may resume a coroutine that posts further events, so several passes are made. It does
// not wait: work that needs more than four turns, or an event that arrives later, is left undone.
void settle()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
    }
}

void BM_LiveMessages(benchmark::State &state)
{
    // Built once, ahead of the loop, so that drawing ids and formatting bodies is not timed.
    // Revisions run from 1 to 10,000 in rising order, so each message is newer than all before it.
    std::vector<hv::ChatSignal> signals;
    signals.reserve(kLiveMessages);
    for (int i = 1; i <= kLiveMessages; ++i) {
        signals.push_back({message(quint64(i))});
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration needs an empty timeline, because the same signals are applied again and
        // their ids would already be known to a used one. Creating and destroying it happens with
        // the timer paused.
        auto harness = std::make_unique<Harness>();
        state.ResumeTiming();
        for (const hv::ChatSignal &signal : signals) {
            harness->store.timeline().applySignal(signal);
        }
        state.PauseTiming();
        if (harness->store.timeline().messages().size() != hv::ChatTimeline::keptMessages) {
            state.SkipWithError("the list does not hold the newest 200");
        }
        harness.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLiveMessages);
}
BENCHMARK(BM_LiveMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HistoryPage(benchmark::State &state)
{
    Harness harness;
    harness.running.start([&harness](std::stop_token stop) {
        return harness.store.run(stop);
    });
    // Lets the store's task run up to its first history request, so that the first iteration finds
    // a load to resolve.
    settle();
    quint64 revision = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<hv::ChatMessageDTO> page;
        for (int i = 0; i < kHistoryPage; ++i) {
            page.append(message(++revision));
        }
        // The first iteration ends its page at revision 500 and answers the load opened by the
        // start of the task. Later ones (1000, 1500 and so on) must ask for a new load first,
        // since the previous one is already resolved.
        if (revision > kHistoryPage) {
            harness.store.timeline().retryLoading();
            settle();
        }
        state.ResumeTiming();
        harness.api.loads.back()->resolve(hv::ChatHistoryDTO{page, revision});
        // Polls without blocking, so the time spent spinning counts as CPU time here.
        while (harness.store.timeline().isResyncing()) {
            QCoreApplication::processEvents();
        }
        state.PauseTiming();
        // The page is larger than what the timeline keeps, so a correct result is a full list
        // whose last entry is the newest message of this page. The revision check also catches a
        // list left over from the previous iteration, which would have the right size.
        if (harness.store.timeline().messages().size() != hv::ChatTimeline::keptMessages
            || harness.store.timeline().messages().back().revision != revision) {
            state.SkipWithError("the page was not applied");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int kHugeHistory = 40'000;

//! The body of a history reply of `count` short text messages, as the server writes it.
QByteArray historyBody(int count)
{
    // The history's own revision lies above that of every message in it: for 40,000 messages they
    // run from 10 to 40,009, and the reply says 40,100.
    QByteArray body = R"({"revision":)" + QByteArray::number(count + 100) + R"(,"messages":[)";
    for (int i = 0; i < count; ++i) {
        // Only the id and the revision of this message are used; the text written below is a fixed
        // "m".
        const hv::ChatMessageDTO m = message(quint64(i) + 10);
        body += (i ? "," : "");
        body += R"({"id":")" + m.id.description().toUtf8() + R"(","party_id":")" + kParty.description().toUtf8()
                + R"(","session_id":"5b0e8f55-0c3c-4d73-8f0a-1d2c3b4a5e01","sender_user_id":")"
                + kMember.description().toUtf8()
                + R"(","sender_display_name":"Ann","kind":"text","body":"m","revision":)"
                + QByteArray::number(m.revision) + R"(,"created_at":"2026-05-01T10:20:30Z"})";
    }
    return body + "]}";
}

void BM_HugeHistoryParse(benchmark::State &state)
{
    const QByteArray body = historyBody(kHugeHistory);
    for (auto _ : state) {
        // The view borrows the bytes of body, which outlives the loop. The parsed value is
        // destroyed at the end of each iteration, so freeing it is part of the figure.
        auto parsed = hv::json::parse(std::string_view(body.constData(), std::size_t(body.size())));
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_HugeHistoryParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HugeHistoryDecode(benchmark::State &state)
{
    const QByteArray body = historyBody(kHugeHistory);
    // Parsed once outside the loop, so the timed part is only the step from parsed value to
    // records.
    const auto parsed = hv::json::parse(std::string_view(body.constData(), std::size_t(body.size())));
    for (auto _ : state) {
        auto decoded = hv::json::decodeValue<hv::ChatHistoryDTO>(*parsed);
        if (!decoded || decoded->messages.size() != kHugeHistory) {
            state.SkipWithError("the history did not decode");
        }
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_HugeHistoryDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HugeHistoryDecodeInBackground(benchmark::State &state)
{
    const QByteArray body = historyBody(kHugeHistory);
    for (auto _ : state) {
        std::optional<hv::ChatHistoryDTO> decoded;
        // The lambda captures nothing and takes its inputs as parameters, which are kept in the
        // coroutine's frame across the suspension. The optional doubles as the completion flag for
        // the loop below.
        auto run = [](QByteArray body, std::optional<hv::ChatHistoryDTO> *decoded) -> QCoro::Task<void> {
            auto decoding = hv::decodeReplyInBackground<hv::ChatHistoryDTO>(std::move(body), {});
            *decoded = co_await std::move(decoding);
        };
        auto task = run(body, &decoded);
        while (!decoded) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (decoded->messages.size() != kHugeHistory) {
            state.SkipWithError("the history did not decode");
        }
    }
}
BENCHMARK(BM_HugeHistoryDecodeInBackground)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HugeHistoryApply(benchmark::State &state)
{
    const QByteArray body = historyBody(kHugeHistory);
    const hv::ChatHistoryDTO history = *hv::json::decode<hv::ChatHistoryDTO>(body);
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh harness each time, unlike the page benchmark, because the same decoded history
        // is applied in every iteration and must meet an empty timeline.
        auto harness = std::make_unique<Harness>();
        harness->running.start([&harness](std::stop_token stop) {
            return harness->store.run(stop);
        });
        settle();
        state.ResumeTiming();
        harness->api.loads.back()->resolve(history);
        // Waits rather than spins, so that the CPU column counts only the main thread's work.
        while (harness->store.timeline().isResyncing()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        state.PauseTiming();
        if (harness->store.timeline().messages().size() != hv::ChatTimeline::keptMessages) {
            state.SkipWithError("the history was not applied");
        }
        harness.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HugeHistoryApply)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The application object has to exist before the benchmarks run, since they pump its events to
// resume the store's coroutines.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
