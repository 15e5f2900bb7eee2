/*
 * Puts drivers on entities that are already in the scene. A firing resolves its links to ids
 * through AskLink, looks those ids up in the scene and passes the objects found to the creation
 * hooks, which build the players and drivers. The human path makes a player first, gives it to the
 * entities as owner and then makes the driver from it, keeping only the driver's id for a later
 * reset. The AI path notes car ids in DrivenCars, picks an AI or a traffic driver by FollowPath
 * and answers target queries from that list. Save and Load must walk the fields in the same order.
 */
#include "triggers/DriverSpawning.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "render/Model.h"
#include "render/VideoDevice.h"
#include "triggers/EntityCommands.h"
#include "triggers/TriggerGame.h"
#include "triggers/TriggerHooks.h"
#include "world/WorldCar.h"
#include "world/WorldGame.h"
#include "world/physics/PhysicsPayloads.h"

#include <algorithm>
#include <atomic>
#include <memory>

const RegistryName kxCreateHumanDriverName("kxCreateHumanDriver");
const RegistryName kxCreateAIDriverName("kxCreateAIDriver");
const RegistryName kxCreateCharacterAIName("kxCreateCharacterAI");
const RegistryName kxCreatePlayerName("kxCreatePlayer");

namespace {

// The first two are compared for equality with GetClassID, so an entity reporting another class id
// gets no owning player; DRIVER_CLASS_ID is asked through IsA.
const NameId CAR_CLASS_ID = HashName("kxCar");
const NameId CHARACTER_CLASS_ID = HashName("kxCharacterImpl");
const NameId DRIVER_CLASS_ID = HashName("kxDriver");

// The last id the link answers with, when the scene holds it; else 0.
std::uint32_t LastKnownEntity(Scene* scene, std::uint32_t link) {
    // Both an empty answer and an entity that has left the scene end as 0, so callers test the
    // result alone. A link answering 4, 7, 9 gives 9; with 9 gone it gives 0, not 7.
    const std::uint32_t last = AskLink(scene, link).Last();
    return last != 0 && scene != nullptr && scene->Find(last) != nullptr ? last : 0;
}

// Stays null when the engine has no video device, which DriveWithAI tests before it builds a
// model.
VideoDevice* Device() {
    return static_cast<VideoDevice*>(Engine.video);
}

} // namespace

void RegisterCreatePlayerName() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxCreatePlayerName);
}

// ---- kxCreateHumanDriver ----

kxCreateHumanDriver::kxCreateHumanDriver() {
    using Self = kxCreateHumanDriver;
    // The table belongs to the class, not to the object, so the first construction fills it and
    // later ones find it ready.
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<Self, std::uint32_t, &Self::OnTrigger>);
        table.Add(kxTriggerResetName.id, PlainHandler<Self, &Self::OnReset>);
        // The size argument is ignored and only null is refused, so a sender must pass a real
        // kxGetTriggerTarget.
        table.Add(kxGetTriggerTargetName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.OnGetTriggerTarget(*static_cast<kxGetTriggerTarget*>(payload));
            }
        });
    });
}

void kxCreateHumanDriver::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    Scene* scene = owner;
    std::vector<std::uint32_t> entities;
    // The loop walks a copy, so a change to EntityLinks while a link is being asked cannot
    // invalidate it.
    for (std::uint32_t link : std::vector<std::uint32_t>(EntityLinks)) {
        if (const std::uint32_t entity = LastKnownEntity(scene, link)) {
            entities.push_back(entity);
        }
    }
    // The firer is asked when no link gave a living entity, which covers both an empty list and
    // links whose entities are all gone.
    if (entities.empty()) {
        if (const std::uint32_t entity = LastKnownEntity(scene, value)) {
            entities.push_back(entity);
        }
    }
    TriggerOwner* game = header.owner;
    if (!entities.empty() && game != nullptr && scene != nullptr) {
        const TriggerHooks& hooks = TriggerCreationHooks();
        // A hook that is not set counts the same as one that returns null.
        MessageHandler* player = hooks.CreatePlayer ? hooks.CreatePlayer(*game, entities) : nullptr;
        if (player == nullptr) {
            LogError("kxCreateHumanDriver: no player was made");
        } else {
            // The entities are looked up again by id, so one that went away while the player was
            // made is passed over instead of being used through an old pointer.
            for (std::uint32_t entityId : entities) {
                MessageHandler* entity = scene->Find(entityId);
                const NameId classId = entity != nullptr ? entity->GetClassID() : 0;
                if (classId == CAR_CLASS_ID) {
                    if (auto* car = dynamic_cast<WorldCar*>(entity)) {
                        car->SetOwningPlayer(player);
                    }
                } else if (classId == CHARACTER_CLASS_ID) {
                    if (auto* character = dynamic_cast<TriggerCharacter*>(entity)) {
                        character->SetOwningPlayer(player);
                    }
                }
            }
            MessageHandler* driver =
                hooks.CreateHumanDriver ? hooks.CreateHumanDriver(*game, *player) : nullptr;
            if (driver == nullptr) {
                LogError("kxCreateHumanDriver: no human driver was made");
            } else {
                // DriverId changes only when a driver was made. It holds a single id, so OnReset
                // reaches the newest driver and none from earlier firings.
                DriverId = driver->id;
                if (hooks.SettleCamera) {
                    hooks.SettleCamera(*game);
                }
            }
        }
    }
    // Reached also when no entity was found or a hook failed: only a disabled command stops the
    // chain here.
    FireTargets(0);
}

