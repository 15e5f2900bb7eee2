#include "cars/CarsSubsystem.h"

void RegisterCarsSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
}
