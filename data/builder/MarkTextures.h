#pragma once
// The demo textures of the marks, trails and rain: "Bullethole.KXT", "ExplosionDecal.KXT",
// "Lightmap.KXT", "Skid.KXT", "Trail.KXT", "Rain.KXT" and "RainSplat.KXT".

// False when a file could not be written.
bool WriteMarkTextures();
