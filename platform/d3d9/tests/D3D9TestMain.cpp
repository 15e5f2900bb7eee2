// Test main of the Direct3D 9 stand-in: headless OpenGL through SDL's offscreen driver unless the
// environment chose a video driver.

#include "platform/d3d9/tests/MesaLibraries.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    KeepMesaLibrariesLoaded();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
