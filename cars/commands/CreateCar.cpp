/*
 * Implements a trigger command that puts a computer-driven car into the scene. When triggered, it
 * reserves an id, chooses a definition, tells the connected machines if it runs on the host,
 * builds the car, adds a driver figure if one is named and fires its targets. A machine that
 * receives kxCreateCarMessage builds its car under the same id through the same BuildCar, but
 * makes no figure and fires no targets. The ids of built cars collect in SpawnedCars, which later
 * serves to release them and to answer target queries. Save and Load carry the command's settings,
 * with Load also accepting older content revisions.
 */
#include "cars/commands/CreateCar.h"

#include "cars/Car.h"
#include "cars/CarHooks.h"
#include "cars/commands/CarSpecial.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/Logger.h"
#include "core/files/WriteStream.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "lighting/effects/CarShadow.h"
#include "render/Model.h"
#include "render/VideoDevice.h"

#include <atomic>
#include <bit>

const RegistryName kxCreateCarName("kxCreateCar");
const RegistryName kxCreateCarMessageName("kxCreateCarMessage");

namespace {

std::atomic<bool> createCarMessageRegistered{false};

// Turns the command's velocity round and shrinks it: a Velocity of (0, 0, 100) starts the car with
// (0, 0, -36) in the command's frame.
constexpr float START_SPEED_SCALE = -0.36f;
// Controls words in the dumps of content versions 59 and 60.
constexpr std::size_t WORDS_TO_37 = 38;
// Version 60 leaves out words 38 to 45, the plate text, which keep their values.
constexpr std::size_t PLATE_END = 46;

constexpr const char16_t* MODEL_EXTENSION = u".KXM";

VideoDevice* CreateCarDevice() {
    // Null without a video device; the callers use it just to decide whether drawable things are
    // worth making.
    return dynamic_cast<VideoDevice*>(Engine.video);
}

// Fills words first up to but not including end and leaves the others as they are. Each word is
// moved as a bit pattern, so nothing is converted or rounded. The caller must keep end within the
// block.
void ReadWords(SerialReader& reader, ControlBlock& block, std::size_t first, std::size_t end) {
    for (std::size_t w = first; w < end; ++w) {
        block.parameters[w] = std::bit_cast<float>(reader.ReadU32());
    }
}

} // namespace

kxCreateCarMessage::kxCreateCarMessage() {
    RegisterNameOnce(createCarMessageRegistered, kxCreateCarMessageName);
}

kxCreateCar::kxCreateCar() {
    using Table = HandlerTable<kxCreateCar>;
    // Filled once for the class and shared by its instances, so the handlers get the command as an
    // argument.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<kxCreateCar, &kxCreateCar::OnTriggerPreCache>);
        table.Add(kxTriggerDestroyName.id, TriggerHandler<kxCreateCar, &kxCreateCar::Release>);
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxCreateCar, std::uint32_t, &kxCreateCar::OnTriggerMessage>);
        table.Add(kxCreateCarMessageName.id,
                  SizedHandler<kxCreateCar, kxCreateCarMessage, &kxCreateCar::OnCreateCarMessage>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxCreateCar, kxGetTriggerTarget, &kxCreateCar::OnGetTriggerTarget>);
        table.Add(kxTriggerOrientationName.id,
                  SizedHandler<kxCreateCar, kxTriggerOrientation, &kxCreateCar::OnTriggerOrientation>);
        // For load and save the payload is the reader or writer object itself, not a message
        // struct, so the sender must pass exactly that type.
        table.Add(kxSerializeLoadName.id, [](kxCreateCar& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.Load(*static_cast<SerialReader*>(payload));
            }
        });
        table.Add(kxSerializeSaveName.id, [](kxCreateCar& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.Save(*static_cast<SerialWriter*>(payload));
            }
        });
    });
    // Done before any Load, because older content supplies only some of the control words or none;
    // the rest keep these reset values.
    Controls.Reset();
}

GameMLP* kxCreateCar::Game() const {
    // Null when there is no owner or it is not a GameMLP, so callers check the result.
    return dynamic_cast<GameMLP*>(header.owner);
}

void kxCreateCar::OnTriggerPreCache() {
    if (CreateCarDevice() == nullptr || owner == nullptr) {
        return;
    }
    // The shadow object is shared: the first command to get here makes it, and the owner test
    // below keeps later commands from adding it to a scene again.
    kxCarShadow* shadow = kxCarShadow::Instance();
    if (shadow == nullptr) {
        shadow = new kxCarShadow(Game());
    }
    if (shadow->owner == nullptr) {
        owner->Add(shadow);
    }
}

