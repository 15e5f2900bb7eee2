/*
 * When fired with FullStart set, moves pedestrians from PedPool to PlacedPeds. Place picks random
 * path points in the spawn rings and tests each with a sphere sized to a randomly chosen
 * pedestrian. The physics space reports what the sphere meets through OnCollisionCull, which
 * counts it in BlockedCount; a count of zero lets the pedestrian through. PedPool and PlacedPeds
 * together are the answer to kxGetTriggerTarget.
 */
#include "triggers/SpawnPedestrians.h"

#include "core/UpdatePayload.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "platform/win32/Random.h"
#include "triggers/EntityCommands.h"
#include "triggers/TriggerGame.h"
#include "triggers/TriggerHooks.h"
#include "world/WorldGame.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/physics/PhysicsSpace.h"

#include <cmath>

const RegistryName kxSpawnPedestriansName("kxSpawnPedestrians");

kxSpawnPedestrians::kxSpawnPedestrians() {
    HandlerTable<kxSpawnPedestrians>::Get().FillOnce([](HandlerTable<kxSpawnPedestrians>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxSpawnPedestrians, std::uint32_t, &kxSpawnPedestrians::OnTrigger>);
        table.Add(
            kxGetTriggerTargetName.id,
            SizedHandler<kxSpawnPedestrians, kxGetTriggerTarget, &kxSpawnPedestrians::OnGetTriggerTarget>);
        table.Add(kxCollisionCullName.id,
                  SizedHandler<kxSpawnPedestrians, kxCollisionCull, &kxSpawnPedestrians::OnCollisionCull>);
        table.Add(kxUpdateName.id, [](kxSpawnPedestrians&, void*, std::uint32_t, std::uint32_t) {});
    });
    SetUpTestSphere();
}

kxSpawnPedestrians::kxSpawnPedestrians(const kxSpawnPedestrians& other)
    : EngineObject(other), Subjects(other.Subjects), SpawnIn(other.SpawnIn), SpawnOut(other.SpawnOut),
      RemoveDistance(other.RemoveDistance), SpawnCount(other.SpawnCount), PedType(other.PedType),
      FullStart(other.FullStart), InstantEmpty(other.InstantEmpty) {
    // The copy needs its own set-up, because TestSphere.owner must point at the copy for the
    // collision messages to reach it. The pool is not copied: the destructor releases its entries,
    // and two owners would release them twice.
    SetUpTestSphere();
}

void kxSpawnPedestrians::SetUpTestSphere() {
    TestSphere.owner = this;
    TestSphere.SetCategoryBits(0);
    TestSphere.SetCollideBits(TEST_COLLIDE_BITS);
    TestSphere.flags |= TEST_FLAGS;
}

kxSpawnPedestrians::~kxSpawnPedestrians() {
    // Moved out first, so code that runs during a Release finds the member list already empty.
    const std::vector<MessageHandler*> pool = std::move(PedPool);
    PedPool.clear();
    for (MessageHandler* ped : pool) {
        ped->Release();
    }
}

void kxSpawnPedestrians::OnTrigger(std::uint32_t&) {
    // With FullStart at 0 nobody is placed, but the targets still fire.
    if (FullStart != 0) {
        Place();
    }
    FireTargets(0);
}

void kxSpawnPedestrians::Place() {
    SpawnRings.clear();
    auto* world = dynamic_cast<WorldGame*>(header.owner);
    if (Subjects.empty()) {
        TriggerGame* game = TriggerGameOf(header);
        const Vec3 centre = game != nullptr ? game->GameCameraPosition() : Vec3{};
        // The ring holds squared radii: SpawnIn 20 and SpawnOut 50 are stored as 400 and 2500.
        // Without a game the centre is the origin.
        SpawnRings.push_back(
            RingRecord{centre.x, centre.y, centre.z, SpawnIn * SpawnIn, SpawnOut * SpawnOut});
    }
    if (world == nullptr || world->pathNodes == nullptr) {
        return;
    }
    // SpawnCount comes from the file: the attempts stop once the pool is empty, as every later one
    // would place nobody.
    for (std::uint32_t attempt = 0; attempt < SpawnCount && !PedPool.empty(); ++attempt) {
        const std::int32_t point = PickRandomPointInRings(*world->pathNodes, SpawnRings, true);
        if (point < 0) {
            continue;
        }
        const std::size_t pick = static_cast<std::size_t>(win32::rand()) % PedPool.size();
        MessageHandler* ped = PedPool[pick];
        auto* shape = dynamic_cast<TriggerPed*>(ped);
        const Vec3 box = shape != nullptr ? shape->PedBoxSize() : Vec3{};
        // Three times the diagonal of the box: a size of 3, 4, 0 has the diagonal 5 and gives a
        // radius of 15. An object that is no TriggerPed gets 0.
        const float radius = 3.0f * std::sqrt(box.x * box.x + box.y * box.y + box.z * box.z);
        // A box with infinite or NaN sizes must not reach the physics space; the attempt is
        // dropped and the pedestrian stays in the pool.
        if (!std::isfinite(radius)) {
            continue;
        }
        // Must be reset before CollideGeom, during which OnCollisionCull raises it; a count left
        // from the last attempt would block this one. Without a physics space it stays 0 and the
        // point counts as free.
        BlockedCount = 0;
        TestSphere.SetRadius(radius);
        TestSphere.SetPosition(world->pathNodes->nodes[static_cast<std::size_t>(point)].position);
        if (world->physics != nullptr) {
            world->physics->CollideGeom(&TestSphere);
        }
        if (BlockedCount == 0) {
            // A pedestrian whose point was blocked is not erased and can be drawn again by a later
            // attempt.
            PedPool.erase(PedPool.begin() + static_cast<std::ptrdiff_t>(pick));
            PlacedPeds.push_back(ped);
        }
    }
}

void kxSpawnPedestrians::OnGetTriggerTarget(kxGetTriggerTarget& ask) {
    for (MessageHandler* ped : PlacedPeds) {
        ask.ids.push_back(ped->id);
    }
    for (MessageHandler* ped : PedPool) {
        ask.ids.push_back(ped->id);
    }
}

void kxSpawnPedestrians::OnCollisionCull(kxCollisionCull& cull) {
    // Refuses the contact, so the sphere detects objects without pushing them.
    cull.allow = 0;
    ++BlockedCount;
}

void kxSpawnPedestrians::Save(SerialWriter& writer) {
    WriteLinkList(writer, Subjects);
    writer.PutSwappedFloat(SpawnIn);
    writer.PutSwappedFloat(SpawnOut);
    writer.PutSwappedFloat(RemoveDistance);
    writer.PutSwapped(SpawnCount);
    writer.PutSwapped(PedType);
    WriteByte(writer, FullStart);
    WriteByte(writer, InstantEmpty);
    kxTrigger::Save(writer);
}

void kxSpawnPedestrians::Load(SerialReader& reader) {
    // Reads in the order Save writes; the base class's part comes last in both.
    ReadLinkList(reader, Subjects);
    SpawnIn = reader.ReadF32();
    SpawnOut = reader.ReadF32();
    RemoveDistance = reader.ReadF32();
    SpawnCount = reader.ReadU32();
    PedType = reader.ReadU32();
    FullStart = ReadByte(reader);
    InstantEmpty = ReadByte(reader);
    kxTrigger::Load(reader);
}
