// Reading a large address book export and ranking it for invitations: 5,000 vCard 3.0 cards of three numbers
// each (about 1 MB, a big personal book). The goal is well under the 0.5 s change debounce for the parse.

#include "ContactsKit/ContactMatching.h"
#include "ContactsKit/VCardParser.h"

#include <QByteArray>
#include <QLocale>

#include <benchmark/benchmark.h>

namespace {

// Times parsing of a generated vCard text and, apart from it, the ordering of a generated contact
// list against a table of invite ranks. Both inputs are built before the timed loop from the card
// index alone, so every run measures the same data. The sort does not use the parser's output.
constexpr int kCards = 5000;

QByteArray bigExport()
{
    QByteArray text;
    for (int i = 0; i < kCards; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The offsets keep the numbers at a fixed width: card 0 gets 5510000 and card 4999 gets
        // 5514999. The line break and space inside NOTE are a fold, to be joined back into
        // "exporter".
        text +=
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-" + n + "\r\nN:Family" + n + ";Given" + n + ";;;\r\nFN:Given" + n
            + " Family" + n + "\r\nORG:Company " + n + "\r\nTEL;TYPE=CELL:+1 (415) 55" + QByteArray::number(10000 + i)
            + "\r\nTEL;TYPE=HOME:+1 415 56" + QByteArray::number(10000 + i) + "\r\nitem1.TEL:+44 20 79"
            + QByteArray::number(100000 + i)
            + "\r\nitem1.X-ABLabel:_$!<Main>!$_\r\nNOTE:a note long enough to be folded once by the exp\r\n orter\r\n"
            + "END:VCARD\r\n";
    }
    return text;
}

void BM_ParseVCards(benchmark::State &state)
{
    const QByteArray text = bigExport();
    for (auto _ : state) {
        benchmark::DoNotOptimize(hv::parseVCards(text));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseVCards)->Unit(benchmark::kMillisecond);

void BM_SortForInvites(benchmark::State &state)
{
    QList<hv::RawContact> contacts;
    hv::InviteRankTable table;
    for (int i = 0; i < kCards; ++i) {
        const QString number = QStringLiteral("+1 415 55%1").arg(10000 + i);
        // 7919 shares no factor with 5000, so each name number occurs once, in scrambled order: 0,
        // 2919, 838 and so on.
        contacts.append({QStringLiteral("Name %1").arg((i * 7919) % kCards), {number}});
        if (i % 3 == 0) {
            table.insert(hv::phoneMatchKey(number), {i % 5, i % 11});
        }
    }
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (auto _ : state) {
        benchmark::DoNotOptimize(hv::sortedForInvites(contacts, table, english));
    }
}
BENCHMARK(BM_SortForInvites)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
