#pragma once
// The demo profile photos "Photos\Dusk.PNG" and "Photos\Harbour.PNG", 256 x 192 pictures drawn here and
// written as PNG files below WritePath; false when one was not written.

bool WritePhotoContent();