void kxCreateHumanDriver::OnReset() {
    // Looked up by id because the driver may have left the scene since the firing; then the reset
    // does nothing.
    MessageHandler* driver = DriverId != 0 && owner != nullptr ? owner->Find(DriverId) : nullptr;
    if (driver != nullptr) {
        driver->Release();
    }
}

void kxCreateHumanDriver::OnGetTriggerTarget(kxGetTriggerTarget& ask) {
    const TriggerHooks& hooks = TriggerCreationHooks();
    // Adds exactly one entry and keeps what the asker already had. Without a game or a hook the
    // entry is 0, which LastKnownEntity treats as no entity.
    ask.ids.push_back(header.owner != nullptr && hooks.CurrentPlayer ? hooks.CurrentPlayer(*header.owner)
                                                                     : 0);
}

void kxCreateHumanDriver::Save(SerialWriter& writer) {
    // This is the counted list that Load expects from revision 9 on; the base fields come last in
    // both methods.
    WriteLinkList(writer, EntityLinks);
    kxTrigger::Save(writer);
}

void kxCreateHumanDriver::Load(SerialReader& reader) {
    EntityLinks.clear();
    // Older data hold fixed slots instead of a count: one link in revision 1, two in the others
    // below 9. Revision 5 thus gives a list of two entries, and a slot that reads as 0 is kept as
    // an entry.
    if (reader.dataRevision >= 9) {
        ReadLinkList(reader, EntityLinks);
    } else {
        std::uint32_t link = 0;
        reader.ReadObject(link);
        EntityLinks.push_back(link);
        if (reader.dataRevision != 1) {
            link = 0;
            reader.ReadObject(link);
            EntityLinks.push_back(link);
        }
    }
    kxTrigger::Load(reader);
}

// ---- kxCreateAIDriver ----

kxCreateAIDriver::kxCreateAIDriver(const kxCreateAIDriver& other)
    : EngineObject(other), CarLinks(other.CarLinks), TargetLinks(other.TargetLinks),
      FollowPath(other.FollowPath), FirstPathNode(other.FirstPathNode), WeaponLevel(other.WeaponLevel),
      SpawnNearTarget(other.SpawnNearTarget), RespawnNearTarget(other.RespawnNearTarget),
      SpawnRockets(other.SpawnRockets), TurnOnHorn(other.TurnOnHorn), TurnOnLights(other.TurnOnLights),
      NonAggressive(other.NonAggressive), AllowWeaponControl(other.AllowWeaponControl),
      AllowBoostControl(other.AllowBoostControl), CrushTraffic(other.CrushTraffic),
      MaxVelocity(other.MaxVelocity), MaxAcceleration(other.MaxAcceleration), DriverModel(other.DriverModel),
      Priority(other.Priority) {}

kxCreateAIDriver::kxCreateAIDriver() {
    using Self = kxCreateAIDriver;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<Self, std::uint32_t, &Self::OnTrigger>);
        table.Add(kxGetTriggerTargetName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.OnGetTriggerTarget(*static_cast<kxGetTriggerTarget*>(payload));
            }
        });
        table.Add(kxCollisionCullName.id, SizedHandler<Self, kxCollisionCull, &Self::OnCollisionCull>);
    });
}

