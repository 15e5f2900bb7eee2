#pragma once
// The demo figure: a humanoid of fifteen boxes, each on a bone of its own, 9.55 units tall, facing +z
// (its right hand on +x) or turned to face -z, its model's origin at a height above its soles that each
// user chooses. Its folder
// holds the skinned mesh "Body.KXM" (36-byte figure vertices: position, bone index, normal, texture
// coordinate; the material "Characters\kxSkinned.KXS"), the skeleton "Body.KXSK" and keyframed animations
// ".KXA" by name. The character content writes the characters' folders with WriteFigureFolder;
// WriteWalkerFolder writes the pedestrian kind. Files go below WritePath.

#include "core/EngineString.h"

#include <vector>

class Animation;
struct Bone;

// Heights of the model's origin above the soles: the characters stand on it; the driver figure sits on
// it, at the hip; a pedestrian kind draws its model 10 x PedScale above the place it stands on, so its
// soles lie 10 units below the origin.
constexpr float FIGURE_ORIGIN_SOLES = 0.0f;
constexpr float FIGURE_ORIGIN_HIP = 4.8f;
constexpr float FIGURE_ORIGIN_PEDESTRIAN = 10.0f;

// How the model holds the figure: its origin's height and the way it faces.
struct FigureFrame {
    float origin = FIGURE_ORIGIN_SOLES;
    // Set: faces -z, its right hand on -x, as the cars do that the driver figure sits in.
    bool turned = false;
};

// The bones of the figure: one top-level bone "Figure" whose only child, the root bone "Pelvis",
// carries "Spine" (with "Head" and both arms) and both legs. Indices run depth first from 0.
std::vector<Bone> FigureBones(const FigureFrame& figure = {});
// The names of the fifteen body bones (all but "Figure"), depth first from the root bone.
std::vector<WString> FigureBoneNames();

enum FigureMotion {
    FIGURE_ROOT_MOTION, // Walk and Run carry the root bone forward (+z), for figures that move by it
    FIGURE_IN_PLACE,    // the root bone stays put, for figures that move at a speed of their own
};

// The keyframed animation of that name, one channel per body bone, for the model of that frame; an
// unknown name gives the standing pose held still. Looping animations end on their first key.
Animation MakeFigureAnimation(const WString& name, FigureMotion motion = FIGURE_ROOT_MOTION,
                              const FigureFrame& figure = {});

// The animations of the characters: Stand0, Stand1, Walk, Run, Jump1, Jump2, Jump3.
std::vector<WString> CharacterAnimationNames();
// Those of the driver figure: the characters' set and SlowSteer, Steer, JumpSteer.
std::vector<WString> RiderAnimationNames();
// The seventeen named animations of a pedestrian kind and its attack AttackH1.
std::vector<WString> PedestrianAnimationNames();

// Writes "<folder>\Body.KXM", "<folder>\Body.KXSK" and "<folder>\<name>.KXA" for each name. False
// when a file cannot be written.
bool WriteFigureFolder(const WString& folder, const std::vector<WString>& animations,
                       FigureMotion motion = FIGURE_ROOT_MOTION, const FigureFrame& figure = {});

enum FigureSound {
    FIGURE_SOUND_STEPS,  // quick footfalls, for looping under a run
    FIGURE_SOUND_JUMP,   // a short rising whoosh
    FIGURE_SOUND_FALL,   // a falling whoosh and a thud
    FIGURE_SOUND_SCREAM, // a wavering high cry
    FIGURE_SOUND_DIE,    // a falling groan
    FIGURE_SOUND_PRAY,   // a low hummed chord
};

// A synthesised 16-bit mono WAV file of the kind; false when it cannot be written.
bool WriteFigureSound(const WString& path, FigureSound sound);

// The pedestrian kind "Pedestrians\Walker": the figure at the pedestrians' origin with the pedestrian
// animations in place, Scream1.WAV, Die1.WAV and Pray1.WAV.
bool WriteWalkerFolder();
