#pragma once
// kxScriptParameter: the script command that hands a named value to parameter objects. Fired, it looks
// up the objects of ParameterRegistry whose name matches its own and gives each its target list. The
// parameter objects are the kxScriptParameterImplBase family: engine objects with registered names and
// no creator, so a game's registry stays empty. Thread of the command's game; the registry is locked.

#include "core/EngineString.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxScriptParameterName;
extern const RegistryName kxScriptParameterImplBaseName;
extern const RegistryName kxScriptCountParameterName;
extern const RegistryName kxScriptEntityParameterName;
extern const RegistryName kxScriptMPCarParameterName;
extern const RegistryName kxScriptTimerParameterName;
extern const RegistryName kxRushCreatePlayerParameterName;

// The scene ids of the parameter objects a kxScriptParameter looks through: one list for the program,
// only ever shortened (firings drop stale entries, a destroyed command its own id). Server games run
// on worker threads, so every access holds the lock.
class ParameterRegistry {
public:
    // The list, held under the lock while the access lives (re-entrant on one thread).
    class Access {
    public:
        Access();
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

        std::vector<std::uint32_t>& ids;
    };
};

// Enters the class names of the parameter family, which nothing constructs.
void RegisterScriptParameterNames();

class kxScriptParameter : public EngineObject<kxScriptParameter, kxTrigger, kxScriptParameterName> {
public:
    kxScriptParameter();
    // Takes its own id out of ParameterRegistry when it is there.
    ~kxScriptParameter() override;

    // While enabled: the network forward, then Apply with the targets on every registry object of the
    // same name (ignoring case); entries that are 0 or left the scene are dropped in the same pass.
    // The command's own targets are not fired.
    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    void Load(SerialReader& reader) override;

    WString Name;
};

// The base of the parameter objects: the name a kxScriptParameter finds it under and the work it does
// on the targets handed over. Its kxTriggerMessage handler does nothing.
class kxScriptParameterImplBase
    : public EngineObject<kxScriptParameterImplBase, MessageHandler, kxScriptParameterImplBaseName> {
public:
    kxScriptParameterImplBase();

    virtual void Apply(const std::vector<std::uint32_t>& targetIds) = 0;
    virtual void OnTrigger(std::uint32_t& value) { (void)value; }

    WString Name;
};

// The piece every parameter class adds before its own fields: a trigger header and an enabled byte,
// through which it fires targets with its own scene id (force off).
class kxScriptParameterTrigger {
public:
    virtual ~kxScriptParameterTrigger() = default;

    TriggerHeader header;
    std::uint8_t enabled = 1;
};

// Gives its count to every target that is a count trigger (the current count); then fires them.
class kxScriptCountParameter
    : public EngineObject<kxScriptCountParameter, kxScriptParameterImplBase, kxScriptCountParameterName>,
      public kxScriptParameterTrigger {
public:
    kxScriptCountParameter();

    void Apply(const std::vector<std::uint32_t>& targetIds) override;

    std::int32_t Count = 0;
};

// Fires the targets; answers kxGetTriggerTarget with its stored ids.
class kxScriptEntityParameter
    : public EngineObject<kxScriptEntityParameter, kxScriptParameterImplBase, kxScriptEntityParameterName>,
      public kxScriptParameterTrigger {
public:
    kxScriptEntityParameter();

    void Apply(const std::vector<std::uint32_t>& targetIds) override;
    virtual void OnGetTriggerTarget(kxGetTriggerTarget& ask);

    std::vector<std::uint32_t> Entities;
};

// One player of a multiplayer game as kxMPCreateCar reads it.
struct MPCarPlayerRecord {
    std::uint32_t connectionId = 0;
    WString playerName;
    WString carName;
};

// The player list of a multiplayer game and its side's name; fires the targets.
class kxScriptMPCarParameter
    : public EngineObject<kxScriptMPCarParameter, kxScriptParameterImplBase, kxScriptMPCarParameterName>,
      public kxScriptParameterTrigger {
public:
    kxScriptMPCarParameter();

    void Apply(const std::vector<std::uint32_t>& targetIds) override;

    WString NameText;
    std::vector<MPCarPlayerRecord> Players;
};

// Sets the time of every target whose class is kxTimeTrigger; then fires the targets.
class kxScriptTimerParameter
    : public EngineObject<kxScriptTimerParameter, kxScriptParameterImplBase, kxScriptTimerParameterName>,
      public kxScriptParameterTrigger {
public:
    kxScriptTimerParameter();

    void Apply(const std::vector<std::uint32_t>& targetIds) override;

    float Time = 0.0f;
};

// How a car spawn command (built above the triggers) takes a Rush player parameter: its three flag
// bytes and its car name. The cars fill it at start-up; unset, such targets are left be.
using RushCreatorSetter = void (*)(MessageHandler& createCar, const std::uint8_t flags[3],
                                   const WString& carName);
RushCreatorSetter& RushCreatorHook();

// For every target whose class is kxCreateCar: its flags become (Flags[0], Flags[1], 1) and its car name
// the second text; then fires the targets.
class kxRushCreatePlayerParameter
    : public EngineObject<kxRushCreatePlayerParameter, kxScriptParameterImplBase,
                          kxRushCreatePlayerParameterName>,
      public kxScriptParameterTrigger {
public:
    kxRushCreatePlayerParameter();

    void Apply(const std::vector<std::uint32_t>& targetIds) override;

    WString Text1;
    WString Text2;
    std::uint8_t Flags[3] = {1, 0, 1};
    std::uint32_t Word = 0;
};
