#pragma once
// The demo races on the demo world's race street: "Scripts\Demo\Race.kxScript" (two laps out to the
// turn near the wall and back, the player against two computer cars, the night atmosphere linked) and
// "Scripts\Demo\Sprint.kxScript" (one run east along the street, the player against one computer car),
// both Rush races that take CREATESPGAME's slots. The Rider drives every car; traffic drives the town's
// streets (16 cars in the race, 8 in the sprint); the race has the Runner by the start line and five
// Walkers by the road (three watching the first car, one praying, one lying dead). The lobby's track
// "Scripts\MP\Track1": "City1.kxScript" (the circuit once round, four Rush players), "Street1.kxScript"
// (the sprint), both back to "MP.kxMenu" after the finish, and "Image.KXT" (the world's map). The career's
// network races "Scripts\Demo\NetSprint.kxScript" and "NetRace.kxScript" (the circuit for four) and the
// online rooms' "Scripts\Halvorne\Sprint.kxScript" and "Race.kxScript" (the players in their own cars,
// back to "GameRoom.kxMenu"): like the lobby's, their start fires no end game, which would close the
// host's server. The countdown's sounds "Audio\0.WAV" to "3.WAV" and the Rush players' map icon
// "Textures\Map_Car.KXT".

#include "characters/pedestrians/PedDefinition.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "core/objects/HostSpace.h"

// Writes them below WritePath; false when one could not be written.
bool WriteRaceScripts();
// The online car page's races, each back to "VOX_Garage.kxMenu" after the finish, every player in the
// car of its slot: "Scripts\Halvorne_TRACK1.kxScript" (the sprint, eight cars), "TRACK2" (the circuit
// once round, eight cars), "TRACK3" (twice round at night), "TRACK4" (the sprint at night) and "TRACK5"
// (the sprint for the player and a ghost); the tracks' pictures "Menu\Images\MenuTrack0.KXT" to
// "MenuTrack4.KXT" and the paint swatch "Menu\Images\Swatch.KXT". Below WritePath; false when one could
// not be written.
bool WriteGarageRaceScripts();

class Scene;
class kxStartTrigger;

// A demo script's start on the demo world and the end game it fires first, which closes the menu onto
// the in-game menu; both added to the scene.
kxStartTrigger* AddDemoStart(Scene& scene);

// A demo script being built: its scene with the start AddDemoStart makes, the triggers added to it
// in order, and the file written from the start.
class DemoScript {
public:
    DemoScript() : start(AddDemoStart(scene)) {}

    // Adds the trigger to the scene; the trigger.
    template <class Trigger>
    Trigger* Add(Trigger* trigger) {
        scene.Add(trigger);
        return trigger;
    }
    // Writes the start and what it links to the path below WritePath; false (logged) when it could
    // not be written.
    bool Write(const WString& path);

    PlainHostSpace scene;
    kxStartTrigger* start;
};

// The demo scripts' figure placements: the rotation that turns the figures (which face +z) to look
// along the direction on the ground (the cars and gates take FacingAlong).
Quat FacingFigure(const Vec3& direction);
// Where a Walker is placed so that it stands on the ground: its model's origin is at its feet, and a
// pedestrian draws its model 10 x PedScale above its placement.
inline constexpr float WALKER_GROUND = -10.0f * PedScale;
