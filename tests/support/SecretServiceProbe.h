#pragma once

#include <QString>

#include <optional>

namespace hv::test {

//! Why the desktop keyring cannot be used by the keyring tests (no session bus, no Secret Service, a locked
//! collection), or none when a probe item could be written, read back and deleted.
std::optional<QString> secretServiceUnavailableReason();

} // namespace hv::test

//! Skips the current test when no usable Secret Service is reachable; scripts/test always provides one.
#define HV_REQUIRE_SECRET_SERVICE()                                                                                    \
    do {                                                                                                               \
        if (const auto reason = ::hv::test::secretServiceUnavailableReason()) {                                        \
            GTEST_SKIP() << "no usable Secret Service (" << reason->toStdString()                                      \
                         << "); run under scripts/test, or one executable under scripts/test-sandbox";                 \
        }                                                                                                              \
    } while (false)
