#pragma once

#include "Media/ScreenCaptureBackend.h"

#include <QAbstractListModel>

#include <vector>

namespace hv {

//! What a screen picker offers: screens first, then windows, each with the title to show. Filled when a picker
//! opens; rows are indexes for `choose`.
class ScreenChoiceModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { TitleRole = Qt::UserRole + 1, IsWindowRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<ScreenContent> &choices() const { return m_choices; }
    //! Replaces the choices: a picker shows a fresh look at the desktop each time it opens.
    void reset(std::vector<ScreenContent> choices);

private:
    std::vector<ScreenContent> m_choices;
};

} // namespace hv
