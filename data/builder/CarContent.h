#pragma once
// The demo cars and the boss chopper: the car files "Vehicles\Demo.KXC" and "Vehicles\DemoCop.KXC",
// each car's chassis and damaged chassis, paints, camera presets "1.CAM" to "3.CAM", engine layer and
// sounds ("Engine_1.WAV", "Engine_2.WAV", "Burnout.WAV", "Skid.WAV", "Gear.WAV", "Horn.wav") in its
// folder, the decal and menu textures, the map view's "HUD_MapMask.KXT" and "HUD_MapBorder.KXT", the
// shared lights model "Models\CarLights.KXM", the damage model "Models\Damage1.KXM", the sounds
// "Audio\Boost.WAV" and "Audio\Crash0a.WAV" to "Crash5a.WAV", the boss's "Models\ChopperBoss.KXM" and
// its sounds "Heli.WAV" and "Rocket_Start.WAV"; the gun car "Vehicles\DemoGun.KXC" (the demo coupe with
// a roof turret: a yawing base with a chain gun, a rocket launcher and a cannon on it) and the weapons'
// "Models\Bomb.KXM", "Bullet.KXM" (a light tracer), "Rocket.KXM", their paints "Textures\Tracer.KXT" and
// "RocketBody.KXT", "Bullethole.KXT", "ExplosionDecal.KXT" and sounds "Audio\Chaingun_Fire1.WAV",
// "Chaingun_Fire2.WAV", "Cannon.WAV", "Bomb_Fire.WAV", "Rocket_Fire.WAV" and "Rocket_Loop.WAV".

#include "render/MeshBuildResult.h"

#include <filesystem>

// The chassis of a demo car ("Demo" or "DemoCop"), damaged or whole: the body and cabin ("CAR" nodes),
// the four wheels, doors, hood, spoiler or roof-bar variations, the boost flame, the licence plate, the
// decal projector nodes, the light tags and light nodes; the police car adds its COP_RED and COP_BLUE
// tags and CopLight nodes. Drawn with "Cars\kxCarBody.KXS".
MeshBuildResult MakeDemoChassis(const WString& car, bool damaged);
// The boss chopper: body, tail, rotor and skids.
MeshBuildResult MakeChopperBossModel();

// Writes every file below WritePath, their folders made below `output` (the same folder); false when
// one could not be written.
bool WriteCarContent(const std::filesystem::path& output);
