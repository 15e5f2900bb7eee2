#pragma once
// kxRushCreatePlayer: the Rush script command of one player. Fired, it takes its player slot (from the
// number in its name), prepares the car creators it links to with the slot's car and control settings,
// fires them and dresses the car they made with the slot's identity. Both steps travel as messages to
// the command itself and, on a server, to every client's copy, so that all machines build the same
// cars. Saved in mission dumps. Thread of its game.

#include "core/EngineString.h"
#include "core/game/PlayerSlot.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <functional>

class GameCar;
class GameMLP;
class VideoResource;
class kxGameContext;

extern const RegistryName kxRushCreatePlayerName;
extern const RegistryName kxRushCreatePlayer1Name;
extern const RegistryName kxRushCreatePlayer2Name;

// The set-up before the cars exist: the car choice and the control head for the creators.
#pragma pack(push, 1)
struct kxRushCreatePlayer1 {
    kxRushCreatePlayer1();

    std::uint32_t carId = 0;   // CarNameId of the slot's car
    std::uint32_t control[79]; // words 0 to 78 of the slot's control block
    std::uint8_t flag = 1;
    std::uint8_t ai = 0;
    std::uint8_t padding[2] = {0, 0};
};
#pragma pack(pop)
static_assert(sizeof(kxRushCreatePlayer1) == 324);

// The set-up after the cars exist: the slot's identity for the car made.
#pragma pack(push, 1)
struct kxRushCreatePlayer2 {
    kxRushCreatePlayer2();

    NameField name;             // UTF-16, ending with a zero unit
    std::uint32_t remoteId = 0; // the owner id the car gets
    std::uint32_t number = 0;   // the slot's number
    std::uint8_t ai = 0;
    std::uint8_t padding[3] = {0, 0, 0};
    float skill = 0.0f;
    ControlBlock control;
    std::uint32_t recording = 0; // 1: the slot has a recording, which the receiver takes from its own slot
};
#pragma pack(pop)
static_assert(sizeof(kxRushCreatePlayer2) == 576);

// The car's network owner (the connection id of the client whose player drives it), which the game flow
// cannot reach through GameCar. The cars fill both at start-up; empty: owners read as 0 and are not set.
struct RushCarOwnerHooks {
    std::function<std::uint32_t(GameCar& car)> GetOwnerId;
    std::function<void(GameCar& car, std::uint32_t ownerId)> SetOwnerId;
};
RushCarOwnerHooks& RushCarOwners();

class kxRushCreatePlayer : public EngineObject<kxRushCreatePlayer, kxTrigger, kxRushCreatePlayerName> {
public:
    // The first revisions whose record holds AllowCarselect, and AIName.
    static constexpr std::uint32_t CARSELECT_REVISION = 24;
    static constexpr std::uint32_t AINAME_REVISION = 32;

    // With a video device, takes "Map_Car.KXT".
    kxRushCreatePlayer();
    ~kxRushCreatePlayer() override;
    // The saved fields; no map icon, car or target.
    kxRushCreatePlayer(const kxRushCreatePlayer& other);
    kxRushCreatePlayer& operator=(const kxRushCreatePlayer&) = delete;

    // kxTriggerMessage: nothing while disabled or without a slot for the name's number; else the first
    // set-up, the creators fired, the second set-up.
    virtual void Fire(std::uint32_t value);
    // The creators linked get the slot's car (when its definition exists) and control words.
    virtual void OnCreatePlayer1(const kxRushCreatePlayer1& setup);
    // The slot takes the control block; the newest car of the creators is dressed and remembered.
    virtual void OnCreatePlayer2(const kxRushCreatePlayer2& setup);
    // Appends targetId.
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& asked);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // The slot index that the name's number gives (the decimal number from the eighth character, minus
    // 1); -1 when the name is shorter or holds no number there.
    std::int32_t SlotIndex() const;

    WString Name = u"Player 1";
    std::uint8_t AllowAI = 1;        // stored only
    std::uint8_t AllowCarselect = 1; // the slot's own car choice goes to the creators
    std::int32_t AIName = 0;         // stored only
    // Scene id of the car the last second set-up dressed; 0 before.
    std::uint32_t car = 0;
    // What kxGetTriggerTarget appends; nothing sets it.
    std::uint32_t targetId = 0;
    // "Map_Car.KXT" with a video device; owned.
    VideoResource* mapIcon = nullptr;

private:
    GameMLP* Game() const;
    kxGameContext* Context() const;
    // Slot `index` of the context, or null.
    PlayerSlot* Slot(std::int32_t index) const;
    // Hands the payload to itself, then (on a server) to every client's copy.
    void SendSetup(NameId messageId, void* payload, std::uint32_t size);
};
