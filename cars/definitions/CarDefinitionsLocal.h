#pragma once
// Shared inside cars/definitions/ only.

struct CarDefinition;

// Adds the default skin when there is none and the default camera mode when there is none.
void AddDefaultLooks(CarDefinition& definition);
