/*
 * Turns a mission's saved root record into a running mission: Load fills the fields, and firing
 * copies some of them into a per-thread settings object and starts the script's graph. Load takes
 * the fields in the order Save puts them but gates them by content revision, so the two must
 * change together. Publishing replaces the whole settings object, and readers get a copy that
 * later firings do not alter.
 */
#include "triggers/StartTrigger.h"

#include "core/Subsystems.h"
#include "core/files/WriteStream.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/TriggerGame.h"

const RegistryName kxStartTriggerName("kxStartTrigger");

namespace {

const NameId SCREEN_IMAGE_ID = HashName("kxScreenImage");

// One per thread: a game's load publishes and reads its own settings, whatever other threads load.
MissionSettings& Settings() {
    static thread_local MissionSettings settings;
    return settings;
}

// The sign survives as a bit pattern: -1 goes out as 0xFFFFFFFF, and ReadInt turns it back into
// -1.
void WriteInt(SerialWriter& writer, std::int32_t value) {
    writer.PutSwapped(static_cast<std::uint32_t>(value));
}

std::int32_t ReadInt(SerialReader& reader) {
    return static_cast<std::int32_t>(reader.ReadU32());
}

} // namespace

MissionSettings PublishedMissionSettings() {
    return Settings();
}

void PublishMissionSettings(const MissionSettings& settings) {
    Settings() = settings;
}

kxStartTrigger::kxStartTrigger() {
    HandlerTable<kxStartTrigger>::Get().FillOnce([](HandlerTable<kxStartTrigger>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxStartTrigger, std::uint32_t, &kxStartTrigger::OnTrigger>);
    });
}

void kxStartTrigger::OnTrigger(std::uint32_t& value) {
    TriggerGame* game = TriggerGameOf(header);
    if (game != nullptr) {
        game->WriteGameLog(u"Script started");
    }
    MissionSettings settings;
    settings.MissionMapPath = MapPath;
    settings.MissionLoadScreen = LoadScreen;
    settings.MissionNameKey = NameKey;
    settings.MissionTextureDir = TextureDir;
    settings.MissionMoney = Money;
    // Published before the targets fire, so whatever they run on this thread already finds these
    // settings.
    PublishMissionSettings(settings);
    // Needs an owner but not a TriggerGame: when the cast gives null, the log line and the hold
    // are skipped and the targets still fire.
    if (header.owner != nullptr) {
        FireTargetsWith(value, 0);
    }
    // Only the exact value 1 takes the hold. Targets that resolve to a screen image are added to
    // it by id; the others are passed over.
    if (PauseOnStart == 1 && game != nullptr) {
        game->SetStartHold(true);
        for (std::uint32_t link : targets) {
            MessageHandler* object = owner != nullptr ? owner->Find(link) : nullptr;
            if (object != nullptr && object->GetClassID() == SCREEN_IMAGE_ID) {
                game->AddHoldImage(link);
            }
        }
    }
    RunMissionStartSteps();
}

void kxStartTrigger::Save(SerialWriter& writer) {
    WriteByte(writer, PauseOnStart);
    WriteByte(writer, AllowStart);
    WriteInt(writer, NameKey);
    WriteInt(writer, DescriptionKey);
    writer.WriteString(InternalName);
    writer.WriteString(ImageName);
    writer.WriteString(MapPath);
    writer.WriteString(LoadScreen);
    writer.WriteString(TextureDir);
    WriteByte(writer, Multiplay);
    writer.PutSwapped(static_cast<std::uint32_t>(Teams.size()));
    for (const MissionTeam& team : Teams) {
        writer.PutSwapped(team.TeamIndex);
        WriteInt(writer, team.TeamName);
        writer.PutSwapped(static_cast<std::uint32_t>(team.Members.size()));
        for (const WString& member : team.Members) {
            writer.WriteString(member);
        }
    }
    WriteInt(writer, Respect);
    WriteInt(writer, Money);
    WriteInt(writer, Contacts);
    // Written as stored, whatever the writer's byte order.
    if (writer.stream != nullptr) {
        writer.stream->WriteU32(AIMode);
    }
    WriteByte(writer, PlayOnce);
    // No count goes before the cars: the four entries are part of the format, so resizing the
    // array needs a new revision in Load.
    for (const ForcedCar& car : ForcedCars) {
        writer.WriteString(car.Car);
        WriteInt(writer, car.Color);
    }
    kxTrigger::Save(writer);
}

// A field whose revision test fails keeps the value it had. Revision 20, for example, reads
// PauseOnStart to ImageName, skips the three paths, reads Multiplay and the teams, then goes on to
// the base record.
void kxStartTrigger::Load(SerialReader& reader) {
    const std::uint32_t version = reader.dataRevision;
    if (version >= 20) {
        PauseOnStart = ReadByte(reader);
    }
    if (version >= 13) {
        AllowStart = ReadByte(reader);
        NameKey = ReadInt(reader);
        DescriptionKey = ReadInt(reader);
        reader.ReadString(InternalName);
        reader.ReadString(ImageName);
    }
    if (version >= 36) {
        reader.ReadString(MapPath);
    }
    if (version >= 40) {
        reader.ReadString(LoadScreen);
    }
    if (version >= 64) {
        reader.ReadString(TextureDir);
    }
    if (version >= 18) {
        Multiplay = ReadByte(reader);
        // A team takes at least its index, name and member count.
        Teams.assign(reader.ReadCount(12), MissionTeam());
        for (MissionTeam& team : Teams) {
            team.TeamIndex = reader.ReadU32();
            team.TeamName = ReadInt(reader);
            team.Members.assign(reader.ReadCount(4), WString());
            for (WString& member : team.Members) {
                reader.ReadString(member);
            }
        }
    }
    // Revision 35 holds none of this block although 34 holds all of it; plain >= tests would take
    // the bytes that follow for these fields.
    if (version != 35) {
        if (version >= 25) {
            Respect = ReadInt(reader);
            Money = ReadInt(reader);
            Contacts = ReadInt(reader);
        }
        if (version >= 27) {
            AIMode = reader.ReadU32();
        }
        if (version >= 31) {
            PlayOnce = ReadByte(reader);
        }
        if (version >= 33) {
            for (ForcedCar& car : ForcedCars) {
                reader.ReadString(car.Car);
                car.Color = ReadInt(reader);
            }
        }
    }
    if ((reader.readFlags & READ_FOLLOWS_LINKS) != 0) {
        kxTrigger::Load(reader);
    } else {
        // The base record is skipped here, so the owner comes from the reader's context. The cast
        // is unchecked: the caller must have put a TriggerOwner there.
        header.owner = static_cast<TriggerOwner*>(reader.context);
    }
}
