#pragma once

#include "CoreModels/Instant.h"

#include <QLocale>
#include <QString>

namespace hv::home {

//! The name split at spaces, empty pieces dropped, first piece; the whole name when no piece remains.
QString firstName(const QString &name);

//! "3 hours ago", "yesterday", "in 2 minutes": `when` against `now` in the locale's named, wide form, in the
//! largest unit that fits (seconds up to years).
QString relativeDatePhrase(Instant when, Instant now, const QLocale &locale = QLocale());
//! An abbreviated date with a shortened time ("Dec 17, 2026, 4:05 PM"), in the local time zone.
QString abbreviatedDateTime(Instant when, const QLocale &locale = QLocale());
//! An abbreviated date without a time ("Dec 17, 2026").
QString abbreviatedDate(Instant when, const QLocale &locale = QLocale());

} // namespace hv::home
