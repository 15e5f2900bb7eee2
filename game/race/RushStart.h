#pragma once
// The two script commands that frame a Rush race. kxRushStart gives every car of its car creators a
// driver (remote, race, ghost or human), holds them while it counts 3, 2, 1 with sounds and a HUD text,
// releases them at zero and fires its targets. kxRushEndGame decides from its rewards whether the race
// was won and hands over to the end-of-race pages. Both are saved in mission dumps. Thread of their
// game.

#include "core/EngineString.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <functional>
#include <vector>

class GameCar;
class GameMLP;
class kxDriver;
class kxGameContext;
struct kxMenuText;

extern const RegistryName kxRushStartName;
extern const RegistryName kxRushEndGameName;
extern const RegistryName kxRushStartMessageName;
extern const RegistryName kxDeadSequenceName;

// Sets the countdown of a Rush start.
struct kxRushStartMessage {
    kxRushStartMessage();

    float countdown = 0.0f;
};

// The scene's next free id, then a firing of the end command with the value.
struct kxDeadSequence {
    kxDeadSequence();

    std::uint32_t nextId = 0;
    std::uint32_t value = 0;
};

// The end of a Rush race: the end-of-race pages take over the context's game (success: the race was
// won). The results pages fill it at start-up; empty: nothing follows the end.
std::function<void(kxGameContext* context, bool success)>& EndRushRace();

class kxRushStart : public EngineObject<kxRushStart, kxTrigger, kxRushStartName> {
public:
    static constexpr float START_COUNTDOWN = 3.0f;
    // The HUD texts: 60000 + the whole seconds left, and the release.
    static constexpr std::uint32_t COUNT_TEXT = 60000;
    static constexpr std::uint32_t GO_TEXT = 60003;
    static constexpr std::uint32_t DEFAULT_CAMERA_MODE = 4;

    kxRushStart();
    // Leaves the menu functions.
    ~kxRushStart() override;
    // The car creators; no countdown and no drivers.
    kxRushStart(const kxRushStart& other);
    kxRushStart& operator=(const kxRushStart&) = delete;

    // kxTriggerMessage: nothing while disabled; else forwarded to the clients, the countdown starts and
    // every car of the creators in Cars gets a locked driver.
    virtual void Start(std::uint32_t value);
    // kxUpdate: the countdown step with its marks, the release and the end of the HUD text.
    virtual void Countdown(float dt);
    // kxMenuText: the HUD text for the countdown; unchanged once it has fallen to -1 or below.
    virtual void MenuText(kxMenuText& text);
    // kxTriggerDestroy: leaves the menu functions, then the trigger's release.
    virtual void Destroy();
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    // Seconds left to the release; positive while counting.
    float countdown = -1.0f;
    // Scene ids of the drivers made by the starts, in creation order (a later start appends).
    std::vector<std::uint32_t> drivers;
    // The car creators whose cars race.
    std::vector<std::uint32_t> Cars;

private:
    GameMLP* Game() const;
    kxGameContext* Context() const;
    // The car's driver by the start's rules; null without a game.
    kxDriver* MakeDriver(GameMLP& game, MessageHandler& carObject, GameCar& car);
    void LeaveMenuFunctions();
    void Log(const char* line) const;
};

class kxRushEndGame : public EngineObject<kxRushEndGame, kxTrigger, kxRushEndGameName> {
public:
    kxRushEndGame();

    // kxTriggerMessage: nothing while disabled or while a replay plays; else EndRushRace with the
    // success rule (money, respect or an earned car). The targets are not fired.
    virtual void End(std::uint32_t value);
    // kxDeadSequence: the scene's next id, then End with the value.
    virtual void OnDeadSequence(const kxDeadSequence& sequence);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    bool Succeeded() const { return Money > 0 || Respect > 0 || !EarnCars.empty(); }

    std::int32_t Respect = 0;
    std::int32_t Money = 0;
    std::int32_t Contacts = 0;     // stored only
    std::vector<WString> LoseCars; // stored only
    std::vector<WString> EarnCars;

private:
    kxGameContext* Context() const;
};
