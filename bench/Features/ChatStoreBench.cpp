// The chat store's message list: 10,000 live messages applied one by one (each checked, de-duplicated, ordered
// into the kept 200 and counted as unread), and a history page of 500 messages loaded and applied as a resync does.

#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Features/Chat/ChatStore.h"
#include "Features/Chat/FakeChatPorts.h" // tests/Features/Chat

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace Qt::StringLiterals;

constexpr int kLiveMessages = 10'000;
constexpr int kHistoryPage = 500;

const hv::PartyID kParty{QUuid::createUuid()};
const hv::UserID kViewer{QUuid::createUuid()};
const hv::UserID kMember{QUuid::createUuid()};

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

void settle()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::processEvents();
    }
}

void BM_LiveMessages(benchmark::State &state)
{
    std::vector<hv::ChatSignal> signals;
    signals.reserve(kLiveMessages);
    for (int i = 1; i <= kLiveMessages; ++i) {
        signals.push_back({message(quint64(i))});
    }
    for (auto _ : state) {
        state.PauseTiming();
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
    settle();
    quint64 revision = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<hv::ChatMessageDTO> page;
        for (int i = 0; i < kHistoryPage; ++i) {
            page.append(message(++revision));
        }
        if (revision > kHistoryPage) {
            harness.store.timeline().retryLoading();
            settle();
        }
        state.ResumeTiming();
        harness.api.loads.back()->resolve(hv::ChatHistoryDTO{page, revision});
        while (harness.store.timeline().isResyncing()) {
            QCoreApplication::processEvents();
        }
        state.PauseTiming();
        if (harness.store.timeline().messages().size() != hv::ChatTimeline::keptMessages
            || harness.store.timeline().messages().back().revision != revision) {
            state.SkipWithError("the page was not applied");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
