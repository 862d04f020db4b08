/*
 * Serves the screens and windows on offer to a view, as titles and a window flag. reset() replaces
 * the whole list and rows keep its order, so a row number is also an index into choices().
 */
#include "Media/ScreenChoiceModel.h"

namespace hv {

int ScreenChoiceModel::rowCount(const QModelIndex &parent) const
{
    // Entries of a flat list have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_choices.size());
}

QVariant ScreenChoiceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= m_choices.size()) {
        return {};
    }
    const auto &choice = m_choices[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return choice.title;
    case IsWindowRole:
        return choice.kind == ScreenContent::Kind::Window;
    default:
        return {};
    }
}

QHash<int, QByteArray> ScreenChoiceModel::roleNames() const
{
    return {{TitleRole, "title"}, {IsWindowRole, "isWindow"}};
}

void ScreenChoiceModel::reset(std::vector<ScreenContent> choices)
{
    beginResetModel();
    m_choices = std::move(choices);
    endResetModel();
}

} // namespace hv

#include "moc_ScreenChoiceModel.cpp"
