#pragma once
// The application's start-up settings: set by the command line and by the application commands of the
// start script, read while the devices are created. Main thread only.

#include "core/EngineString.h"

#include <cstdint>

struct ApplicationSettings {
    WString startScriptName = u"Autoexec.cfg";
    WString applicationTitle = u"kxEngine Application";
    bool initEngine = true;
    bool windowed = false;
    std::int32_t windowWidth = 0;
    std::int32_t windowHeight = 0;
    std::int32_t startupLogLevel = 0;
    // Highest shader versions the renderer may use, major * 10 + minor.
    std::int32_t pixelShaderCap = 40;
    std::int32_t vertexShaderCap = 40;
    bool debugMode = false;
    bool editorMode = false;
};

extern ApplicationSettings Application;
