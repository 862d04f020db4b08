#pragma once

#include "CoreModels/ContactRecords.h"

#include <QString>

namespace hv::createhang {

//! The name a person is shown by: the address book's name unless it is empty, else the user's own.
QString shownName(const ContactMatchDTO &person);
//! The first word of `name` (split at spaces, empty pieces dropped); the whole name when there is no word.
QString firstName(const QString &name);

} // namespace hv::createhang
