#pragma once
// CharacterDefinition: what the game knows about one kind of walking figure before any figure is spawned:
// its name and folder, the bones of its skeleton, one ragdoll joint setting per link between two bones,
// its fight moves, ten camera presets, seven standard animations and two sound names. Read from
// "Characters\<Name>.KXC" and the character's folder below "Characters". The definitions of the list are
// filled once (under a lock, since server games run on worker threads) and never freed; a definition
// made outside the list (the driver figure's) belongs to its maker.

#include "characters/FightMove.h"
#include "core/EngineString.h"
#include "core/Math.h"
#include "game/drivers/EntityCamera.h"

#include <cstdint>
#include <map>
#include <vector>

class Animation;
class Skeleton;

// The settings of the physics joint between a bone and one of its children. The twelve values from
// Mass on are stored in this order in the character file; angles are in degrees.
struct RagdollJoint {
    WString ParentBone;
    WString ChildBone;
    // Depth of the parent bone in the bone tree (root 0); not stored in the file.
    std::uint32_t Depth = 0;
    float Mass = 10.0f;
    // Read and written with the file, used nowhere else.
    std::uint32_t UnusedValue = 2;
    std::uint32_t LimitAngle1 = 0; // non-zero: the first axis has angle stops
    float MinAngle1 = 0.0f;
    float MaxAngle1 = 0.0f;
    float StopCFM1 = 0.0f;
    float StopERP1 = 0.0f;
    std::uint32_t LimitAngle2 = 0; // non-zero: the second axis has angle stops
    float MinAngle2 = 0.0f;
    float MaxAngle2 = 0.0f;
    float StopCFM2 = 0.0f;
    float StopERP2 = 0.0f;
};

struct CharacterDefinition {
    static constexpr int CAMERA_PRESETS = 10;
    // The presets read from "1.CAM" .. "4.CAM"; the others keep the record's defaults.
    static constexpr int CAMERA_PRESET_FILES = 4;

    CharacterDefinition() = default;
    // Deletes the skeleton, the animations and every fight move of MovesByFile.
    ~CharacterDefinition();
    CharacterDefinition(const CharacterDefinition&) = delete;
    CharacterDefinition& operator=(const CharacterDefinition&) = delete;

    // Writes camera record i - 1 to "Characters\<Name>\<i>.CAM" for i = 1 to 4 (SaveCameraPreset, which
    // centres the records of modes below 4 in place). False when a preset could not be written.
    bool SaveCameraPresets();
    // The spawn's hook with its transform; does nothing.
    void Create(const Matrix44& transform, std::uint32_t value);

    // The name id of Name (CharacterNameId).
    std::uint32_t Id = 0;
    // The file name less its extension.
    WString Name;
    // "Characters\<Name>".
    WString Folder;
    // One per parent-to-child bone link in the order of the bone walk, then the records of the file
    // that match no link.
    std::vector<RagdollJoint> Joints;
    // The bone names in the order of the bone walk; an index here is a bone index of DamageBones.
    std::vector<WString> BoneNames;
    // The fight-move file names as stored in the character file.
    std::vector<WString> ActionFiles;
    // The top-level moves: one per entry of ActionFiles whose file exists.
    std::vector<FightMove*> Moves;
    // Every move loaded for this definition by the file it came from; owns them.
    std::map<WString, FightMove*, NoCaseLess> MovesByFile;
    class Skeleton* Skeleton = nullptr; // from Body.KXSK, without a mesh
    kxCamMode CamModes[CAMERA_PRESETS];
    Animation* Stand0 = nullptr;
    Animation* Stand1 = nullptr;
    Animation* Walk = nullptr;
    Animation* Run = nullptr;
    Animation* Jump1 = nullptr;
    Animation* Jump2 = nullptr;
    Animation* Jump3 = nullptr;
    // Sound names only: "<Folder>\Run.wav" and "<Folder>\Jump.wav".
    WString RunSound;
    WString JumpSound;
};

// The name id of a definition: HashBytes with seed 0 over the name's UTF-16 units (low byte first); 0
// for an empty name.
std::uint32_t CharacterNameId(const WString& name);

// Fills a freshly constructed definition from "Characters\<fileName>" and the character's folder. A file
// shorter than 10 bytes or without the "KX2" tag ends the loading silently after the bone walk; counts
// that cannot fit in the bytes left, and records cut short, end it after what was read whole.
void LoadCharacterDefinition(CharacterDefinition& definition, const WString& fileName);

// Writes "Characters\<Name>.KXC" (version 2) over the old file through a temporary file. False, logged,
// when it cannot be written; the old file then stays as it was.
bool WriteCharacterDefinition(const CharacterDefinition& definition);

// The definitions of "Characters\*.KXC", in listing order. Filled by LoadCharacterList; never emptied.
std::vector<CharacterDefinition*>& CharacterDefinitions();

// Fills the list once: nothing when it holds any entry. Any thread; the fill runs under a lock.
void LoadCharacterList();
// The first definition with the id after LoadCharacterList. None found: with `random` and a non-empty
// list the one at win32::rand() modulo the count, else null.
CharacterDefinition* FindCharacterById(std::uint32_t id, bool random);
// FindCharacterById with the name's id (an empty name has id 0).
CharacterDefinition* FindCharacterByName(const WString& name, bool random);
