#pragma once
// kxSpawnBoss: the script command that places a boss when fired. The only kind is the boss chopper
// ("Chopper", any case), which takes the command's subjects as its list and joins the command's scene
// under a new id; each firing spawns one more. Thread of the game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

struct kxTriggerRender;

extern const RegistryName kxSpawnBossName;
extern const RegistryName kxSpawnBossMessageName;

// Spawns the boss under the scene id of its second word; nothing in the game sends it.
struct kxSpawnBossMessage {
    kxSpawnBossMessage();

    std::uint32_t unused = 0;
    std::uint32_t sceneId = 0;
};

class kxSpawnBoss : public EngineObject<kxSpawnBoss, kxTrigger, kxSpawnBossName> {
public:
    // A file older than this holds one subject reference.
    static constexpr std::uint32_t SUBJECT_LIST_VERSION = 29;

    kxSpawnBoss();
    // Every saved field; no spawned boss.
    kxSpawnBoss(const kxSpawnBoss& other);

    // While enabled: a new id is taken, the boss spawned under it, then the targets fire.
    virtual void OnTrigger(std::uint32_t& value);
    // The boss under the payload's id, without firing; a payload shorter than two words is ignored,
    // and so (logged) is an id of 0 or one the scene holds.
    virtual void OnSpawnMessage(void* payload, std::uint32_t size);
    // Appends BossId, also when it is 0.
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& ask);
    // The editor's marker: a white line ten units up from Position.
    virtual void OnRender(kxTriggerRender& render);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // The boss spawned last; not saved.
    std::uint32_t BossId = 0;
    WString BossType = u"Chopper";
    Vec3 Position;
    Quat Rotation{0.0f, 0.0f, 0.0f, 1.0f};
    // Kept in the file; not used.
    std::uint32_t ExtraLink = 0;
    std::vector<std::uint32_t> Subjects;

private:
    // While enabled: a chopper of the type under the id; other types spawn nothing.
    void Spawn(std::uint32_t sceneId);
};
