/*
 * Builds a carrier's turrets and their weapons from the property text of its model's nodes.
 * ReadTurretConfig must run first: it fills the list, with each new turret hanging on the carrier.
 * LinkTurrets then moves turrets under the parents they name and announces the scene entry from
 * the carrier outward. That announcement waits for the links because a turret measures its mount
 * against its parent on entry.
 */
#include "vehicles/weapons/TurretConfig.h"

#include "core/EngineString.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/objects/Scene.h"
#include "game/GameMLP.h"
#include "render/Model.h"
#include "vehicles/weapons/Rocket.h"
#include "vehicles/weapons/Turret.h"
#include "vehicles/weapons/Weapons.h"

#include <cmath>
#include <numbers>

namespace {

constexpr float DEGREES = std::numbers::pi_v<float> / 180.0f;

// One node's table and whether its bad numbers were logged.
struct NodeReader {
    // Both are references, so the table and the node must outlive the reader.
    const VarTree& table;
    const WString& node;
    bool logged = false;

    // The key's number, or the default when the key is absent or its number is not finite.
    float Float(const char16_t* key, float fallback) {
        const VarEntry entry = table.Get(key);
        if (!entry.isSet) {
            return fallback;
        }
        const float value = ToFloat(entry.value);
        if (std::isfinite(value)) {
            return value;
        }
        if (!logged) {
            logged = true;
            LogPrintf("Turret node %s: %s is not a finite number, the default is used", node, WString(key));
        }
        return fallback;
    }
    WString Text(const char16_t* key, const char16_t* fallback) const {
        return GetVarString(table.Get(key), fallback);
    }
};

// Gives null for null and for other entities, which lets LinkTurrets end its walk up the parents
// at the carrier.
kxTurret* AsTurret(MessageHandler* entity) {
    return entity != nullptr && entity->IsA(kxTurretName.id) ? static_cast<kxTurret*>(entity) : nullptr;
}

void ReadRocketKeys(NodeReader& reader, RocketWeapon& weapon) {
    // The weapon must already hold its parameter block when it comes here.
    RocketParams& params = *weapon.params;
    weapon.modelFile = reader.Text(u"WEAPONMODEL", u"Models\\Rocket.KXM");
    params.fireSound = reader.Text(u"WEAPONSOUND", u"Rocket_Fire.WAV");
    params.loopSound = reader.Text(u"WEAPONLOOP", u"Rocket_Loop.WAV");
    params.damage = reader.Float(u"BASEDAMAGE", 200.0f);
    params.homingLerp = reader.Float(u"HOMINGLERP", 2.5f);
    // Stored as a cosine because the rocket compares dot products: 45 degrees gives 0.707, and a
    // wider cone gives a smaller number.
    params.homingLimitCos = std::cos(reader.Float(u"HOMINGLIMIT", 45.0f) * DEGREES);
    params.velocityLerp = reader.Float(u"VELOCITYLERP", 0.9f);
    params.maxVelocity = reader.Float(u"MAXVELOCITY", 11500.0f);
    params.timeToLive = reader.Float(u"TTL", 10.0f);
    params.explosion = reader.Text(u"EXPLOSION", u"Explosion");
}

// The weapon the node names, in no scene yet; null for "None" and for a value that names no weapon.
MessageHandler* MakeWeapon(GameMLP& game, NodeReader& reader, kxTurret& turret) {
    const WString kind = reader.Text(u"WEAPON", u"None");
    if (EqualsNoCase(kind, u"kxTankCannon")) {
        return new kxTankCannon(&game);
    }
    if (EqualsNoCase(kind, u"kxChaingun")) {
        auto* gun = new kxChainGun(&game);
        std::vector<WString> found;
        // For this weapon the key is a search for files, which may fill in several fire sounds;
        // the rocket weapons take it as one name.
        FindFiles(found, reader.Text(u"WEAPONLOOP", u"Audio\\Chaingun_Fire.WAV"), true, false);
        gun->fireSounds = found;
        gun->bulletParams.baseDamage = reader.Float(u"BASEDAMAGE", 2.0f);
        gun->bulletParams.additionalDamage = reader.Float(u"ADDITIONALDAMAGE", 2.5f);
        gun->bps = reader.Float(u"BPS", 10.0f);
        gun->spread = reader.Float(u"SPREAD", 0.001f);
        // The gun is still made. The message is left out if this node has already logged a bad
        // number.
        if (!(gun->bps > 0.0f) && !reader.logged) {
            reader.logged = true;
            LogPrintf("Turret node %s: BPS %g never fires", reader.node, static_cast<double>(gun->bps));
        }
        return gun;
    }
    if (EqualsNoCase(kind, u"kxRocketLauncher")) {
        auto* launcher = new kxRocketLauncher(&game);
        ReadRocketKeys(reader, *launcher);
        return launcher;
    }
    if (EqualsNoCase(kind, u"kxRocket")) {
        auto* pod = new kxRocket(&game);
        ReadRocketKeys(reader, *pod);
        pod->nodes = turret.nodes;
        return pod;
    }
    if (EqualsNoCase(kind, u"kxBombLauncher")) {
        return new kxBombLauncher(&game);
    }
    // A misspelt weapon is logged and leaves the turret unarmed, while "None" does so silently.
    if (!EqualsNoCase(kind, u"None")) {
        LogPrintf("Invalid weapon %s", kind);
    }
    return nullptr;
}

} // namespace

