#pragma once
// Keeps Mesa's driver libraries loaded to the end of the process, so that what they allocate stays
// reachable after the devices have gone and the leak checker's report can name them.

#include <dlfcn.h>
#include <initializer_list>

inline bool KeepMesaLibrariesLoaded() {
    for (const char* library :
         {"libEGL_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
    return true;
}
