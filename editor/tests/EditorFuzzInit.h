#pragma once
// The set-up the editor's fuzz targets share: an offscreen Qt application made as the program makes it,
// and the palette's tools.

#include "editor/Palette.h"
#include "platform/mfc/App.h"

#include <cstdio>
#include <cstdlib>

inline void InitEditorFuzz(const char* programName) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static char name[64] = {};
    std::snprintf(name, sizeof name, "%s", programName);
    static char* argv[] = {name, nullptr};
    mfc::SaveProgramArguments(1, argv);
    mfc::AfxWinInit(1, argv);
    BuildPalette();
}
