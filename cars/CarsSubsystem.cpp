#include "cars/CarsSubsystem.h"

#include "cars/commands/CreateCar.h"
#include "cars/definitions/CarDefinition.h"
#include "core/objects/CreatableClasses.h"
#include "game/GameCar.h"

namespace {

MessageHandler* CreateCarCommand() {
    return new kxCreateCar();
}

std::vector<WString> CarDefinitionNames() {
    LoadCarDefinitions();
    std::vector<WString> names;
    const DynArray<CarDefinition*>& definitions = CarDefinitions();
    for (std::uint32_t i = 0; i < definitions.count; ++i) {
        names.push_back(definitions.data[i]->Name);
    }
    return names;
}

} // namespace

void RegisterCarsSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterCreatableClass("kxCreateCar", CreateCarCommand);
    CarDefinitionLookup& lookup = CarDefinitionHooks();
    lookup.FindCarIndexById = FindCarIndexById;
    lookup.Names = CarDefinitionNames;
}
