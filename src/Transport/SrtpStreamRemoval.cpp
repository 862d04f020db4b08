#include "Transport/SrtpStreamRemoval.h"

#include <QtEndian>
#include <QtGlobal>

#include <atomic>

#include <dlfcn.h>

// GStreamer 1.22's SRTP decoder asks libsrtp to remove a stream with the SSRC in host byte order, where libsrtp wants
// it in network byte order: libsrtp finds no such stream ("no context") and keeps it, with its cipher contexts (about
// 50 kB), until the call ends. The decoder forgets the stream all the same, so nothing of it shows. A member who stays
// in a call thus kept two of them for every member who ever joined.
//
// This definition takes the decoder's calls (the executables export it; see CMakeLists.txt): it asks as told, and
// when libsrtp has no stream of that SSRC, with the bytes swapped. A decoder that passes the right order is served by
// the first attempt.

namespace {

// srtp_err_status_t of libsrtp 2: success, and the status of a stream it does not have.
constexpr int kSrtpOk = 0;
constexpr int kSrtpFail = 1;
constexpr int kSrtpNoContext = 13;

std::atomic<int> s_removed{0};

using RemoveStream = int (*)(void *session, unsigned int ssrc);

//! libsrtp's own function. It is loaded whenever this is called: the SRTP plugin that calls it links it.
RemoveStream libsrtpRemoveStream()
{
    static const RemoveStream remove = []() -> RemoveStream {
        void *library = dlopen("libsrtp2.so.1", RTLD_NOW | RTLD_NOLOAD);
        return library ? reinterpret_cast<RemoveStream>(dlsym(library, "srtp_remove_stream")) : nullptr;
    }();
    return remove;
}

} // namespace

extern "C" Q_DECL_EXPORT int srtp_remove_stream(void *session, unsigned int ssrc)
{
    const RemoveStream remove = libsrtpRemoveStream();
    if (!remove) {
        return kSrtpFail;
    }
    int status = remove(session, ssrc);
    if (status == kSrtpNoContext) {
        status = remove(session, qbswap(ssrc));
    }
    if (status == kSrtpOk) {
        s_removed.fetch_add(1);
    }
    return status;
}

namespace hv {

int srtpStreamsRemoved()
{
    return s_removed.load();
}

} // namespace hv
