#pragma once

#include "DesignSystem/KeyedListModel.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace hv::test {

//! The values of `role` in every row of `model`, in order: one column of a list a view shows.
inline QVariantList column(const KeyedListModel *model, const QString &role)
{
    QVariantList out;
    for (int row = 0; row < model->count(); ++row) {
        out.append(model->value(row, role));
    }
    return out;
}

//! The same over rows as maps, before they reach a model.
inline QVariantList column(const QList<QVariantMap> &rows, const QString &role)
{
    QVariantList out;
    for (const QVariantMap &row : rows) {
        out.append(row.value(role));
    }
    return out;
}

} // namespace hv::test
