#pragma once

#include "ContactsKit/AddressBookRecords.h"

#include <QList>
#include <QLocale>
#include <QString>

namespace hv {

//! The key under which a number is compared with the back end's suggestions: its Unicode-numeric characters
//! (digits of any script, vulgar fractions…) copied unchanged, the last 10 of them when there are more.
QString phoneMatchKey(const QString &number);

//! The greatest rank of the contact's numbers in `table` (the earlier of equal ones), else `fallback`.
InviteSuggestionRank
inviteRank(const QStringList &numbers, const InviteRankTable &table, InviteSuggestionRank fallback = {});

//! Greater rank first, then by name (localised, case-insensitive); stable. Unranked contacts have rank zero.
QList<RawContact>
sortedForInvites(QList<RawContact> contacts, const InviteRankTable &table, const QLocale &locale = QLocale());

//! Mobile, iPhone and main numbers first, in that order; the rest keep their stored order. Nothing is removed.
QList<LabeledPhoneNumber> orderedByPreferredLabel(QList<LabeledPhoneNumber> numbers);

//! Given and family name joined by one space (empty parts left out), else the organisation. Nothing is trimmed.
QString contactDisplayName(const QString &givenName, const QString &familyName, const QString &organization);

//! Whether a name is empty once space separators and tabs (not line breaks) are trimmed from both ends.
bool isBlankContactName(const QString &name);

//! The entries with a non-blank name, stably sorted by name (localised, case-insensitive).
QList<RawContact> namedContactsSortedByName(const QList<RawContact> &contacts, const QLocale &locale = QLocale());

//! The display text of a phone label by its untranslated English name ("mobile", "iPhone", "main", "home"…).
QString localizedPhoneLabel(const char *label);

} // namespace hv
