#pragma once

#include <QtGlobal>

#include <malloc.h>

namespace hv {

//! glibc grows a thread's heap one page at a time, a system call each, and every call makes the kernel flush the
//! address translations of every core that runs a thread of the process. The QML loader's thread allocates a few
//! megabytes while it registers types and loads the first screen's imports: thousands of those steps, up to a
//! sixth of the launch on a virtual machine. While the launch runs, heaps are made and grown in larger steps
//! (pages are still only resident once written); unless MALLOC_TOP_PAD_ says otherwise.
class LaunchHeap
{
public:
    static constexpr int kLaunchPad = 4 * 1024 * 1024;
    //! glibc's own default.
    static constexpr int kDefaultPad = 128 * 1024;

    //! Call first in main(), before any thread starts.
    static void padForLaunch()
    {
        if (!qEnvironmentVariableIsSet("MALLOC_TOP_PAD_")) {
            mallopt(M_TOP_PAD, kLaunchPad);
        }
    }

    //! Once the first frame is out: a heap that shrinks keeps no more than glibc's default pad again.
    static void endLaunch()
    {
        if (!qEnvironmentVariableIsSet("MALLOC_TOP_PAD_")) {
            mallopt(M_TOP_PAD, kDefaultPad);
        }
    }
};

} // namespace hv
