#pragma once
// Test support: a demo script of the build's data folder read into a scene of its own with the engine's
// reader, the subsystems that make its commands registered; its commands by class.

#include "cars/CarsSubsystem.h"
#include "characters/CharactersSubsystem.h"
#include "core/tests/TestScene.h"
#include "game/GameSubsystem.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/tests/DumpBytes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class BuiltScript {
public:
    explicit BuiltScript(const WString& path) {
        RegisterTriggersSubsystem();
        RegisterGameSubsystem();
        RegisterCarsSubsystem();
        RegisterCharactersSubsystem();
        bool failed = true;
        roots = ReadDump(path, scene, nullptr, &failed);
        ok = !failed && roots.size() == 1;
    }
    template <typename T>
    std::vector<T*> All() {
        std::vector<T*> found;
        for (const auto& [id, object] : scene.idMap) {
            if (auto* typed = dynamic_cast<T*>(object)) {
                found.push_back(typed);
            }
        }
        return found;
    }
    // Whether the start trigger fires the command.
    bool Started(const MessageHandler& command) {
        auto* start = dynamic_cast<kxStartTrigger*>(scene.Find(roots.front()));
        return start != nullptr &&
               std::find(start->targets.begin(), start->targets.end(), command.id) != start->targets.end();
    }

    TestScene scene;
    std::vector<std::uint32_t> roots;
    bool ok = false;
};