void kxCreateAIDriver::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    Scene* scene = owner;
    // Working on a copy also lets the firer be added for this firing without entering the saved
    // CarLinks.
    std::vector<std::uint32_t> links = CarLinks;
    // The firer stands in only when no links are set. Links that answer nothing do not fall back
    // to it, unlike in kxCreateHumanDriver.
    if (links.empty()) {
        links.push_back(value);
    }
    for (std::uint32_t link : links) {
        const LinkAnswer answer = AskLink(scene, link);
        if (answer.ids.empty()) {
            continue;
        }
        const std::uint32_t carId = answer.Last();
        // Noted before the lookup, so an id of 0 or of a missing car also lands here until
        // OnGetTriggerTarget drops it. A link answering 12, 15 adds only 15.
        DrivenCars.push_back(carId);
        MessageHandler* entity = carId != 0 && scene != nullptr ? scene->Find(carId) : nullptr;
        if (entity == nullptr || header.owner == nullptr) {
            continue;
        }
        if (FollowPath == 0) {
            DriveWithAI(*entity);
        } else {
            DriveWithTraffic(*entity);
        }
    }
    // Fires once after all the cars, not once per car, and also when no driver was made.
    FireTargets(0);
}

void kxCreateAIDriver::DriveWithAI(MessageHandler& entity) {
    // An entity that is not a WorldCar skips this setup but is still offered to the AI driver hook
    // below.
    if (auto* car = dynamic_cast<WorldCar*>(&entity)) {
        car->SetCarPriority(Priority);
        MessageHandler* oldDriver = car->GetOwner();
        // Only an owner that is a driver is released, before the hook makes its successor; an
        // owner of another kind is left alone.
        if (oldDriver != nullptr && oldDriver->IsA(DRIVER_CLASS_ID)) {
            oldDriver->Release();
        }
        car->SendSpecial(TurnOnHorn != 0 ? 1 : 0);
        car->SetLightsSwitch(TurnOnLights);
        if (!DriverModel.empty()) {
            // The old figure is taken off first, so without a video device the car is left with
            // none.
            car->SetDriverModel(nullptr);
            if (Device() != nullptr) {
                auto model = std::make_unique<Model>(DriverModel, u"");
                TriggerGame* game = TriggerGameOf(header);
                // The parent is optional: when the game offers no variable set, the model goes to
                // the car without one.
                if (ShaderVarSet* variables = game != nullptr ? game->RenderVariables() : nullptr) {
                    model->SetParent(variables);
                }
                car->SetDriverModel(std::move(model));
            }
        }
    }
    AIDriverSettings settings;
    settings.maxVelocity = MaxVelocity;
    settings.maxAcceleration = MaxAcceleration;
    settings.targetLinks = TargetLinks;
    settings.allowWeaponControl = AllowWeaponControl;
    settings.allowBoostControl = AllowBoostControl;
    settings.respawnNearTarget = RespawnNearTarget;
    settings.crushTraffic = CrushTraffic;
    const TriggerHooks& hooks = TriggerCreationHooks();
    // The owner can be dereferenced because OnTrigger skips entities when it is null. A missing
    // hook and a null result end in the same log line.
    if (!hooks.CreateAIDriver || hooks.CreateAIDriver(*header.owner, entity, settings) == nullptr) {
        LogError("kxCreateAIDriver: no AI driver was made for car %d", entity.id);
    }
}

void kxCreateAIDriver::DriveWithTraffic(MessageHandler& entity) {
    auto* car = dynamic_cast<WorldCar*>(&entity);
    auto* world = dynamic_cast<WorldGame*>(header.owner);
    // A traffic driver needs both a car and a game with road nets; otherwise the entity is left as
    // it was.
    if (car == nullptr || world == nullptr) {
        LogError("kxCreateAIDriver: entity %d is no car on a road net, it gets no traffic driver", entity.id);
        return;
    }
    car->SetCarPriority(Priority);
    // The nearest node of the game's road net; the traffic net, which keeps the same node order, is
    // what the driver follows.
    kxCarNet* search = world->carNets.race != nullptr ? world->carNets.race : world->carNets.traffic;
    // The two fallbacks mirror each other: with one net present, both pointers name it. With
    // neither, search is null too and nearest becomes -1.
    kxCarNet* net = world->carNets.traffic != nullptr ? world->carNets.traffic : world->carNets.race;
    const std::int32_t nearest = search != nullptr ? search->FindNearestNode(car->CarPosition()) : -1;
    // The order of these tests matters: a negative index stops the check before net, possibly
    // null, is touched. The size test is needed because the index may come from the other net:
    // index 40 is refused when net holds 40 nodes.
    if (nearest < 0 || static_cast<std::size_t>(nearest) >= net->nodes.size() ||
        net->nodes[static_cast<std::size_t>(nearest)].links.empty()) {
        LogError("kxCreateAIDriver: no linked road node near car %d, it gets no traffic driver", entity.id);
        return;
    }
    // Points into the net's own node storage, so it is good only as long as that storage is not
    // resized.
    kxCarNet::Node* node = &net->nodes[static_cast<std::size_t>(nearest)];
    const TriggerHooks& hooks = TriggerCreationHooks();
    // The driver starts on the node's first link; front() is valid because nodes without links
    // were turned away above.
    if (!hooks.CreateTrafficDriver ||
        hooks.CreateTrafficDriver(*header.owner, entity, *net, node, node->links.front(), 0, 0) == nullptr) {
        LogError("kxCreateAIDriver: no traffic driver was made for car %d", entity.id);
    }
}

