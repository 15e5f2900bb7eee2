#pragma once
// The demo flight over the town: "Scripts\Demo\Flyover.kxScript" for "Maps\Demo.KXW", with its title
// card "Textures\Title.KXT" and the arrow model "Models\Arrow.KXM" that the show model and the HUD arrow
// draw. It opens on the title card while the game holds at its start; a camera flight crosses the town with
// the arrow standing at a marker; after the shot a building trigger and a hide command hide the houses.

#include "render/MeshBuildResult.h"

// The arrow: a shaft and a four-sided head pointing along +z, 35 units long, drawn with
// "kxUnitModel.KXS"; one material, one part and one node.
MeshBuildResult MakeArrowModel();

// Writes the three files below WritePath; false (logged) when one could not be written.
bool WriteFlyoverScript();
