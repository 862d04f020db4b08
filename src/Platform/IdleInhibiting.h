#pragma once

namespace hv {

//! Keeps the desktop from blanking the screen, locking it or suspending the machine for want of input, for as long
//! as it is held: what a live call needs, whose user may sit and talk without touching anything.
class IdleInhibiting
{
public:
    virtual ~IdleInhibiting() = default;

    //! Holds the inhibit while `held`, and lets it go when not. Asking twice the same is nothing new.
    virtual void setHeld(bool held) = 0;
};

} // namespace hv
