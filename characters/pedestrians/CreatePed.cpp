/*
 * Implements the pedestrian spawn command as a set of message handlers. A trigger message reserves
 * an id, handles a kxCreatePedMessage locally and, on a host, sends the same message to the
 * connections, so both sides reach CreatePedestrian by one path. CreatePedestrian finds the kind,
 * builds the pedestrian, enters it into the scene and passes the command's settings on in a
 * kxPedScript. The ids collected in createdIds then serve target queries and the clean-up in
 * Release. Kinds have to be loaded first, which the pre-cache message does.
 */
#include "characters/pedestrians/CreatePed.h"

#include "characters/pedestrians/PedDefinition.h"
#include "characters/pedestrians/ScriptPed.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "game/GameMLP.h"
#include "render/Animation.h"
#include "render/Model.h"
#include "render/Skeleton.h"
#include "render/TriggerRender.h"
#include "world/WorldMessages.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

const RegistryName kxCreatePedName("kxCreatePed");
const RegistryName kxCreatePedMessageName("kxCreatePedMessage");

namespace {

// A file name inside the kind's folder: no folder parts, no way out of it.
bool PlainFileName(const WString& name) {
    // The name is later placed after the kind's folder in a path, so separators are refused. The
    // test for two dots is a plain search, so a name such as "a..b" is refused as well.
    return name.find(u'\\') == WString::npos && name.find(u'/') == WString::npos &&
           name.find(u"..") == WString::npos;
}

} // namespace

// The created ids are not copied because Release destroys whatever is listed there; a copy holding
// them would remove the original's pedestrians. The custom animation is looked up again when the
// copy first creates a pedestrian.
kxCreatePed::kxCreatePed(const kxCreatePed& other)
    : EngineObject(other), pedType(other.pedType), position(other.position), rotation(other.rotation),
      targetLink(other.targetLink), mode(other.mode), animationName(other.animationName),
      hitPoints(other.hitPoints), maxHitPoints(other.maxHitPoints), priority(other.priority) {}

kxCreatePed::kxCreatePed() {
    // Static, so all commands share the flag and the message name is registered by the first one
    // constructed.
    static std::atomic<bool> messageRegistered{false};
    RegisterNameOnce(messageRegistered, kxCreatePedMessageName);
    using Table = HandlerTable<kxCreatePed>;
    using Self = kxCreatePed;
    // The table belongs to the class, not to the object; later constructions find it filled.
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<Self, &Self::OnPreCache>);
        table.Add(kxTriggerDestroyName.id, TriggerHandler<Self, &Self::Release>);
        table.Add(kxTriggerMessageName.id, SizedHandler<Self, std::uint32_t, &Self::OnTriggerMessage>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<Self, kxGetTriggerTarget, &Self::OnGetTriggerTarget>);
        table.Add(kxTriggerOrientationName.id,
                  SizedHandler<Self, kxTriggerOrientation, &Self::OnTriggerOrientation>);
        table.Add(kxTriggerRenderName.id, SizedHandler<Self, kxTriggerRender, &Self::OnTriggerRender>);
        // Added through a lambda because OnCreatePedMessage needs the raw size and the flags,
        // which it uses to check the payload and to recognise messages that came from elsewhere.
        table.Add(kxCreatePedMessageName.id,
                  [](Self& self, void* p, std::uint32_t size, std::uint32_t flags) {
                      self.OnCreatePedMessage(p, size, flags);
                  });
        // The payload of the two serialize messages is the reader or writer itself; a null one is
        // ignored.
        table.Add(kxSerializeLoadName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.Load(*static_cast<SerialReader*>(payload));
            }
        });
        table.Add(kxSerializeSaveName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.Save(*static_cast<SerialWriter*>(payload));
            }
        });
    });
}

void kxCreatePed::OnPreCache() {
    LoadPedDefinitions();
}

