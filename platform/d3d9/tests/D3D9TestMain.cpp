// Test main of the Direct3D 9 stand-in: headless OpenGL through SDL's offscreen driver unless the
// environment chose a video driver.

#include <cstdlib>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Mesa's driver libraries stay loaded to the end, so that the leak checker can name them in its
    // report and the suppressions of tests/lsan.supp (Mesa's own allocations) apply.
    for (const char* library : {"libEGL_mesa.so.0", "swrast_dri.so", "libglapi.so.0"}) {
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
    std::string path = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
