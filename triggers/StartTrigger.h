#pragma once
// The root of every mission script: the mission's settings, which it publishes each time it fires, and
// the start of the mission graph.

#include "core/triggers/Trigger.h"

#include <cstdint>
#include <vector>

extern const RegistryName kxStartTriggerName;

struct MissionTeam {
    std::uint32_t TeamIndex = 0; // 0 red, 1 blue, 2 green, 3 gold
    std::int32_t TeamName = 0;
    std::vector<WString> Members;
};

struct ForcedCar {
    WString Car;
    std::int32_t Color = 0;
};

// The settings of the start trigger fired last on the calling thread: a game's load fires its script's
// start trigger and reads them back on its own thread, so loads on other threads never change them.
struct MissionSettings {
    WString MissionMapPath;
    WString MissionLoadScreen;
    WString MissionTextureDir;
    std::int32_t MissionNameKey = 0;
    std::int32_t MissionMoney = 0;
};
MissionSettings PublishedMissionSettings();
void PublishMissionSettings(const MissionSettings& settings);

class kxStartTrigger : public EngineObject<kxStartTrigger, kxTrigger, kxStartTriggerName> {
public:
    kxStartTrigger();

    // Publishes the settings, then with an owner logs "Script started", fires the targets with the value
    // and takes the start hold; last the mission-start steps. Neither `enabled` nor forwarding.
    virtual void OnTrigger(std::uint32_t& value);
    void Save(SerialWriter& writer) override;
    // Reads the fields its content version holds; the base record only when the read follows links.
    void Load(SerialReader& reader) override;

    WString MapPath = u"Maps\\World.KXW";
    WString LoadScreen = u"Menu\\Loading.kxMenu";
    WString TextureDir = u"Textures";
    std::uint8_t PauseOnStart = 0;
    std::uint8_t AllowStart = 0;
    std::int32_t NameKey = 0;
    std::int32_t DescriptionKey = 0;
    WString InternalName;
    WString ImageName;
    std::uint8_t Multiplay = 0;
    std::vector<MissionTeam> Teams;
    std::int32_t Respect = 0;
    std::int32_t Money = 0;
    std::int32_t Contacts = 0;
    ForcedCar ForcedCars[4];
    std::uint32_t AIMode = 2;
    std::uint8_t PlayOnce = 1;
};

// The read flag of a dump read that follows links (every read but the settings pre-read).
inline constexpr std::uint8_t READ_FOLLOWS_LINKS = 1;
