#pragma once
// Fight moves: one XML file each, named in a character file; a move may name further files as its
// combos, so the moves of one character form a graph whose nodes are shared by file name. Each move
// belongs to its CharacterDefinition (its MovesByFile map) and lives as long as it does. Loaded on the
// thread that loads the definition.

#include "core/DynArray.h"
#include "core/EngineString.h"
#include "render/Skeleton.h"

#include <cstdint>
#include <vector>

struct CharacterDefinition;

// The codes of the fight keys: the four attack codes are plain numbers, one per fight key; the three
// movement codes are bits, meant for KeyModifier and shared with the character's per-frame state.
enum FightKeyCode : std::uint32_t {
    AK_NONE = 0,
    AK_HIPUNCH = 1,
    AK_LOPUNCH = 2,
    AK_HIKICK = 3,
    AK_LOKICK = 4,
    AK_WALK = 32,
    AK_RUN = 64,
    AK_JUMP = 128
};

struct FightMove {
    // The fight key code that starts the move; 0: none.
    std::uint32_t Key = 0;
    // The movement codes that must all be active for the move to start; 0: no condition.
    std::uint32_t KeyModifier = 0;
    // Tracks played when the move starts and when it ends; the move owns their animations.
    DynArray<AnimationTrack> BeginTracks;
    DynArray<AnimationTrack> EndTracks;
    // Moves that may follow this one (shared, owned by the definition).
    std::vector<FightMove*> Combos;
    float Damage = 0.0f;
    float Force = 0.0f;
    float RagdollTime = 0.0f;
    WString BeginSound;
    WString EndSound;
    // Kept from the file; nothing plays it.
    WString HitSound;
    // Indices into the definition's BoneNames of the bones that deal the damage.
    std::vector<std::int32_t> DamageBones;

    FightMove() = default;
    // Deletes the animations of its tracks.
    ~FightMove();
    FightMove(const FightMove&) = delete;
    FightMove& operator=(const FightMove&) = delete;
};

// The code of a key name (AK_HIPUNCH ... AK_JUMP, ignoring case); 0 for anything else or null.
std::uint32_t FightKeyFromName(const char* name);

// Appends the move of one fight-move file to `targets`. A file this definition has loaded already (the
// name compared ignoring case) is shared, not parsed again. A name that is absolute or climbs out of
// the data folders with ".." is refused and logged; a file that does not exist is skipped silently;
// malformed XML logs "%s contains errors" and the move keeps what was read before the error.
void LoadFightMove(CharacterDefinition& definition, const WString& fileName,
                   std::vector<FightMove*>& targets);

// What the expat handler of a fight-move file gets as its user data: every element of the file applies
// to the last move of `targets`.
struct FightMoveParse {
    CharacterDefinition* definition = nullptr;
    std::vector<FightMove*>* targets = nullptr;
};

// The start-element handler: applies the element's attributes, in order, to the move (names and values
// in UTF-8; attribute names compared ignoring case, unknown ones ignored).
void OnFightMoveElement(void* userData, const char* name, const char** attributes);
