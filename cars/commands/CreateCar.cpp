#include "cars/commands/CreateCar.h"
