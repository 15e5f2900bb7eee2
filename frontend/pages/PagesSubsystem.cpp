#include "frontend/pages/PagesSubsystem.h"

void RegisterPagesSubsystem() {
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
}
