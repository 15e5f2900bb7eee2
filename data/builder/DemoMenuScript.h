#pragma once
// The backdrop game under the demo main menu: "Scripts\Demo\Menu.kxScript" for "Maps\Demo.KXW". Its start
// links the night atmosphere ("Scripts\Atmosphere\Night.kxScript") and starts a slow camera shot over
// the town; the X key frees the camera.

// Writes the script below WritePath; false (logged) when it could not be written.
bool WriteDemoMenuScript();
