#pragma once

#include "DesignSystem/KeyedListModel.h"

#include <QList>
#include <QString>

namespace hv::home {

//! One display-ready row of a home list: a party, a person, a member, a participant or a labelled value. A
//! home list shows its rows under the roles "key", "title", "subtitle", "avatarName", "flag" and "identifier"
//! (the list's prefix and the row's position, which changes as rows move).
struct HomeRow
{
    QString key; //!< identity in the list: a party or user id, or a label
    QString title;
    QString subtitle;
    QString avatarName; //!< the name the row's avatar is drawn from
    bool flag = false; //!< live, in the room or muted, by list

    bool operator==(const HomeRow &) const = default;

    //! An empty home list whose identifiers start with `identifierPrefix`.
    static KeyedListModel *makeList(QString identifierPrefix, QObject *parent);
    //! Applies `rows` to a list made by makeList(); keys must be unique.
    static void apply(KeyedListModel &list, const QList<HomeRow> &rows);
};

} // namespace hv::home
