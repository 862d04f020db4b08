// The keyring module: the libsecret and GIO calls of the credential store behind the table of SecretModule_p.h, built
// as its own shared object and opened when the keyring is first asked.

#include "Platform/SecretModule_p.h"

namespace {

constexpr HvSecretModule kModule{
    secret_password_lookupv_binary_sync,
    secret_password_storev_binary_sync,
    secret_service_get_sync,
    secret_service_search_sync,
    secret_item_get_locked,
    secret_item_get_secret,
    secret_item_delete_sync,
    secret_value_new,
    secret_value_get,
    secret_value_unref,
    g_cancellable_new,
    g_cancellable_cancel,
    g_io_error_quark,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const HvSecretModule *hv_secret_module(int version)
{
    return version == kHvSecretModuleVersion ? &kModule : nullptr;
}
