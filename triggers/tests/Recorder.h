/*
 * Gives the trigger tests objects that can be put into a target list and that write down what
 * reaches them. Each handler passes its message to RecordMessage, which appends the object's name,
 * a word for the message and a value to the single log behind ReceivedLog. Tests compare that log
 * as a whole, so both the order and the number of messages count. The log outlives the objects and
 * the tests, which is why fixtures clear it in SetUp.
 */
#pragma once
// Test support: triggers that record, in one shared log, the messages of the firing protocol they get.

#include "core/objects/CreatableClasses.h"
#include "core/triggers/Trigger.h"

#include <cstdint>
#include <string>
#include <vector>

inline const RegistryName recorderName("kxTestRecorder");
inline const RegistryName delayRecorderName("kxTestDelayRecorder");

struct Received {
    std::string who;
    std::string message;
    std::uint32_t value = 0;
    // Member-wise equality lets a test compare the log with a list of expected entries in one
    // step.
    bool operator==(const Received&) const = default;
};

// The static inside an inline function is one object for the whole program, so every test source
// that includes this sees the same log.
inline std::vector<Received>& ReceivedLog() {
    static std::vector<Received> log;
    return log;
}

// The value is the first four bytes of the payload. A null or shorter payload is recorded as 0, so
// a 0 in the log can also mean that no value came.
template <typename T>
void RecordMessage(T& self, const char* message, void* payload, std::uint32_t size) {
    std::uint32_t value = 0;
    if (payload != nullptr && size >= 4) {
        value = *static_cast<std::uint32_t*>(payload);
    }
    ReceivedLog().push_back({self.name, message, value});
}

// Records kxTriggerMessage, kxTriggerAlternateMessage and kxTriggerReset; with releaseOnFire it
// releases the trigger of that id (or itself for its own id) when fired.
class Recorder : public EngineObject<Recorder, kxTrigger, recorderName> {
public:
    explicit Recorder(std::string who = "") : name(std::move(who)) {
        // The handler table belongs to the class and not to the object: the first recorder built
        // fills it and later ones find it filled. The handlers therefore capture nothing and take
        // the object as self.
        HandlerTable<Recorder>::Get().FillOnce([](HandlerTable<Recorder>& table) {
            table.Add(kxTriggerMessageName.id,
                      [](Recorder& self, void* payload, std::uint32_t size, std::uint32_t) {
                          // Recording comes before the release, because releasing its own id may
                          // destroy self; nothing reads self afterwards.
                          RecordMessage(self, "fire", payload, size);
                          if (self.releaseOnFire != 0 && self.owner != nullptr) {
                              // The id is looked up at the time of the firing, so a trigger that
                              // has already gone is skipped.
                              if (MessageHandler* doomed = self.owner->Find(self.releaseOnFire)) {
                                  doomed->Release();
                              }
                          }
                      });
            table.Add(kxTriggerAlternateMessageName.id,
                      [](Recorder& self, void* payload, std::uint32_t size, std::uint32_t) {
                          RecordMessage(self, "alternate", payload, size);
                      });
            table.Add(kxTriggerResetName.id, [](Recorder& self, void*, std::uint32_t, std::uint32_t) {
                // The payload is dropped on purpose; resets are logged with the value 0 whatever
                // the sender passed.
                RecordMessage(self, "reset", nullptr, 0);
            });
        });
    }
    std::string name;
    // Zero means that nothing is released.
    std::uint32_t releaseOnFire = 0;
};

// A recorder that takes the second pass of a firing.
class DelayRecorder : public EngineObject<DelayRecorder, kxTrigger, delayRecorderName> {
public:
    explicit DelayRecorder(std::string who = "") : name(std::move(who)) {
        HandlerTable<DelayRecorder>::Get().FillOnce([](HandlerTable<DelayRecorder>& table) {
            table.Add(kxTriggerMessageName.id,
                      [](DelayRecorder& self, void* payload, std::uint32_t size, std::uint32_t) {
                          RecordMessage(self, "fire", payload, size);
                      });
            table.Add(kxTriggerDelayName.id, [](DelayRecorder& self, void*, std::uint32_t, std::uint32_t) {
                RecordMessage(self, "delay", nullptr, 0);
            });
        });
    }
    std::string name;
};