void kxCreateAIDriver::OnGetTriggerTarget(kxGetTriggerTarget& ask) {
    Scene* scene = owner;
    // Erasing keeps the order, so the car driven last stays last, which is what askers using
    // Last() get. With 0, 12, 12, 15 noted and 15 gone, the answer is 12, 12.
    std::erase_if(DrivenCars, [scene](std::uint32_t carId) {
        return carId == 0 || scene == nullptr || scene->Find(carId) == nullptr;
    });
    // Replaces whatever the asker's list held, where kxCreateHumanDriver appends.
    ask.ids = DrivenCars;
}

void kxCreateAIDriver::OnCollisionCull(kxCollisionCull& cull) {
    // The answer travels back in the sender's payload, and it is 0 whatever the collision is.
    cull.allow = 0;
}

void kxCreateAIDriver::Save(SerialWriter& writer) {
    // The stream order is not the order of the declarations. Load reads the same sequence, so a
    // field moved here must move there as well.
    WriteLinkList(writer, CarLinks);
    writer.PutSwapped(WeaponLevel);
    WriteByte(writer, SpawnNearTarget);
    WriteByte(writer, SpawnRockets);
    WriteByte(writer, TurnOnHorn);
    WriteByte(writer, FollowPath);
    writer.WriteString(FirstPathNode);
    WriteByte(writer, RespawnNearTarget);
    WriteByte(writer, TurnOnLights);
    WriteByte(writer, NonAggressive);
    writer.PutSwappedFloat(MaxVelocity);
    writer.PutSwappedFloat(MaxAcceleration);
    WriteLinkList(writer, TargetLinks);
    WriteByte(writer, AllowWeaponControl);
    WriteByte(writer, AllowBoostControl);
    WriteByte(writer, CrushTraffic);
    writer.WriteString(DriverModel);
    writer.PutSwappedFloat(Priority);
    kxTrigger::Save(writer);
}

void kxCreateAIDriver::Load(SerialReader& reader) {
    // Fields that older data lack keep their present value, on a new object the default: revision
    // 6 leaves AllowWeaponControl at 1 and Priority at 0.5.
    const std::uint32_t version = reader.dataRevision;
    CarLinks.clear();
    if (version >= 5) {
        ReadLinkList(reader, CarLinks);
    } else {
        std::uint32_t link = 0;
        // A single link is kept only when the read reports one, so old data without a car leave
        // the list empty and the firer is used.
        if (reader.ReadObject(link) != 0) {
            CarLinks.push_back(link);
        }
    }
    WeaponLevel = reader.ReadU32();
    SpawnNearTarget = ReadByte(reader);
    SpawnRockets = ReadByte(reader);
    TurnOnHorn = ReadByte(reader);
    FollowPath = ReadByte(reader);
    reader.ReadString(FirstPathNode);
    if (version >= 3) {
        RespawnNearTarget = ReadByte(reader);
        TurnOnLights = ReadByte(reader);
        NonAggressive = ReadByte(reader);
        MaxVelocity = reader.ReadF32();
        MaxAcceleration = reader.ReadF32();
    }
    ReadLinkList(reader, TargetLinks);
    if (version >= 7) {
        AllowWeaponControl = ReadByte(reader);
        AllowBoostControl = ReadByte(reader);
    }
    // The checks follow the stream, not the revision numbers: CrushTraffic from 20 on sits before
    // DriverModel from 8 on. Revision 10 therefore goes straight from AllowBoostControl to
    // DriverModel.
    if (version >= 20) {
        CrushTraffic = ReadByte(reader);
    }
    if (version >= 8) {
        reader.ReadString(DriverModel);
    }
    if (version >= 11) {
        Priority = reader.ReadF32();
    }
    kxTrigger::Load(reader);
}

// ---- kxCreateCharacterAI ----

kxCreateCharacterAI::kxCreateCharacterAI() {
    using Self = kxCreateCharacterAI;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        // An empty handler takes the firing, so no targets are fired, whatever enabled says.
        table.Add(kxTriggerMessageName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
    });
}
