/*
 * A store that does not override this completes at once with false.
 */
#include "Hovella/Composition/SignedInGraphPorts.h"

namespace hv {

QCoro::Task<bool> PartiesStoring::leaveCurrentParty(std::stop_token)
{
    co_return false;
}

} // namespace hv

#include "moc_SignedInGraphPorts.cpp"
