/*
 * Defines the process-wide pointer to the current visible set, initially null.
 */
#include "world/VisibleSet.h"

kxVisibleSet* CurrentVisibleSet = nullptr;
