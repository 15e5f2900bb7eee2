/*
 * Applies a set of changes to pedestrians when triggered and remembers whom it changed. OnTrigger
 * collects pedestrian ids from Subjects, or from the firing value if those give none, loads the
 * animation on first need, sends each living pedestrian a kxPedScript and then fires its targets.
 * The ids gathered in ModifiedPeds later answer target requests, so other triggers can refer to
 * the same pedestrians. Loaded animations go to one list shared within the process and guarded by
 * a lock.
 */
#include "triggers/Modifiers.h"

#include "core/CriticalSection.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "render/Animation.h"
#include "render/Skeleton.h"
#include "triggers/EntityCommands.h"
#include "triggers/TriggerHooks.h"
#include "world/WorldMessages.h"

#include <algorithm>
#include <memory>

const RegistryName kxModifyPedName("kxModifyPed");
const RegistryName kxModifyCharacterName("kxModifyCharacter");

namespace {

const NameId SMART_PED_CLASS_ID = HashName("kxSmartPed");

// A file name inside a pedestrian's folder: no folder parts, no way out of it.
bool PlainFileName(const WString& name) {
    // The name goes into a path below the pedestrian's folder. Two dots in a row are refused
    // anywhere, so even "a..b" fails.
    return name.find(u'\\') == WString::npos && name.find(u'/') == WString::npos &&
           name.find(u"..") == WString::npos;
}

// The animations the commands loaded; pedestrians' skeletons keep pointing at them, so they stay.
// Server games fire their commands on their own threads: the list is locked.
struct LoadedAnimationList {
    InitializedCriticalSection lock;
    std::vector<std::unique_ptr<Animation>> animations;
};

::Animation* KeepAnimation(std::unique_ptr<::Animation> animation) {
    static LoadedAnimationList loaded;
    ::Animation* kept = animation.get();
    CriticalSectionLock hold(loaded.lock);
    // Moving the owner into the list leaves the object where it is, and a growing vector moves
    // only the owners, so kept stays valid.
    loaded.animations.push_back(std::move(animation));
    return kept;
}

// The pedestrians among the ids the link stands for, in order.
void CollectPeds(Scene* scene, std::uint32_t link, std::vector<std::uint32_t>& out) {
    // An entity reached through two links is listed twice; duplicates are not removed.
    for (std::uint32_t entityId : AskLink(scene, link).ids) {
        MessageHandler* entity = entityId != 0 ? scene->Find(entityId) : nullptr;
        if (entity != nullptr && entity->IsA(SMART_PED_CLASS_ID)) {
            out.push_back(entityId);
        }
    }
}

} // namespace

// ---- kxModifyPed ----

kxModifyPed::kxModifyPed(const kxModifyPed& other)
    : EngineObject(other), TargetTrigger(other.TargetTrigger), Subjects(other.Subjects),
      SetMode(other.SetMode), Mode(other.Mode), SetAnimation(other.SetAnimation), Animation(other.Animation),
      SetHP(other.SetHP), HP(other.HP), SetMaxHP(other.SetMaxHP), MaxHP(other.MaxHP),
      SetPriority(other.SetPriority), Priority(other.Priority) {}

kxModifyPed::kxModifyPed() {
    using Self = kxModifyPed;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<Self, std::uint32_t, &Self::OnTrigger>);
        table.Add(kxGetTriggerTargetName.id, [](Self& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.OnGetTriggerTarget(*static_cast<kxGetTriggerTarget*>(payload));
            }
        });
    });
}

