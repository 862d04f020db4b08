// Cost of the record layer next to a bare parse and a bare dump of the same bytes: decoding a list of 200
// parties and encoding it back. The goal is a decode (parse included) of at most twice the bare parse.

#include "CoreModels/PartyRecords.h"

#include <string>

#include <benchmark/benchmark.h>

namespace {

std::string uuidFor(int kind, int index)
{
    char text[37];
    std::snprintf(text,
                  sizeof text,
                  "%08x-%04x-4%03x-8%03x-%012x",
                  kind,
                  index & 0xffff,
                  kind & 0xfff,
                  index & 0xfff,
                  index);
    return text;
}

// 200 parties of 5 members; every other one live with 3 participants, like a busy home list.
std::string partyListJson()
{
    hv::json::Json list = hv::json::Json::array();
    for (int p = 0; p < 200; ++p) {
        hv::json::Json party;
        party["id"] = uuidFor(1, p);
        party["name"] = p % 3 == 0 ? hv::json::Json(nullptr) : hv::json::Json("Party number " + std::to_string(p));
        party["creator_user_id"] = uuidFor(2, p);
        party["created_at"] = "2024-05-01T10:20:30.123Z";
        party["last_activity_at"] = "2024-05-02T08:00:00Z";
        hv::json::Json members = hv::json::Json::array();
        for (int m = 0; m < 5; ++m) {
            members.push_back({{"user_id", uuidFor(3, p * 10 + m)}, {"display_name", "Member " + std::to_string(m)}});
        }
        party["members"] = members;
        if (p % 2 == 0) {
            hv::json::Json participants = hv::json::Json::array();
            for (int m = 0; m < 3; ++m) {
                participants.push_back({{"user_id", uuidFor(3, p * 10 + m)},
                                        {"display_name", "Member " + std::to_string(m)},
                                        {"joined_at", "2024-05-02T07:59:00+00:00"},
                                        {"muted", m == 1}});
            }
            party["live_session"] = {{"id", uuidFor(4, p)},
                                     {"party_id", uuidFor(1, p)},
                                     {"started_at", "2024-05-02T07:58:00.5Z"},
                                     {"participants", participants}};
        }
        list.push_back(party);
    }
    return list.dump();
}

const std::string &bytes()
{
    static const std::string text = partyListJson();
    return text;
}

void BM_BareParse(benchmark::State &state)
{
    for (auto _ : state) {
        auto parsed = hv::json::Json::parse(bytes());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes().size()));
}
BENCHMARK(BM_BareParse);

void BM_DecodePartyList(benchmark::State &state)
{
    for (auto _ : state) {
        auto parties = hv::json::decode<QList<hv::PartyDTO>>(bytes());
        if (!parties || parties->size() != 200) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(parties);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes().size()));
}
BENCHMARK(BM_DecodePartyList);

void BM_EncodePartyList(benchmark::State &state)
{
    const auto parties = *hv::json::decode<QList<hv::PartyDTO>>(bytes());
    for (auto _ : state) {
        auto out = hv::json::encode(parties);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_EncodePartyList);

// The floor under the encode above: writing the same list, already held as a parsed value, with nothing else.
void BM_BareDump(benchmark::State &state)
{
    const auto parsed = hv::json::OrderedJson::parse(bytes());
    for (auto _ : state) {
        auto out = parsed.dump();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareDump);

void BM_DecodeAndEncodePartyList(benchmark::State &state)
{
    for (auto _ : state) {
        auto parties = hv::json::decode<QList<hv::PartyDTO>>(bytes());
        auto out = hv::json::encode(*parties);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DecodeAndEncodePartyList);

} // namespace

BENCHMARK_MAIN();
