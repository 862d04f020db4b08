#pragma once

#include <QObject>

#include <utility>

namespace hv {

//! The one way a QObject publishes a new value of a NOTIFY property: assign it and emit the
//! change signal only when the value really changed, so bindings and listeners never re-run for
//! an equal value. Returns whether it changed, for callers that do more work on a change.
//!
//!     void PartiesStore::setLoading(bool loading)
//!     {
//!         hv::setNotifying(m_loading, loading, this, &PartiesStore::loadingChanged);
//!     }
template <class Field, class Value, class Object, class SignalOwner>
bool setNotifying(Field &field, Value &&value, Object *object, void (SignalOwner::*changed)())
{
    static_assert(std::is_base_of_v<SignalOwner, Object>, "the signal must belong to the object");
    if (field == value)
        return false;
    field = std::forward<Value>(value);
    Q_EMIT(object->*changed)();
    return true;
}

} // namespace hv
