#pragma once

#include <QByteArray>

#include <optional>

namespace hv {

//! One opaque blob kept between runs. Synchronous; failures are never reported to the caller.
class DataVault
{
public:
    virtual ~DataVault() = default;
    //! None when nothing is stored or the read failed.
    virtual std::optional<QByteArray> load() = 0;
    virtual void save(const QByteArray &blob) = 0;
    virtual void clear() = 0;
};

} // namespace hv
