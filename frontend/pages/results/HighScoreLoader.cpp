#include "frontend/pages/results/HighScoreFunctions.h"

void LoadHighScoreFunctions() {}
