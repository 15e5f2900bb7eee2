/*
 * Turns a physics message into something a test can inspect. Constructing an owner fills the
 * handler table of its class; HandleMessage then passes each message to HandleMessageIn along with
 * the class and its base. The matching handler writes a journal line and then runs the test's
 * callback, if one is set, on the sender's own payload. Owners can share one journal, so its order
 * shows which owner was reached first. Contact forces go into a vector instead.
 */
#pragma once
// Test support: owners that record the physics messages they receive and answer through callbacks.

#include "core/objects/MessageHandler.h"
#include "world/physics/PhysicsPayloads.h"

#include <functional>
#include <string>
#include <vector>

inline const RegistryName recorderName("kxTestPhysicsRecorder");
inline const RegistryName forceRecorderName("kxTestPhysicsForceRecorder");

// Handles the collision messages; each one appends "<name>:<message>" to the shared journal.
class Recorder : public MessageHandler {
public:
    Recorder(std::string ownerName, std::vector<std::string>* sharedJournal)
        : name(std::move(ownerName)), journal(sharedJournal) {
        // The table is reached through the type, not the object, so the handlers capture nothing
        // and find their owner through self.
        HandlerTable<Recorder>::Get().FillOnce([](HandlerTable<Recorder>& table) {
            table.Add(kxCollisionCullName.id, [](Recorder& self, void* p, std::uint32_t, std::uint32_t) {
                // Noted before the callback runs, so anything the callback adds to the same
                // journal comes after this entry.
                self.Note("cull");
                if (self.onCull) {
                    // The cast is unchecked and the size argument ignored: a sender must pair this
                    // id with a kxCollisionCull.
                    self.onCull(*static_cast<kxCollisionCull*>(p));
                }
            });
            table.Add(kxCollisionName.id, [](Recorder& self, void* p, std::uint32_t, std::uint32_t) {
                self.Note("collision");
                if (self.onCollision) {
                    self.onCollision(*static_cast<kxCollision*>(p));
                }
            });
            table.Add(kxContactName.id, [](Recorder& self, void* p, std::uint32_t, std::uint32_t) {
                self.Note("contact");
                // Counts even when there is neither a journal nor a callback.
                ++self.contacts;
                if (self.onContact) {
                    self.onContact(*static_cast<kxContact*>(p));
                }
            });
            table.Add(kxTriangleContactName.id, [](Recorder& self, void* p, std::uint32_t, std::uint32_t) {
                auto& t = *static_cast<kxTriangleContact*>(p);
                // The index is part of the entry: triangle 7 on owner "a" gives "a:triangle 7".
                self.Note("triangle " + std::to_string(t.triangle));
                if (self.onTriangle) {
                    self.onTriangle(t);
                }
            });
        });
    }
    WString GetClassName() const override { return recorderName.name; }
    NameId GetClassID() const override { return recorderName.id; }
    bool IsA(NameId classId) const override { return classId == recorderName.id; }
    bool HasHandler(NameId messageId) const override {
        return HasHandlerIn<Recorder, MessageHandler>(*this, messageId);
    }
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        return HandleMessageIn<Recorder, MessageHandler>(*this, messageId, payload, size, flags);
    }

    // With a null journal this does nothing, so an owner can be used for its callbacks and counter
    // alone.
    void Note(const std::string& what) {
        if (journal != nullptr) {
            journal->push_back(name + ":" + what);
        }
    }

    std::string name;
    // Borrowed, not owned; it must outlive the owners that write to it.
    std::vector<std::string>* journal;
    int contacts = 0;
    // An empty callback is skipped. The payload comes as a non-const reference, so a callback can
    // change what the sender reads back.
    std::function<void(kxCollisionCull&)> onCull;
    std::function<void(kxCollision&)> onCollision;
    std::function<void(kxContact&)> onContact;
    std::function<void(kxTriangleContact&)> onTriangle;
};

// Also asks for the contact forces after the step.
class ForceRecorder : public Recorder {
public:
    ForceRecorder(std::string ownerName, std::vector<std::string>* sharedJournal)
        : Recorder(std::move(ownerName), sharedJournal) {
        // The base constructor has already run and seen to Recorder's table, so just the force
        // message is added here.
        HandlerTable<ForceRecorder>::Get().FillOnce([](HandlerTable<ForceRecorder>& table) {
            table.Add(kxPhysicsForceName.id, [](ForceRecorder& self, void* p, std::uint32_t, std::uint32_t) {
                // Stored as a copy, in order of arrival, so it stays readable after the sender's
                // payload is gone. Nothing is written to the journal.
                self.forces.push_back(*static_cast<kxPhysicsForce*>(p));
            });
        });
    }
    WString GetClassName() const override { return forceRecorderName.name; }
    NameId GetClassID() const override { return forceRecorderName.id; }
    // Matches both ids, so code that looks for a Recorder accepts this class too.
    bool IsA(NameId classId) const override {
        return classId == forceRecorderName.id || Recorder::IsA(classId);
    }
    bool HasHandler(NameId messageId) const override {
        return HasHandlerIn<ForceRecorder, Recorder>(*this, messageId);
    }
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        return HandleMessageIn<ForceRecorder, Recorder>(*this, messageId, payload, size, flags);
    }

    std::vector<kxPhysicsForce> forces;
};
