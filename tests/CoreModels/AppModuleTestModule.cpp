// A stand-in module for AppModuleTest: one entry that hands out its table for version 1 only.

struct HvTestModule
{
    int (*answer)();
};

namespace {

int answer()
{
    return 42;
}

constexpr HvTestModule kModule{answer};

} // namespace

extern "C" __attribute__((visibility("default"))) const HvTestModule *hv_test_module(int version)
{
    return version == 1 ? &kModule : nullptr;
}
