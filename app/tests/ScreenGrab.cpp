/*
 * Copies the contents of a display's root window into a Picture through Xlib, opening and closing
 * its own connection on each call. A display that won't open and a grab that yields no image both
 * give the same result, a 0 by 0 Picture without pixels.
 */
#include "app/tests/ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace screen_grab {

Picture GrabScreen(const std::string& name) {
    Picture picture;
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
        return picture;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* shot = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (shot != nullptr) {
        picture.width = shot->width;
        picture.height = shot->height;
        picture.pixels.resize(static_cast<std::size_t>(picture.width) *
                              static_cast<std::size_t>(picture.height));
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                // Rows lie end to end, so at width 800 the pixel x 5, y 2 lands at index 1605. The
                // mask drops what the server leaves above the low 24 bits before full alpha is
                // set: 0x00336699 becomes 0xFF336699.
                picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                               static_cast<std::size_t>(x)] =
                    0xFF000000u | static_cast<std::uint32_t>(XGetPixel(shot, x, y) & 0xFFFFFFu);
            }
        }
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return picture;
}

} // namespace screen_grab
