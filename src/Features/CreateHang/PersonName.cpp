/*
 * Picks the name to show for a person and shortens a name to its first word.
 */
#include "Features/CreateHang/PersonName.h"

namespace hv::createhang {

QString shownName(const ContactMatchDTO &person)
{
    return person.preferredName();
}

QString firstName(const QString &name)
{
    // " Ann Lee" gives "Ann"; a name of spaces alone comes back unchanged.
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? name : words.first();
}

} // namespace hv::createhang
