/*
 * Holds the one hook set, built empty on first use.
 */
#include "triggers/TriggerHooks.h"

TriggerHooks& TriggerCreationHooks() {
    static TriggerHooks hooks;
    return hooks;
}
