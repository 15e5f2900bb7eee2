#pragma once
// The results, high-score and replay pages' menu functions, registered by LOADHIGHSCOREFUNCTIONS.

void LoadHighScoreFunctions();
