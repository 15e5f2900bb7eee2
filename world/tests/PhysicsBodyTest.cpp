#include "world/physics/Gjk.h"

#include <gtest/gtest.h>
