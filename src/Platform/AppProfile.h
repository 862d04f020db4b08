#pragma once

#include <QString>

namespace hv::AppProfile {

//! The profile this process runs as, from HOVELLA_PROFILE: empty for the user's own. A second profile keeps
//! its own keyring items and single-instance socket, so two copies of the app can run side by side on one
//! desktop (trying a hang with yourself). Only letters, digits, '-' and '_' (at most 32): the name becomes
//! part of paths and keyring names, so anything else is refused and the default profile used.
QString current();
//! `name` with the profile appended ("name@profile"), or `name` itself for the default profile.
QString qualified(const QString &name);
//! Whether `profile` may be used as a profile name.
bool isValidName(const QString &profile);

} // namespace hv::AppProfile
