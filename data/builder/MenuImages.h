#pragma once
// The demo menu's images below the write folder's "Menu\Images\"; false when one was not written.
bool WriteMenuImages();
