/*
 * Offers the balances as a keyed list and passes a pick on. choose() writes and signals but leaves
 * the rows alone; the mark moves when show() is called with the preference read back.
 */
#include "Features/Music/MusicBalanceChoice.h"

namespace hv::music {

MusicBalanceChoice::MusicBalanceChoice(std::function<void(CallAudioBalance)> write, QObject *parent)
    : QObject(parent)
    , m_write(std::move(write))
{
    show(m_balance);
}

void MusicBalanceChoice::show(CallAudioBalance balance)
{
    m_balance = balance;
    QList<KeyedListModel::Row> rows;
    for (const CallAudioBalance each : allCallAudioBalances()) {
        // Every row is built anew, so the old choice loses its mark as the new one gains it.
        rows.append({callAudioBalanceText(each), {callAudioBalanceLabel(each), each == balance}});
    }
    m_choices.setRows(std::move(rows));
}

void MusicBalanceChoice::choose(const QString &key)
{
    if (m_write) {
        m_write(callAudioBalanceFromText(key).value_or(CallAudioBalance::Balanced));
    }
    Q_EMIT chosen();
}

} // namespace hv::music

#include "moc_MusicBalanceChoice.cpp"
