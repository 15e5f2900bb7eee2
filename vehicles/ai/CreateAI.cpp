/*
 * Turns a trigger firing into AI objects in the scene. OnTrigger receives the firer's id,
 * LastVehicles resolves the links to vehicle ids, and each vehicle found gets an AI holding its
 * own copy of the candidates. The command's own targets fire last, whether or not an AI was made.
 * Save and Load walk the same fields in the same order, with the base trigger's fields at the end.
 */
#include "vehicles/ai/CreateAI.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "render/TriggerRender.h"
#include "triggers/EntityCommands.h"
#include "world/WorldGame.h"

#include <new>

const RegistryName kxCreateAIName("kxCreateAI");
const RegistryName kxCreateChopperAIName("kxCreateChopperAI");

namespace {

// Both commands answer kxGetTriggerTarget with nothing added and draw no preview.
template <typename T>
void FillCommandTable() {
    // Each command type has its own table, filled by the first object constructed. The empty
    // kxGetTriggerTarget entry matters: SelectTarget checks for that handler, and so asks a
    // command listed as a candidate for its ids instead of examining it as an entity.
    HandlerTable<T>::Get().FillOnce([](HandlerTable<T>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<T, std::uint32_t, &T::OnTrigger>);
        table.Add(kxGetTriggerTargetName.id, [](T&, void*, std::uint32_t, std::uint32_t) {});
        table.Add(kxTriggerRenderName.id, [](T&, void*, std::uint32_t, std::uint32_t) {});
    });
}

// The last id each entry stands for (the vehicles, or the firer alone), for those that stand for any.
std::vector<std::uint32_t> LastVehicles(Scene* scene, const std::vector<std::uint32_t>& vehicles,
                                        std::uint32_t firer) {
    std::vector<std::uint32_t> last;
    // The firer stands in only when there are no links at all. Links A and B, where A stands for
    // 5, 6 and 7 and B for nothing, give just 7, without falling back to the firer.
    const std::vector<std::uint32_t> entries =
        vehicles.empty() ? std::vector<std::uint32_t>{firer} : vehicles;
    for (std::uint32_t entry : entries) {
        const LinkAnswer answer = AskLink(scene, entry);
        if (!answer.ids.empty()) {
            last.push_back(answer.Last());
        }
    }
    return last;
}

WorldGame* GameOf(const TriggerHeader& header) {
    // Null when the owner is not a WorldGame. An AI without a game still works, but takes every
    // target to be in sight.
    return dynamic_cast<WorldGame*>(header.owner);
}

} // namespace

kxCreateAI::kxCreateAI() {
    FillCommandTable<kxCreateAI>();
}

void kxCreateAI::OnTrigger(std::uint32_t& value) {
    // Without a scene there is nowhere to add an AI, yet the targets below still fire.
    if (owner != nullptr) {
        for (std::uint32_t vehicle : LastVehicles(owner, vehicles, value)) {
            // Nothing looks for an earlier kxAI, so firing twice leaves two of them sending orders
            // to the same vehicle.
            if (auto* ai = new (std::nothrow) kxAI(GameOf(header), vehicle, candidates)) {
                owner->Add(ai);
            }
        }
    }
    FireTargets(0);
}

void kxCreateAI::Save(SerialWriter& writer) {
    WriteLinkList(writer, vehicles);
    WriteLinkList(writer, candidates);
    kxTrigger::Save(writer);
}

void kxCreateAI::Load(SerialReader& reader) {
    ReadLinkList(reader, vehicles);
    ReadLinkList(reader, candidates);
    kxTrigger::Load(reader);
}

kxCreateChopperAI::kxCreateChopperAI() {
    FillCommandTable<kxCreateChopperAI>();
}

void kxCreateChopperAI::OnTrigger(std::uint32_t& value) {
    if (owner != nullptr) {
        for (std::uint32_t vehicle : LastVehicles(owner, vehicles, value)) {
            // The id may name nothing or another kind of object; both give null and are skipped.
            auto* chopper = dynamic_cast<kxChopper*>(owner->Find(vehicle));
            if (chopper == nullptr) {
                continue;
            }
            // The old AI goes first, since two would both send input to one chopper. Clearing aiId
            // at once means that a failed allocation below does not leave the id of a destroyed
            // object behind. A chopper listed twice ends up with the AI of its second turn.
            if (chopper->aiId != 0) {
                owner->DestroyById(chopper->aiId);
                chopper->aiId = 0;
            }
            if (auto* ai = new (std::nothrow) kxChopperAI(GameOf(header), chopper, candidates, settings)) {
                owner->Add(ai);
                // This id is what the next firing uses to find and destroy the AI.
                chopper->aiId = ai->id;
            }
        }
    }
    FireTargets(0);
}

void kxCreateChopperAI::Save(SerialWriter& writer) {
    WriteLinkList(writer, vehicles);
    WriteLinkList(writer, candidates);
    // The sequence is the stored format: four switches, two floats, five constraints. Load depends
    // on it, so a change here needs the same change there and a revision check for older data.
    for (std::uint8_t byte : {settings.move, settings.cannon, settings.rockets, settings.missiles}) {
        WriteByte(writer, byte);
    }
    writer.PutSwappedFloat(settings.throttle);
    writer.PutSwappedFloat(settings.velocity);
    for (std::uint8_t byte :
         {settings.constrainRotateXZ, settings.constrainRotateY, settings.constrainForwardReverse,
          settings.constrainLeftRight, settings.constrainUpDown}) {
        WriteByte(writer, byte);
    }
    kxTrigger::Save(writer);
}

void kxCreateChopperAI::Load(SerialReader& reader) {
    ReadLinkList(reader, vehicles);
    ReadLinkList(reader, candidates);
    for (std::uint8_t* byte : {&settings.move, &settings.cannon, &settings.rockets, &settings.missiles}) {
        *byte = ReadByte(reader);
    }
    settings.throttle = reader.ReadF32();
    settings.velocity = reader.ReadF32();
    std::uint8_t* constraints[] = {&settings.constrainRotateXZ, &settings.constrainRotateY,
                                   &settings.constrainForwardReverse, &settings.constrainLeftRight,
                                   &settings.constrainUpDown};
    // Older data lacks these bytes, and reading them anyway would eat into the trigger's fields
    // that follow. Revision 33 consumes nothing and sets all five to 0; revision 34 reads five
    // bytes.
    for (std::uint8_t* byte : constraints) {
        *byte = reader.dataRevision >= CHOPPER_AI_CONSTRAINTS_REVISION ? ReadByte(reader) : 0;
    }
    kxTrigger::Load(reader);
}
