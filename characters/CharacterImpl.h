#pragma once
// kxCharacterImpl: the character a player or an AI walks around the world. Keys and mouse (or an AI
// target) choose the direction and the animation, and the root motion of the walk, run and jump
// animations moves the figure; fight moves with combos strike other figures into their ragdolls;
// damage kills; turrets aim where the character looks; the camera asks it for its placement and
// presets. Made by the character spawn command, entered into its game's scene. Thread of its game.

#include "characters/Character.h"
#include "triggers/TriggerHooks.h"

#include <cstdint>
#include <vector>

class VideoResource;
class kxPlayer;
struct CharacterSpawnData;
struct FightMove;
struct kxAITarget;
struct kxCamMode;
struct kxCamModeOverride;
struct kxCamOrientation;
struct kxDamageMessage;
struct kxHitDamage;
struct kxHumanInput;
struct kxRespawnMessage;

extern const RegistryName kxCharacterImplName;

class kxCharacterImpl : public EngineObject<kxCharacterImpl, kxCharacter, kxCharacterImplName>,
                        public TriggerCharacter {
public:
    static constexpr float DEAD_KNOCK_TIME = 1e9f;

    // The game must have a physics space. The definition is looked up by the spawn's name (a random
    // kind when none matches); with no definition at all nothing is built (IsBuilt is false).
    kxCharacterImpl(GameMLP* game, const CharacterSpawnData& spawn);
    ~kxCharacterImpl() override;

    bool IsBuilt() const { return definition != nullptr; }
    // The player whose entity this is (the human-driver command sets it); null for none.
    void SetPlayer(kxPlayer* owningPlayer);
    // The player entity, looked up in the character's scene; null when there is none.
    kxPlayer* Player() const;
    // TriggerCharacter: the same, for a player object of any class (only a kxPlayer is taken).
    MessageHandler* OwningPlayer() const override;
    void SetOwningPlayer(MessageHandler* owningPlayer) override;

    // The first move of the candidates each fight code starts (at once from the top-level list, else
    // queued as the current move's combo). Nothing while the end animation runs.
    void ChooseFightMove(const std::vector<std::uint32_t>& codes);
    void StartFightMove(FightMove* move);
    void EndFightMove();

    void OnSceneDel() override;
    void OnUpdate(kxUpdatePayload& update);
    void OnRender(RenderPassContext& context);
    void OnContact(kxContact& contact);
    void OnHitDamage(kxHitDamage& hit);
    void OnDamage(kxDamageMessage& damage);
    void OnHumanInput(kxHumanInput& input);
    void OnCamOrientation(kxCamOrientation& orientation);
    void OnCamModeOverride(kxCamModeOverride& mode);
    void OnCamMode(kxCamMode& mode);
    void OnCamEdit(std::uint32_t index, kxCamMode*& outRecord);
    void OnCamSave();
    void OnAITarget(kxAITarget& target);
    void OnRespawn(kxRespawnMessage& respawn);

    FightMove* currentMove = nullptr;
    const std::vector<FightMove*>* moveCandidates = nullptr;
    FightMove* queuedMove = nullptr;
    std::vector<std::uint32_t> hitEntities;
    float moveTimer = 0.0f;
    float moveEndTimer = 0.0f;
    float jumpTimer = 0.0f;
    std::uint32_t moveState = 0;
    Vec3 rootVelocity;
    Vec3 restDrive;
    Vec3 moveDrive;
    float knockTimer = 0.0f;
    bool moving = false;
    bool running = false;
    bool jumpRequested = false;
    bool randomPhasePending = true;
    Vec3 lastInputDir;
    Quat facing{0.0f, 0.0f, 0.0f, 1.0f};
    // The ray entity in the game's scene (0: none made); it leaves the scene with the character.
    std::uint32_t targetRay = 0;
    std::unique_ptr<VideoResource> crosshair; // "Cross.KXT", loaded and never drawn
    std::uint32_t aiTarget = 0;
    // The owning player's scene id; 0 for none.
    std::uint32_t player = 0;

private:
    // No fight move plays: the candidates are the top-level moves.
    bool Idle() const;
    // The character is the entity its player controls now.
    bool IsPlayersEntity() const;
    void SetRunVolume(float volume);
    void ForEachTurret(NameId messageId, void* payload, std::uint32_t size);
    void PlayMoveSound(const WString& name) const;
};