void kxCreateCar::Release(void* payload) {
    if (owner != nullptr) {
        // Cars are remembered by id and not by pointer because one may have left the scene since
        // it was made; the lookup then finds nothing and the car is skipped.
        for (std::uint32_t carId : SpawnedCars) {
            auto* car = dynamic_cast<kxCar*>(owner->Find(carId));
            if (car == nullptr) {
                continue;
            }
            // The car goes with its driver: left in the scene, it would name the player that the game
            // reset destroying the command deletes.
            if (MessageHandler* driver = car->GetOwner()) {
                driver->Release();
            }
            car->Release();
        }
    }
    // Comes last, since the loop above still needs this command's scene and its list of ids.
    kxTrigger::Release(payload);
}

CarDefinition* kxCreateCar::ChooseDefinition(std::uint32_t carId) const {
    // A negative index means that no definition matches the name. The fallback below is then
    // tried, but only if there are definitions to choose from.
    std::int32_t index = FindCarIndexByName(CarType, false);
    const DynArray<CarDefinition*>& definitions = CarDefinitions();
    if (index < 0 && definitions.count != 0) {
        GameMLP* game = Game();
        const bool networked = game != nullptr && game->context != nullptr && !game->context->IsLocal();
        // Every machine of a network game must build the same car.
        index = networked ? PickUsableCarIndex(carId) : FindCarIndexByName(CarType, true);
    }
    if (index < 0 || static_cast<std::uint32_t>(index) >= definitions.count) {
        LogError("kxCreateCar: no car definition for %s, no car is made", CarType);
        return nullptr;
    }
    // Checked for a match by name as well as for a fallback, so a car that cannot be simulated is
    // refused in either case.
    if (!IsUsableCarDefinition(*definitions.data[index])) {
        LogError("kxCreateCar: car %s has no usable box, wheels or mass, no car is made",
                 definitions.data[index]->Name);
        return nullptr;
    }
    return definitions.data[index];
}

// Shared by the local trigger and the network message, so whatever must be alike on all machines
// is set here. Returns null, leaving no car behind, when there is no game or the car did not get
// into a scene. The caller sees to it that carId is free.
kxCar* kxCreateCar::BuildCar(CarDefinition& definition, std::uint32_t carId) {
    GameMLP* game = Game();
    if (game == nullptr) {
        return nullptr;
    }
    auto* car = new kxCar(game, &definition, &Controls);
    // In the command's frame; SpawnAt turns it by the rotation.
    car->SpawnAt(Position, Rotation, Vec3Scale(Velocity, START_SPEED_SCALE), carId);
    if (car->owner == nullptr) {
        delete car; // no scene to own it
        return nullptr;
    }
    // Both values get the same scale, so their ratio holds: 50 of 100 with a scale of 1.5 becomes
    // 75 of 150.
    car->hitpoints = HitPoints * definition.HitpointScale;
    car->maxHitpoints = MaxHitPoints * definition.HitpointScale;
    car->priority = Priority;
    // The driver's name is a character's (its figure comes below); only a model file's name, which no
    // character has, gives the car a driver model too.
    if (EndsWithNoCase(DriverName, MODEL_EXTENSION) && CreateCarDevice() != nullptr) {
        car->driverModel = new Model(DriverName, u"");
        car->driverModel->SetParent(game->RenderVariables());
    }
    // Must follow SpawnAt, because the car's add-on is made on scene entry; a car without one is
    // passed over by the send functions.
    if (HornOn != 0) {
        SendSpecialOn(car->special);
    } else {
        SendSpecialOff(car->special);
    }
    car->lightsOn = LightsOn;
    car->computerDriven = 1;
    car->SetBoostLevel(Boost);
    SpawnedCars.push_back(car->id);
    return car;
}

void kxCreateCar::OnTriggerMessage(std::uint32_t& value) {
    if (enabled == 0 || owner == nullptr) {
        return;
    }
    LoadCarDefinitions();
    if (CarDefinitions().count == 0) {
        LogError("kxCreateCar: no car definitions, no car is made");
        return;
    }
    // Reserved before the definition is chosen, because a network game's fallback choice depends
    // on the id.
    const std::uint32_t carId = owner->NewId();
    CarDefinition* definition = ChooseDefinition(carId);
    if (definition == nullptr) {
        return;
    }
    // Only the host announces the car, and not during a replay. This comes after the choice of
    // definition, so nothing is sent when none is usable.
    if (header.owner != nullptr && header.owner->HasHostSpace() && !header.owner->ReplayPlaying()) {
        kxCreateCarMessage message;
        message.value = value;
        message.carId = carId;
        // Addressed to this command's own id and carrying just the value and the car id: the
        // receiver takes type, place and controls from its own copy of the command.
        header.owner->SendToAllConnections(id, kxCreateCarMessageName.id, &message, sizeof message);
    }
    kxCar* car = BuildCar(*definition, carId);
    if (car == nullptr) {
        return;
    }
    if (!DriverName.empty()) {
        // The hook is optional; when it is not set, the car simply stays without a figure.
        if (auto& create = CarCreationHooks().CreateDriverFigure) {
            car->driverFigureId = create(DriverName, *car);
        }
    }
    // Fired last and only for a car that was built, so a target that asks this command for its
    // cars finds the new one already listed.
    FireTargets(0);
}

