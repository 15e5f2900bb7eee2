#pragma once
// Test support for the lighting's script commands: a game that owns triggers and is the world's game,
// with a drawn world (not initialised) over its own scene; the bytes of dumps built word by word; and
// writing commands to a dump and reading them back through the factory list.

#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "core/triggers/Trigger.h"
#include "lighting/LightingSubsystem.h"
#include "lighting/tests/LightingFixture.h"
#include "world/game/GameWorld.h"
#include "world/tests/FakeWorldGame.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ScriptWorldGame : public FakeWorldGame, public TriggerOwner {
public:
    bool HasHostSpace() const override { return host; }
    bool HasClientSpace() const override { return false; }
    bool ReplayPlaying() const override { return false; }
    void SendToAllConnections(std::uint32_t objectId, NameId, const void*, std::uint32_t) override {
        forwarded.push_back(objectId);
    }

    bool host = false;
    std::vector<std::uint32_t> forwarded;
};

// A dump's bytes, word by word, little-endian.
struct DumpWords {
    // The tag and the header words of a dump of that content version with one root.
    DumpWords& Header(std::uint32_t version) {
        bytes += "KX2";
        return U32(0).U32(SERIAL_DUMP_VERSION).U32(version).U32(1);
    }
    DumpWords& U32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
        return *this;
    }
    DumpWords& F32(float value) { return U32(std::bit_cast<std::uint32_t>(value)); }
    DumpWords& Floats(std::initializer_list<float> values) {
        for (float value : values) {
            F32(value);
        }
        return *this;
    }
    DumpWords& U8(std::uint8_t value) {
        bytes.push_back(static_cast<char>(value));
        return *this;
    }
    DumpWords& Str(const std::string& text) {
        U32(static_cast<std::uint32_t>(text.size()));
        bytes += text;
        return *this;
    }
    // The first reference of the root: index 0 and the class id.
    DumpWords& Object(NameId classId) { return U32(0).U32(classId); }
    // A trigger's base record without links.
    DumpWords& Base() { return U32(1).U32(2).U32(3).U32(4).U32(0); }

    std::string bytes;
};

class ScriptFixture : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        RegisterLightingSubsystem();
        game = std::make_unique<ScriptWorldGame>();
        game->scene = &game->contextScene;
        game->world = std::make_unique<GameWorld>(*game);
    }
    void TearDown() override {
        game.reset();
        LightingFixture::TearDown();
    }
    GameWorld& World() { return *static_cast<GameWorld*>(game->world.get()); }
    Scene& GameScene() { return game->contextScene; }

    // The command enters the game's scene, owned by the game.
    template <typename T>
    T& Adopt(T* command) {
        command->header.owner = game.get();
        GameScene().Add(command);
        return *command;
    }
    static void Fire(MessageHandler& object) {
        std::uint32_t sender = 0;
        object.HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
    }
    // The objects of the scene of that class.
    std::vector<MessageHandler*> OfClass(NameId classId) {
        std::vector<MessageHandler*> found;
        for (std::uint32_t id = 0; id < GameScene().nextId; ++id) {
            MessageHandler* object = GameScene().Find(id);
            if (object != nullptr && object->GetClassID() == classId) {
                found.push_back(object);
            }
        }
        return found;
    }
    // Reads the script into the game's scene through the factory list: its roots' scene ids.
    std::vector<std::uint32_t> ReadScript(const WString& path) {
        SerialReader reader;
        reader.scene = &GameScene();
        reader.context = static_cast<TriggerOwner*>(game.get());
        for (Factory* factory : CreatableClassFactories()) {
            reader.RegisterFactory(factory);
        }
        std::vector<std::uint32_t> roots;
        reader.Read(path, roots, 0);
        reader.Clear();
        return roots;
    }
    // The dump's root read into the game's scene, or null.
    MessageHandler* ReadRoot(const std::string& bytes) {
        folder.Write("Dump.kxScript", bytes);
        const std::vector<std::uint32_t> roots = ReadScript(u"Dump.kxScript");
        return roots.empty() ? nullptr : GameScene().Find(roots[0]);
    }
    // Writes the object as the dump's one root and reads it back.
    template <typename T>
    T* RoundTrip(MessageHandler& object) {
        SerialWriter writer;
        writer.scene = &GameScene();
        if (!writer.WriteOne(u"Dump.kxScript", object.id)) {
            return nullptr;
        }
        return dynamic_cast<T*>(ReadRoot(folder.Read("Dump.kxScript")));
    }

    std::unique_ptr<ScriptWorldGame> game;
};
