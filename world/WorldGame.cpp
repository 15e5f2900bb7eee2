#include "world/WorldGame.h"

WorldGame::WorldGame() {
    groups[0].AddMessageFilter(kxPreUpdateName.id);
    groups[1].AddMessageFilter(kxUpdateName.id);
    groups[2].AddMessageFilter(kxFinalUpdateName.id);
}