void kxCreatePed::OnTriggerMessage(std::uint32_t& firer) {
    if (enabled == 0) {
        return;
    }
    kxCreatePedMessage message;
    message.firer = firer;
    // The id is reserved before anything is created so that the local message and the one sent out
    // carry the same number. Without a scene it is 0, which means no reserved id.
    message.pedestrian = owner != nullptr ? owner->NewId() : 0;
    // Flags 0 mark the message as local, which lets it pass the host check in OnCreatePedMessage.
    HandleMessage(kxCreatePedMessageName.id, &message, sizeof message, 0);
    if (header.owner != nullptr && header.owner->HasHostSpace()) {
        header.owner->SendToAllConnections(id, kxCreatePedMessageName.id, &message, sizeof message);
    }
    FireTargets(0);
}

void kxCreatePed::OnCreatePedMessage(void* payload, std::uint32_t size, std::uint32_t flags) {
    // A longer payload is accepted, but only its first 8 bytes are used. They are copied out, so
    // the payload needs no particular alignment.
    if (payload == nullptr || size < sizeof(kxCreatePedMessage)) {
        return;
    }
    // A host makes its pedestrians itself; a connection's copy would be a second one.
    if (flags != 0 && header.owner != nullptr && header.owner->HasHostSpace()) {
        return;
    }
    kxCreatePedMessage message;
    std::memcpy(&message, payload, sizeof message);
    CreatePedestrian(message);
}

kxScriptPed* kxCreatePed::CreatePedestrian(const kxCreatePedMessage& message) {
    // The cast gives null both for a missing owner and for one that is not a GameMLP; either way
    // nothing is created.
    auto* game = dynamic_cast<GameMLP*>(header.owner);
    Scene* scene = game != nullptr ? game->scene : nullptr;
    if (scene == nullptr) {
        return nullptr;
    }
    PedDefinition* definition = FindPedDefinition(pedType);
    // An unknown pedType falls back to the first loaded kind, so this branch is for an empty list.
    if (definition == nullptr) {
        LogError("kxCreatePed: no pedestrian kind to make %s", pedType);
        return nullptr;
    }
    // Looked up at the first creation and kept for later ones. A refused name is logged, and the
    // pedestrian is still made, without a custom animation.
    if (customAnimation == nullptr && !animationName.empty()) {
        if (PlainFileName(animationName)) {
            customAnimation = CustomPedAnimation(*definition, animationName);
        } else {
            LogError("kxCreatePed: refused animation name %s", animationName);
        }
    }
    auto* pedestrian = new kxScriptPed(game, definition);
    if (customAnimation != nullptr) {
        pedestrian->skeleton->AddAnimation(customAnimation);
    }
    std::uint32_t target = 0;
    // The link is asked again for each pedestrian, so the target is the one that answers at that
    // moment. It stays 0 when there is no link or nobody handles the question.
    if (targetLink != 0 && owner != nullptr) {
        const LinkAnswer answer = AskLink(owner, targetLink);
        if (answer.handled) {
            target = answer.Last();
        }
    }
    pedestrian->SetPosition(position);
    pedestrian->SetRotation(rotation);
    // Under the reserved id, so that the id names this pedestrian on every machine.
    if (message.pedestrian != 0 && scene->Find(message.pedestrian) == nullptr) {
        scene->AddWithId(pedestrian, message.pedestrian);
    } else {
        if (message.pedestrian != 0) {
            LogInfo("kxCreatePed: id %u is taken, the pedestrian gets a new one", message.pedestrian);
        }
        scene->Add(pedestrian);
    }
    pedestrian->priority = priority;
    kxPedScript script;
    script.hasMode = 1;
    script.mode = mode;
    // Set even when there is no custom animation; the animation field is then null.
    script.useAnimation = 1;
    script.animation = customAnimation;
    script.hasFirstHitPoints = 1;
    script.firstHitPoints = hitPoints;
    script.hasSecondHitPoints = 1;
    script.secondHitPoints = maxHitPoints;
    script.target = target;
    pedestrian->HandleMessage(kxPedScriptName.id, &script, sizeof script, 0);
    // The id is taken only now because the pedestrian gets it on entering the scene.
    createdIds.push_back(pedestrian->id);
    return pedestrian;
}

