/*
 * Loads the pedestrian kinds from the folders under Pedestrians and hands them out by name.
 * LoadPedDefinitions fills one program-wide list, with LoadPedDefinition collecting the body, box,
 * animations and sound paths of each kind. FindPedDefinition then searches that list, so it needs
 * the loading to have happened. Custom animations and the preview skeleton are added to a kind
 * later, on first use. One lock covers both the loading and the custom animations.
 */
#include "characters/pedestrians/PedDefinition.h"

#include "core/CriticalSection.h"
#include "core/Engine.h"
#include "core/EngineVideo.h"
#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "render/Animation.h"
#include "render/Model.h"
#include "render/Skeleton.h"
#include "render/SoftMesh.h"
#include "render/VideoDevice.h"

#include <numbers>

namespace {

CriticalSection& PedDefinitionsLock() {
    // Allocated and never deleted, so the lock stays usable while other static objects are
    // destroyed at program end.
    static auto* lock = new InitializedCriticalSection();
    return *lock;
}

std::unique_ptr<Animation> LoadPedAnimation(const WString& name, const char16_t* file, bool report) {
    // For a kind called Guard and the file Walk, the path is Pedestrians\Guard\Walk.KXA.
    return std::make_unique<Animation>(Format("Pedestrians\\%s\\%s.KXA", name, file), report);
}

// The attack animations of one pattern into `group`, and each into attackAnims with its sound.
void LoadAttacks(PedDefinition& definition, const WString& pattern,
                 DynArray<std::unique_ptr<Animation>>& group) {
    std::vector<WString> files;
    FindFiles(files, pattern, true, true);
    group.Resize(static_cast<std::uint32_t>(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i) {
        group.data[i] = std::make_unique<Animation>(files[i], true);
        // attackAnims only borrows the pointer; the group owns the animation. The sound is pushed
        // in the same pass, so index i means the same attack in both lists.
        definition.attackAnims.push_back(group.data[i].get());
        // Drops the four characters of ".KXA", so AttackH1.KXA is paired with AttackH1.WAV.
        // Whether that sound file exists is not checked here.
        const WString stem = Substring(files[i], 0, static_cast<int>(files[i].size()) - 4);
        definition.attackSounds.push_back(Format("%s.WAV", stem));
    }
}

// The bare names of the pattern's files, each made "Pedestrians\<name>\<file>".
DynArray<WString> ListSounds(const WString& name, const char16_t* pattern) {
    DynArray<WString> sounds = ListFiles(Format("Pedestrians\\%s\\%s", name, pattern));
    for (std::uint32_t i = 0; i < sounds.count; ++i) {
        sounds.data[i] = Format("Pedestrians\\%s\\%s", name, sounds.data[i]);
    }
    return sounds;
}

} // namespace

// Both are defined here, where the types held by the unique_ptr members are complete, as deleting
// them requires.
PedDefinition::PedDefinition() = default;
PedDefinition::~PedDefinition() = default;

DynArray<PedDefinition*>& PedDefinitionList() {
    // Never destroyed: pedestrians keep using their kinds until the program ends.
    static auto* list = new DynArray<PedDefinition*>();
    return *list;
}

void LoadPedDefinitions() {
    // Held for the whole load, so a second caller waits and then finds the list filled.
    CriticalSectionLock hold(PedDefinitionsLock());
    DynArray<PedDefinition*>& list = PedDefinitionList();
    // A search that found no kinds leaves the count at 0, so the next call searches again.
    if (list.count > 0) {
        return;
    }
    // On Windows this pattern matches names without an extension, which suits the kind folders.
    const DynArray<WString> names = ListFiles(u"Pedestrians\\*.");
    list.SetSize(names.count);
    for (std::uint32_t i = 0; i < names.count; ++i) {
        list.data[i] = LoadPedDefinition(names.data[i]);
    }
}

PedDefinition* LoadPedDefinition(const WString& name) {
    auto* definition = new PedDefinition();
    definition->name = name;
    definition->skinPath = Format("Pedestrians\\%s\\Body.KXSK", name);

    const WString bodyFile = Format("Pedestrians\\%s\\Body.KXM", name);
    // Without a video engine, or on a device lacking hardware vertex shaders, the body is a
    // SoftMesh instead of a plain Model.
    const bool hardwareSkinning =
        Engine.video != nullptr &&
        (Engine.video->DeviceFlags() & VideoDevice::DEVICE_HARDWARE_VERTEX_SHADERS) != 0;
    if (hardwareSkinning) {
        definition->body = std::make_unique<Model>(bodyFile, WString());
    } else {
        definition->body = std::make_unique<SoftMesh>(bodyFile);
    }
    // The box is turned by 180 degrees about the up axis, which negates x and z of the centre and
    // keeps the extents. A centre of (1, 9, 2) with half extents (3, 9, 2) gives boxCentre (-1, 9,
    // -2) and, after doubling, boxSize (6, 18, 4).
    Matrix44 halfTurn = MATRIX44_IDENTITY;
    Matrix::PreRotateAxis(halfTurn, VEC3_UP, std::numbers::pi_v<float>);
    const Box box = TransformBox({definition->body->centre, definition->body->halfExtents}, halfTurn);
    definition->boxCentre = box.centre;
    definition->boxSize = Vec3Scale(box.halfExtents, 2.0f);

    definition->walkAnim = LoadPedAnimation(name, u"Walk", true);
    definition->jumpAnim = LoadPedAnimation(name, u"Jump", true);
    definition->runAnim = LoadPedAnimation(name, u"Run", true);
    definition->dieFrontAnim = LoadPedAnimation(name, u"die_front", true);
    definition->dieBackAnim = LoadPedAnimation(name, u"die_back", true);
    definition->hitAnim = LoadPedAnimation(name, u"Hit", true);
    // From here on the files are loaded with reporting off, unlike the six above. The field still
    // receives an Animation object either way, so a null test does not tell whether the file was
    // there.
    definition->launchAnim = LoadPedAnimation(name, u"Launch", false);
    definition->show1Anim = LoadPedAnimation(name, u"Show1", false);
    definition->show2Anim = LoadPedAnimation(name, u"Show2", false);
    definition->standShootAnim = LoadPedAnimation(name, u"StandShoot", false);
    definition->walkShootAnim = LoadPedAnimation(name, u"WalkFShoot", false);
    definition->runShootAnim = LoadPedAnimation(name, u"RunFShoot", false);
    definition->strafeLeftShootAnim = LoadPedAnimation(name, u"WalkLShoot", false);
    definition->strafeRightShootAnim = LoadPedAnimation(name, u"WalkRShoot", false);
    definition->waveAnim = LoadPedAnimation(name, u"Wave", false);
    definition->idleAnim = LoadPedAnimation(name, u"Idle", false);
    definition->prayAnim = LoadPedAnimation(name, u"Pray", false);

    // The high attacks go first, and this order fixes the indices in attackAnims: with two high
    // attacks and one low, the low one is at index 2.
    LoadAttacks(*definition, Format("Pedestrians\\%s\\AttackH*.KXA", name), definition->attackHighAnims);
    LoadAttacks(*definition, Format("Pedestrians\\%s\\AttackL*.KXA", name), definition->attackLowAnims);

    // Only paths are collected for the sounds; a pattern without matches leaves an empty list.
    definition->hitSounds = ListSounds(name, u"Hit*.WAV");
    definition->dieSounds = ListSounds(name, u"Die*.WAV");
    definition->screamSounds = ListSounds(name, u"Scream*.WAV");
    definition->shoutSounds = ListSounds(name, u"Shout*.WAV");
    definition->gunFireSounds = ListSounds(name, u"gun_fire*.WAV");
    definition->praySounds = ListSounds(name, u"Pray*.WAV");
    return definition;
}

Animation* CustomPedAnimation(PedDefinition& definition, const WString& fileName) {
    // Covers search and insertion together, so two callers asking for the same file cannot both
    // add it.
    CriticalSectionLock hold(PedDefinitionsLock());
    for (const auto& [name, animation] : definition.customAnims) {
        if (name == fileName) {
            return animation.get();
        }
    }
    auto& added = definition.customAnims.emplace_back(
        fileName,
        std::make_unique<Animation>(Format("Pedestrians\\%s\\%s", definition.name, fileName), true));
    // The pointer stays valid when customAnims grows, because growth moves the unique_ptr and not
    // the animation. The kind remains the owner.
    return added.second.get();
}

PedDefinition* FindPedDefinition(const WString& name) {
    const DynArray<PedDefinition*>& list = PedDefinitionList();
    for (std::uint32_t i = 0; i < list.count; ++i) {
        // The kind's name only has to start with the requested one, ignoring case; among several
        // matches the first in the list wins.
        if (list.data[i] != nullptr && StartsWithNoCase(list.data[i]->name, name)) {
            return list.data[i];
        }
    }
    LogPrintf("Unable to find Ped: %s", name);
    // An unknown name is logged and answered with the first kind, so callers get null only while
    // the list is empty.
    return list.count > 0 ? list.data[0] : nullptr;
}

void DrawPedPreview(PedDefinition* definition, const Matrix44& placement, std::uint32_t pass) {
    if (definition == nullptr || definition->body == nullptr) {
        return;
    }
    // Built at the first preview and then kept with the kind, so all previews of a kind share one
    // skeleton.
    if (definition->previewSkeleton == nullptr) {
        definition->previewSkeleton =
            std::make_unique<Skeleton>(definition->skinPath, definition->body.get());
    }
    Matrix44 scale = MATRIX44_IDENTITY;
    Matrix44Scale(scale, {PedScale, PedScale, PedScale});
    // The scale stands on the left and the translation is in row 3, so the body is scaled about
    // its own origin and the placement's position is not.
    Matrix44 world = Matrix44Multiply(scale, placement);
    const float rise = (definition->boxCentre.y + 10.0f) * PedScale;
    world.At(3, 1) += rise;
    world.At(3, 1) += rise;
    definition->previewSkeleton->DrawSkinnedMesh(world, pass, 0);
}
