#pragma once

#include "CoreModels/Countries.h"

#include <QString>

namespace hv::onboarding {

//! The country whose numbers the phone sign-in serves: only the United States for now, as the dialling-code table
//! has it (its code goes to the server, its dialling code stands before the number field). The table is shipped
//! with the app; were it unreadable, the same entry is made here.
inline Country signInCountry()
{
    return Countries::country(u"US").value_or(Country{QStringLiteral("US"), QStringLiteral("1")});
}

//! The dialling code as the field's label shows it, "+1".
inline QString signInDialCodeText()
{
    return QStringLiteral("+") + signInCountry().dialCode;
}

} // namespace hv::onboarding