void kxCreateCar::OnCreateCarMessage(kxCreateCarMessage& message) {
    if (owner == nullptr) {
        return;
    }
    // The id comes from a peer: it must name a free place.
    if (message.carId == 0 || owner->Find(message.carId) != nullptr) {
        LogError("kxCreateCar: car id %u is not free, no car is made", message.carId);
        return;
    }
    if (CarDefinition* definition = ChooseDefinition(message.carId)) {
        BuildCar(*definition, message.carId);
    }
}

void kxCreateCar::OnGetTriggerTarget(kxGetTriggerTarget& asked) {
    // Ids of cars that have left the scene are dropped before answering: with 5, 7 and 9 listed
    // and 7 gone, 5 and 9 are added. Without a scene the list empties. The ids already in the
    // query stay.
    std::erase_if(SpawnedCars,
                  [this](std::uint32_t carId) { return owner == nullptr || owner->Find(carId) == nullptr; });
    asked.ids.insert(asked.ids.end(), SpawnedCars.begin(), SpawnedCars.end());
}

void kxCreateCar::OnTriggerOrientation(kxTriggerOrientation& asked) {
    asked.position = Position;
    asked.rotation = Rotation;
}

// Writes every field without a version test, in the order in which Load reads the newest layout.
// The two must change together, or all that follows a changed field is read from the wrong place.
void kxCreateCar::Save(SerialWriter& writer) {
    writer.WriteString(CarType);
    writer.WriteVec3(Position);
    const std::uint32_t rotation[4] = {
        std::bit_cast<std::uint32_t>(Rotation.x), std::bit_cast<std::uint32_t>(Rotation.y),
        std::bit_cast<std::uint32_t>(Rotation.z), std::bit_cast<std::uint32_t>(Rotation.w)};
    writer.WriteU32x4(rotation);
    writer.WriteVec3(Velocity);
    writer.PutSwappedFloat(HitPoints);
    writer.PutSwappedFloat(MaxHitPoints);
    WriteByte(writer, HornOn);
    WriteByte(writer, LightsOn);
    writer.WriteString(DriverName);
    writer.PutSwappedFloat(Priority);
    if (writer.stream != nullptr) {
        writer.stream->WriteBytes(Controls.parameters, sizeof Controls.parameters);
    }
    WriteByte(writer, AllowSpot);
    writer.PutSwappedFloat(Boost);
    kxTrigger::Save(writer);
}

// The fields come in stream order, each guarded by the revision that introduced it; one that the
// content lacks keeps its present value. Revision 10, for example, has hitpoints, horn, lights and
// driver name but no priority.
void kxCreateCar::Load(SerialReader& reader) {
    const std::uint32_t version = reader.dataRevision;
    reader.ReadString(CarType);
    reader.ReadVec3(Position);
    std::uint32_t rotation[4] = {};
    reader.ReadU32x4(rotation);
    Rotation = {std::bit_cast<float>(rotation[0]), std::bit_cast<float>(rotation[1]),
                std::bit_cast<float>(rotation[2]), std::bit_cast<float>(rotation[3])};
    reader.ReadVec3(Velocity);
    if (version >= 3) {
        HitPoints = reader.ReadF32();
        MaxHitPoints = reader.ReadF32();
        HornOn = ReadByte(reader);
        LightsOn = ReadByte(reader);
    }
    if (version >= 8) {
        reader.ReadString(DriverName);
    }
    if (version >= 11) {
        Priority = reader.ReadF32();
    }
    // The newest layout is tested first. Revision 61 and up fills the whole block, 60 skips words
    // 38 to 45, 59 stops after word 37, 26 to 58 hold word 0 alone, and anything older has no
    // control words.
    if (version >= 61) {
        ReadWords(reader, Controls, 0, GameCarCreator::CONTROL_WORDS);
    } else if (version == 60) {
        ReadWords(reader, Controls, 0, WORDS_TO_37);
        ReadWords(reader, Controls, PLATE_END, GameCarCreator::CONTROL_WORDS);
    } else if (version == 59) {
        ReadWords(reader, Controls, 0, WORDS_TO_37);
    } else if (version >= 26) {
        ReadWords(reader, Controls, 0, 1);
    }
    if (version >= 28) {
        AllowSpot = ReadByte(reader);
    }
    if (version >= 30) {
        Boost = reader.ReadF32();
    }
    // The base trigger's fields close the record, as in Save, so they can be read only after all
    // of the command's own.
    kxTrigger::Load(reader);
}