void ReadTurretConfig(GameMLP& game, Model& model, std::vector<MessageHandler*>& turrets,
                      MessageHandler& owner, const char16_t* base) {
    Scene* scene = game.scene;
    if (scene == nullptr) {
        return;
    }
    const WString includeFolder = base != nullptr ? WString(base) : WString();
    for (std::uint32_t i = 0; i < model.nodes.count; ++i) {
        ModelNode& node = model.nodes.data[i];
        const std::unique_ptr<VarTree> table = LoadVarFile(node.propertyText, includeFolder);
        NodeReader reader{*table, node.name};
        if (!EqualsNoCase(reader.Text(u"ENTITY", u"None"), u"kxTurret")) {
            continue;
        }
        // Nodes of the same name, in any case of letters, drive one turret. The first supplies the
        // mount and the settings; of a later one only ENTITY is read before it joins.
        kxTurret* existing = nullptr;
        for (MessageHandler* entry : turrets) {
            kxTurret* turret = AsTurret(entry);
            if (turret != nullptr && EqualsNoCase(turret->name, node.name)) {
                existing = turret;
                break;
            }
        }
        if (existing != nullptr) {
            existing->nodes.push_back(&node);
            continue;
        }
        auto* turret = new kxTurret();
        turret->nodes.push_back(&node);
        turret->parent = &owner;
        turret->name = node.name;
        turret->parentName = reader.Text(u"PARENT", u"");
        // LIMITX is symmetric and wins over MINX and MAXX: 30 gives -30 to 30 degrees, or -0.524
        // to 0.524 radians after the conversion below. With none of the keys both limits are 0 and
        // the yaw stays fixed.
        if (table->Has(u"LIMITX")) {
            const float limit = reader.Float(u"LIMITX", 0.0f);
            turret->minYaw = -limit;
            turret->maxYaw = limit;
        } else {
            turret->minYaw = reader.Float(u"MINX", 0.0f);
            turret->maxYaw = reader.Float(u"MAXX", 0.0f);
        }
        if (table->Has(u"LIMITY")) {
            const float limit = reader.Float(u"LIMITY", 0.0f);
            turret->minPitch = -limit;
            turret->maxPitch = limit;
        } else {
            turret->minPitch = reader.Float(u"MINY", 0.0f);
            turret->maxPitch = reader.Float(u"MAXY", 0.0f);
        }
        turret->minYaw *= DEGREES;
        turret->maxYaw *= DEGREES;
        turret->minPitch *= DEGREES;
        turret->maxPitch *= DEGREES;
        // The default is in effect no limit: in a frame of 0.01 seconds it allows about 17 million
        // radians, far more than any turn needs.
        turret->yawRate = reader.Float(u"VELLIMITX", 1e11f) * DEGREES;
        turret->pitchRate = reader.Float(u"VELLIMITY", 1e11f) * DEGREES;
        // A bit mask, so it is read as an integer. Without the key it is 0, and the turret answers
        // only to channel 0.
        turret->channelMask = static_cast<std::uint32_t>(ToInt(reader.Text(u"WEAPONID", u"0")));
        // Registered but not yet told of its scene entry; LinkTurrets does that once the parent is
        // settled.
        scene->RegisterNew(turret);
        if (MessageHandler* weapon = MakeWeapon(game, reader, *turret)) {
            if (auto* common = dynamic_cast<WeaponCommon*>(weapon)) {
                // Set before Add, so the weapon knows its carrier when it enters the scene.
                common->carrier = &owner;
            }
            scene->Add(weapon);
            turret->weapon = weapon->id;
        }
        turrets.push_back(turret);
    }
}

void LinkTurrets(GameMLP& game, std::vector<MessageHandler*>& turrets, MessageHandler& owner) {
    for (MessageHandler* childEntry : turrets) {
        kxTurret* child = AsTurret(childEntry);
        if (child == nullptr || child->parentName.empty()) {
            continue;
        }
        for (MessageHandler* parentEntry : turrets) {
            kxTurret* parent = AsTurret(parentEntry);
            if (parent == nullptr || !EqualsNoCase(child->parentName, parent->name)) {
                continue;
            }
            // The parent's chain up to the carrier must not pass through the child.
            bool cycle = false;
            // If A names B and B names A, A is hung on B first. For B the walk then starts at A
            // and reaches B, so B stays on the carrier. A turret naming itself is caught at the
            // first step.
            for (kxTurret* up = parent; up != nullptr; up = AsTurret(up->parent)) {
                if (up == child) {
                    cycle = true;
                    break;
                }
            }
            if (cycle) {
                LogPrintf("Turret %s: parent %s would close a cycle, the turret stays on its carrier",
                          child->name, parent->name);
                continue;
            }
            // This also takes the child out of the group announced below, whose parent is the
            // carrier.
            child->parent = parent;
            parent->children.push_back(child);
        }
    }
    if (game.scene == nullptr) {
        return;
    }
    for (MessageHandler* entry : turrets) {
        kxTurret* turret = AsTurret(entry);
        // Only the turrets directly on the carrier are told here. Each passes the message to its
        // children after computing its own pose; telling the children here too would run their
        // entry twice.
        if (turret != nullptr && turret->parent == &owner) {
            game.scene->SendSceneAdd(turret);
        }
    }
}
