#pragma once

// The one entry point of the keyring module (libhovella_secret.so). libsecret lives in that module only, so the app
// maps it when the keyring is first asked (on the credential store's worker) instead of before its first frame. The
// table hands out the library calls the credential store makes, with their own types; the GIO calls come with it
// so that the store links nothing but GLib and GObject.

#include <libsecret/secret.h>

extern "C" {

struct HvSecretModule
{
    decltype(&secret_password_lookupv_binary_sync) passwordLookup;
    decltype(&secret_password_storev_binary_sync) passwordStore;
    decltype(&secret_service_get_sync) serviceGet;
    decltype(&secret_service_search_sync) serviceSearch;
    decltype(&secret_item_get_locked) itemLocked;
    decltype(&secret_item_get_secret) itemSecret;
    decltype(&secret_item_delete_sync) itemDelete;
    decltype(&secret_value_new) valueNew;
    decltype(&secret_value_get) valueGet;
    decltype(&secret_value_unref) valueUnref;
    decltype(&g_cancellable_new) cancellableNew;
    decltype(&g_cancellable_cancel) cancellableCancel;
    decltype(&g_io_error_quark) ioErrorQuark;
};

//! Bumped whenever HvSecretModule changes, so a stale module is refused rather than called wrongly.
constexpr int kHvSecretModuleVersion = 2;
}
