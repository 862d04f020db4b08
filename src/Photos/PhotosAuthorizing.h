#pragma once

#include "Photos/PhotoLibraryRecords.h"

#include <QCoroTask>

namespace hv {

//! The photos permission as the recents strip sees it.
class PhotosAuthorizing
{
public:
    virtual ~PhotosAuthorizing() = default;

    virtual PhotosAccessStatus status() const = 0;
    //! Asks the user when nothing is decided yet; returns the status afterwards. Never fails.
    virtual QCoro::Task<PhotosAccessStatus> requestAccess() = 0;
};

} // namespace hv
