/*
 * Registers the light-utility names and gives both receiver classes handler tables whose entries
 * do nothing. Each constructor fills its class's table through FillOnce, so the entries belong to
 * the class and not to one object.
 */
#include "lighting/lights/LightUtility.h"

#include <atomic>

const RegistryName kxLightTestName("kxLightTest");
const RegistryName kxLightRenderName("kxLightRender");
const RegistryName kxLightUtilityPartialName("kxLightUtilityPartial");
const RegistryName kxLightUtilityName("kxLightUtility");

namespace {

template <typename T>
void Ignore(T&, void*, std::uint32_t, std::uint32_t) {}

} // namespace

void RegisterLightUtilityNames() {
    // Flags and names are paired by index, so both arrays and the loop bound must grow together
    // when a name is added.
    static std::atomic<bool> flags[4];
    const RegistryName* names[4] = {&kxLightTestName, &kxLightRenderName, &kxLightUtilityPartialName,
                                    &kxLightUtilityName};
    for (int i = 0; i < 4; ++i) {
        RegisterNameOnce(flags[i], *names[i]);
    }
}

kxLightUtilityPartial::kxLightUtilityPartial() {
    HandlerTable<kxLightUtilityPartial>::Get().FillOnce(
        [](auto& table) { table.Add(kxLightTestName.id, &Ignore<kxLightUtilityPartial>); });
}

kxLightUtility::kxLightUtility() {
    HandlerTable<kxLightUtility>::Get().FillOnce([](auto& table) {
        table.Add(kxLightTestName.id, &Ignore<kxLightUtility>);
        table.Add(kxLightRenderName.id, &Ignore<kxLightUtility>);
    });
}