void kxModifyPed::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    Scene* scene = owner;
    if (scene == nullptr) {
        // Without a scene no pedestrian can be found, but the targets still fire.
        FireTargets(0);
        return;
    }
    std::vector<std::uint32_t> peds;
    // Runs over a copy, so the loop holds even if asking a link changes Subjects.
    for (std::uint32_t subject : std::vector<std::uint32_t>(Subjects)) {
        CollectPeds(scene, subject, peds);
    }
    if (peds.empty()) {
        CollectPeds(scene, value, peds);
    }
    bool refusalLogged = false;
    for (std::uint32_t pedId : peds) {
        // Looked up by id again, because a message sent to an earlier pedestrian may have removed
        // this one; the cast of a null entity gives null and is skipped below.
        MessageHandler* entity = scene->Find(pedId);
        auto* ped = dynamic_cast<TriggerPed*>(entity);
        if (ped == nullptr || ped->PedHealth() == 0.0f) {
            continue;
        }
        // Loaded once, from the folder of the first living pedestrian met, and kept for the others
        // and for later firings.
        if (PedAnimation == nullptr && !Animation.empty()) {
            if (PlainFileName(Animation)) {
                // The leading :: names the class, since the member Animation hides it here.
                PedAnimation = KeepAnimation(std::make_unique<::Animation>(
                    Format("Pedestrians\\%s\\%s", ped->PedKind(), Animation), true));
            } else if (!refusalLogged) {
                refusalLogged = true;
                LogError("kxModifyPed: refused animation name %s", Animation);
            }
        }
        if (PedAnimation != nullptr) {
            if (Skeleton* skeleton = ped->PedSkeleton()) {
                skeleton->AddAnimation(PedAnimation);
            }
        }
        ped->SetPedPriority(Priority);
        kxPedScript script;
        script.hasMode = SetMode;
        script.mode = Mode;
        script.useAnimation = SetAnimation;
        script.animation = PedAnimation;
        script.hasFirstHitPoints = 1;
        script.firstHitPoints = HP;
        script.hasSecondHitPoints = 1;
        script.secondHitPoints = MaxHP;
        // Asked anew for each pedestrian, so a link whose answer varies can give them different
        // targets; without a TargetTrigger it is 0.
        script.target = TargetTrigger != 0 ? AskLink(scene, TargetTrigger).Last() : 0;
        entity->HandleMessage(kxPedScriptName.id, &script, sizeof script, 0);
        ModifiedPeds.push_back(pedId);
    }
    FireTargets(0);
}

void kxModifyPed::OnGetTriggerTarget(kxGetTriggerTarget& ask) {
    Scene* scene = owner;
    // Drops ids whose entity has left the scene; without a scene the whole list is emptied.
    std::erase_if(ModifiedPeds, [scene](std::uint32_t pedId) {
        return pedId == 0 || scene == nullptr || scene->Find(pedId) == nullptr;
    });
    // Replaces what the asker already held instead of adding to it.
    ask.ids = ModifiedPeds;
}

void kxModifyPed::Save(SerialWriter& writer) {
    WriteByte(writer, SetMode);
    writer.PutSwapped(Mode);
    WriteByte(writer, SetAnimation);
    writer.WriteString(Animation);
    WriteByte(writer, SetHP);
    writer.PutSwappedFloat(HP);
    WriteByte(writer, SetMaxHP);
    writer.PutSwappedFloat(MaxHP);
    writer.WriteObject(TargetTrigger);
    WriteLinkList(writer, Subjects);
    WriteByte(writer, SetPriority);
    writer.PutSwappedFloat(Priority);
    kxTrigger::Save(writer);
}

void kxModifyPed::Load(SerialReader& reader) {
    SetMode = ReadByte(reader);
    Mode = reader.ReadU32();
    SetAnimation = ReadByte(reader);
    reader.ReadString(Animation);
    SetHP = ReadByte(reader);
    HP = reader.ReadF32();
    SetMaxHP = ReadByte(reader);
    MaxHP = reader.ReadF32();
    reader.ReadObject(TargetTrigger);
    ReadLinkList(reader, Subjects);
    // Data of revision 11 or lower lacks these two fields, and reading them would shift all that
    // follows; the members then keep their values.
    if (reader.dataRevision >= 12) {
        SetPriority = ReadByte(reader);
        Priority = reader.ReadF32();
    }
    kxTrigger::Load(reader);
}

// ---- kxModifyCharacter ----

kxModifyCharacter::kxModifyCharacter() {
    using Self = kxModifyCharacter;
    HandlerTable<Self>::Get().FillOnce([](HandlerTable<Self>& table) {
        // The handler is empty: it changes nothing and fires no targets.
        table.Add(kxTriggerMessageName.id, [](Self&, void*, std::uint32_t, std::uint32_t) {});
    });
}