void kxCreatePed::OnGetTriggerTarget(kxGetTriggerTarget& target) {
    Scene* scene = owner;
    // Pedestrians may have left the scene since they were made, so dead ids are dropped before
    // answering: with 5 and 9 stored and 5 gone, the answer is 9 alone. Without a scene the whole
    // list is emptied.
    createdIds.erase(std::remove_if(createdIds.begin(), createdIds.end(),
                                    [scene](std::uint32_t created) {
                                        return scene == nullptr || scene->Find(created) == nullptr;
                                    }),
                     createdIds.end());
    target.ids = createdIds;
}

void kxCreatePed::OnTriggerOrientation(kxTriggerOrientation& orientation) {
    orientation.position = position;
    orientation.rotation = rotation;
}

void kxCreatePed::OnTriggerRender(kxTriggerRender& render) {
    PedDefinition* definition = FindPedDefinition(pedType);
    if (definition == nullptr) {
        return;
    }
    auto* game = dynamic_cast<GameMLP*>(header.owner);
    if (definition->body != nullptr && game != nullptr && game->RenderVariables() != nullptr) {
        // The body is shared by all commands of the kind, so its parent is set again before each
        // preview.
        definition->body->SetParent(game->RenderVariables());
    }
    const Matrix44 placement = Matrix::FromRotationPosition(QuatToMatrix34(rotation), position);
    DrawPedPreview(definition, placement, render.passIndex);
}

void kxCreatePed::Release(void* payload) {
    if (owner != nullptr) {
        for (std::uint32_t created : createdIds) {
            // A pedestrian may already be gone, so each id is checked before it is destroyed.
            if (owner->Find(created) != nullptr) {
                owner->DestroyById(created);
            }
        }
    }
    createdIds.clear();
    // Comes last, after the work that still needs the scene and the id list.
    kxTrigger::Release(payload);
}

void kxCreatePed::Save(SerialWriter& writer) {
    writer.WriteString(pedType);
    writer.WriteVec3(position);
    // The rotation is stored as the bit patterns of x, y, z and w, so the four floats come back
    // exactly. Load must unpack them in this order.
    const std::uint32_t words[4] = {
        std::bit_cast<std::uint32_t>(rotation.x), std::bit_cast<std::uint32_t>(rotation.y),
        std::bit_cast<std::uint32_t>(rotation.z), std::bit_cast<std::uint32_t>(rotation.w)};
    writer.WriteU32x4(words);
    writer.PutSwapped(mode);
    writer.WriteString(animationName);
    writer.PutSwappedFloat(hitPoints);
    writer.PutSwappedFloat(maxHitPoints);
    writer.WriteObject(targetLink);
    writer.PutSwappedFloat(priority);
    kxTrigger::Save(writer);
}

void kxCreatePed::Load(SerialReader& reader) {
    reader.ReadString(pedType);
    reader.ReadVec3(position);
    std::uint32_t words[4] = {0, 0, 0, 0};
    reader.ReadU32x4(words);
    rotation = {std::bit_cast<float>(words[0]), std::bit_cast<float>(words[1]),
                std::bit_cast<float>(words[2]), std::bit_cast<float>(words[3])};
    mode = reader.ReadU32();
    reader.ReadString(animationName);
    hitPoints = reader.ReadF32();
    maxHitPoints = reader.ReadF32();
    reader.ReadObject(targetLink);
    // Data before revision 12 has no priority field. At revision 11 the value becomes 0.35 and
    // nothing is read; reading anyway would take four bytes from the trigger's fields that follow.
    priority = 0.35f;
    if (reader.dataRevision >= PRIORITY_REVISION) {
        priority = reader.ReadF32();
    }
    kxTrigger::Load(reader);
}
