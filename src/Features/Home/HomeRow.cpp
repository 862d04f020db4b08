/*
 * Fixes the roles of a home list in one place and turns rows into values for it, matched to those
 * roles by position.
 */
#include "Features/Home/HomeRow.h"

namespace hv::home {

KeyedListModel *HomeRow::makeList(QString identifierPrefix, QObject *parent)
{
    return new KeyedListModel({"title", "subtitle", "avatarName", "flag"},
                              "identifier",
                              std::move(identifierPrefix),
                              parent);
}

void HomeRow::apply(KeyedListModel &list, const QList<HomeRow> &rows)
{
    QList<KeyedListModel::Row> listRows;
    listRows.reserve(rows.size());
    for (const HomeRow &row : rows) {
        // The order must be that of makeList()'s roles, or a value would show under another role.
        listRows.append({row.key, {row.title, row.subtitle, row.avatarName, row.flag}});
    }
    list.setRows(std::move(listRows));
}

} // namespace hv::home
