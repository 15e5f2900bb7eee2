#pragma once
// What the pooled projectiles of this folder (bombs, bullets, rockets) share. Each class T keeps a pool
// of the projectiles that left their scene by themselves, shared by every game of the process and
// locked (server games run on worker threads); one removed by its scene is about to be destroyed and is
// never pooled, and a destroyed one leaves the pool. The handler table, in this order: kxGameReset
// (leave), kxSceneAdd (announce the geometry, then T's OnSceneAdd), kxSceneDel (withdraw the geometry,
// T's OnSceneDel, then the pool), kxUpdate, kxVisTest, kxRender, kxContact (T's operations).
//
//     class kxBomb : public Projectile<kxBomb, kxBombName> { ... PhysicsGeom& Geometry(); ... };

#include "core/CriticalSection.h"
#include "core/NameId.h"
#include "core/objects/EngineObject.h"
#include "core/objects/PayloadAs.h"
#include "core/objects/Scene.h"
#include "vehicles/weapons/WeaponsLocal.h"
#include "world/WorldMessages.h"
#include "world/physics/PhysicsPayloads.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

class GameMLP;
struct RenderPassContext;

template <typename T, const RegistryName& Name>
class Projectile : public EngineObject<T, MessageHandler, Name> {
public:
    Projectile() {
        constructed.fetch_add(1, std::memory_order_relaxed);
        HandlerTable<T>::Get().FillOnce([](HandlerTable<T>& table) {
            table.Add(kxGameResetName.id, [](T& self, void*, std::uint32_t, std::uint32_t) { self.Leave(); });
            table.Add(kxSceneAddName.id, [](T& self, void*, std::uint32_t, std::uint32_t) {
                weapons::AnnounceGeometry(self.game, &self.Geometry(), true);
                self.OnSceneAdd();
            });
            table.Add(kxSceneDelName.id, [](T& self, void*, std::uint32_t, std::uint32_t) {
                weapons::AnnounceGeometry(self.game, &self.Geometry(), false);
                self.OnSceneDel();
                if (self.leaving) {
                    CriticalSectionLock lock(Lock());
                    List().push_back(&self);
                }
            });
            table.Add(kxUpdateName.id, weapons::UpdateHandler<T>);
            table.Add(kxVisTestName.id, SizedHandler<T, kxVisTest, &T::OnVisTest>);
            table.Add(kxRenderName.id, SizedHandler<T, const RenderPassContext, &T::OnRender>);
            table.Add(kxContactName.id, SizedHandler<T, kxContact, &T::OnContact>);
        });
    }
    ~Projectile() override {
        CriticalSectionLock lock(Lock());
        std::vector<Projectile*>& pool = List();
        pool.erase(std::remove(pool.begin(), pool.end(), this), pool.end());
    }
    Projectile(const Projectile&) = delete;
    Projectile& operator=(const Projectile&) = delete;

    // The last pooled projectile, or a new one; in no scene.
    static T* Take() {
        {
            CriticalSectionLock lock(Lock());
            std::vector<Projectile*>& pool = List();
            if (!pool.empty()) {
                Projectile* pooled = pool.back();
                pool.pop_back();
                return static_cast<T*>(pooled);
            }
        }
        return new T();
    }
    // The projectiles waiting for reuse, in pool order (a copy, taken under the pool's lock).
    static std::vector<T*> Pool() {
        CriticalSectionLock lock(Lock());
        std::vector<T*> copy;
        for (Projectile* pooled : List()) {
            copy.push_back(static_cast<T*>(pooled));
        }
        return copy;
    }
    // How many were ever constructed (any thread).
    static std::uint64_t Constructed() { return constructed.load(std::memory_order_relaxed); }

    // Out of the scene by itself, and so into the pool.
    void Leave() {
        if (this->owner == nullptr) {
            return;
        }
        leaving = true;
        this->owner->Remove(this);
        leaving = false;
    }

    // The scene id of the entity that fired it; contacts with it are ignored.
    std::uint32_t ownerId = 0;
    // The firing game.
    GameMLP* game = nullptr;

protected:
    // Nothing more at scene entry and exit unless T says so.
    void OnSceneAdd() {}
    void OnSceneDel() {}

private:
    static CriticalSection& Lock() {
        static InitializedCriticalSection lock;
        return lock;
    }
    static std::vector<Projectile*>& List() {
        // Never destroyed: pooled projectiles stay reachable until the process ends.
        static auto* pool = new std::vector<Projectile*>();
        return *pool;
    }

    bool leaving = false;
    static inline std::atomic<std::uint64_t> constructed{0};
};
