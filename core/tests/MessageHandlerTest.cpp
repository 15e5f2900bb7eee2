/*
 * Checks how a message finds its handler. Each class has one table shared by its objects and
 * filled by the first constructor to run; HandleMessage looks in the table of the object's own
 * class, then in its base's, and returns 1 if a handler ran and 0 if none did. The small classes
 * here each set up one situation: overriding, filling from several threads, and an entry with no
 * handler. Handlers of the first two write to one list, which shows which of them ran and in what
 * order.
 */
#include "core/objects/MessageHandler.h"

#include "core/objects/EngineObject.h"
#include "core/objects/Payloads.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// These names are objects at namespace scope because the classes below take them as template
// arguments, which needs static storage.
const RegistryName testBaseName("kxTestDispatchBase");
const RegistryName testDerivedName("kxTestDispatchDerived");
const RegistryName messageA("kxTestMessageA");
const RegistryName messageB("kxTestMessageB");
const RegistryName messageC("kxTestMessageC");

// Handles A and B; the handlers note which class's handler ran and the object's class.
class TestBase : public EngineObject<TestBase, MessageHandler, testBaseName> {
public:
    TestBase() {
        // Each construction calls this, but only the first one fills the table. The handlers
        // capture nothing and get the object as self, since the table outlives any single object.
        HandlerTable<TestBase>::Get().FillOnce([](HandlerTable<TestBase>& table) {
            table.Add(messageA.id, [](TestBase& self, void*, std::uint32_t, std::uint32_t) {
                // The class name is asked of the object, so a derived object reports its own class
                // even inside the base's handler.
                self.ran.push_back("base A on " + ToNarrow(self.GetClassName()));
            });
            table.Add(messageB.id, [](TestBase& self, void*, std::uint32_t, std::uint32_t) {
                self.ran.push_back("base B");
            });
        });
    }

    std::vector<std::string> ran;
};

// Handles B (over the base's) and C.
class TestDerived : public EngineObject<TestDerived, TestBase, testDerivedName> {
public:
    TestDerived() {
        HandlerTable<TestDerived>::Get().FillOnce([](HandlerTable<TestDerived>& table) {
            // This entry hides the base's handler for B and does not call it, so a derived object
            // never logs base B.
            table.Add(messageB.id, [](TestDerived& self, void*, std::uint32_t, std::uint32_t) {
                self.ran.push_back("derived B");
            });
            table.Add(messageC.id, [](TestDerived& self, void* payload, std::uint32_t, std::uint32_t) {
                // The payload has no type of its own and is read as an int unchecked, so C must be
                // sent with a pointer to an int.
                self.ran.push_back("derived C " + std::to_string(*static_cast<int*>(payload)));
            });
        });
    }
};

// Its table is first filled by objects constructed on several threads at once.
const RegistryName countedName("kxTestCounted");
// No other test constructs this class, so its table is still empty when the threads start.
class TestCounted : public EngineObject<TestCounted, MessageHandler, countedName> {
public:
    TestCounted() {
        HandlerTable<TestCounted>::Get().FillOnce([](HandlerTable<TestCounted>& table) {
            table.Add(messageA.id, [](TestCounted& self, void*, std::uint32_t, std::uint32_t) { ++self.a; });
            table.Add(messageB.id, [](TestCounted& self, void*, std::uint32_t, std::uint32_t) { ++self.b; });
        });
    }

    // Plain counters are enough, because each object gets messages from one thread only.
    int a = 0;
    int b = 0;
};

// A table entry without a handler, as a bad registration would leave it.
const RegistryName emptyEntryName("kxTestEmptyEntry");
class TestEmptyEntry : public EngineObject<TestEmptyEntry, MessageHandler, emptyEntryName> {
public:
    TestEmptyEntry() {
        HandlerTable<TestEmptyEntry>::Get().FillOnce(
            [](HandlerTable<TestEmptyEntry>& table) { table.Add(messageA.id, nullptr); });
    }
};

} // namespace

TEST(MessageHandlerTest, DerivedTableFirstThenTheBaseWithTheFullObject) {
    TestDerived object;
    MessageHandler& handler = object;
    int value = 7;
    // A is missing from the derived table and is found in the base's, B is found in the derived
    // one first, and C reads the 7. Nothing handles kxUpdateName, so it returns 0 and leaves the
    // list alone.
    EXPECT_EQ(handler.HandleMessage(messageA.id, nullptr, 0, 0), 1u);
    EXPECT_EQ(handler.HandleMessage(messageB.id, nullptr, 0, 0), 1u);
    EXPECT_EQ(handler.HandleMessage(messageC.id, &value, sizeof value, 0), 1u);
    EXPECT_EQ(handler.HandleMessage(kxUpdateName.id, nullptr, 0, 0), 0u);
    EXPECT_EQ(object.ran,
              (std::vector<std::string>{"base A on kxTestDispatchDerived", "derived B", "derived C 7"}));

    EXPECT_TRUE(handler.HasHandler(messageA.id));
    EXPECT_TRUE(handler.HasHandler(messageC.id));
    EXPECT_FALSE(handler.HasHandler(kxUpdateName.id));
    EXPECT_TRUE(handler.IsA(testBaseName.id));
    // IsA looks towards the bases only: a derived object is also a TestBase, but not the other way
    // round.
    EXPECT_FALSE(TestBase().IsA(testDerivedName.id));

    // The base class alone does not know C; its B is its own.
    TestBase base;
    EXPECT_FALSE(base.HasHandler(messageC.id));
    base.HandleMessage(messageB.id, nullptr, 0, 0);
    EXPECT_EQ(base.ran, (std::vector<std::string>{"base B"}));
}

TEST(MessageHandlerTest, ThreadsFillATableOnceAndDispatchWithTheirOwnCaches) {
    constexpr int THREADS = 4;
    constexpr int MESSAGES = 20000;
    // The vector has its full size before the threads start, so each writes its own element and
    // nothing is moved under another thread.
    std::vector<TestCounted*> objects(THREADS, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &objects] {
            // Construction happens inside the thread so that the first fills can collide; the main
            // thread deletes the objects after the join.
            auto* object = new TestCounted();
            objects[static_cast<std::size_t>(t)] = object;
            // Alternating messages: a shared cache changed between test and call would run the wrong one.
            for (int i = 0; i < MESSAGES; ++i) {
                object->HandleMessage(i % 2 == 0 ? messageA.id : messageB.id, nullptr, 0, 0);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Four constructors ran, yet there are two entries, A and B, so the table was filled once.
    // With alternating ids each counter ends at 20000 / 2 = 10000.
    EXPECT_EQ(HandlerTable<TestCounted>::Get().Count(), 2u);
    for (TestCounted* object : objects) {
        EXPECT_EQ(object->a, MESSAGES / 2);
        EXPECT_EQ(object->b, MESSAGES / 2);
        delete object;
    }
}

TEST(MessageHandlerTest, PayloadDefaultsAndTheirNames) {
    const kxOrientation orientation;
    // The default rotation is the identity, w = 1 with the rest 0; an all-zero quaternion would
    // not be a rotation.
    EXPECT_EQ(orientation.rotation.w, 1.0f);
    EXPECT_EQ(orientation.rotation.x + orientation.rotation.y + orientation.rotation.z, 0.0f);
    EXPECT_EQ(orientation.position.x + orientation.vector.z, 0.0f);
    const kxTargetMessage target;
    EXPECT_EQ(target.target, 0u);
    EXPECT_EQ(target.rotation.w, 1.0f);
    EXPECT_EQ(target.value.x + target.value.y + target.value.z + target.value.w, 0.0f);
    // The arguments are position, rotation and vector in that order. Position and vector have the
    // same type, so the compiler would not notice a swap.
    const kxRespawnMessage respawn(Vec3{1, 2, 3}, Quat{0, 1, 0, 0}, Vec3{4, 5, 6});
    EXPECT_EQ(respawn.position.y, 2.0f);
    EXPECT_EQ(respawn.rotation.y, 1.0f);
    EXPECT_EQ(respawn.vector.z, 6.0f);
    const kxDamageMessage damage;
    EXPECT_EQ(damage.source + damage.second + damage.flag1 + damage.flag2, 0u);

    // at() throws for an unknown id, so a name that was never registered fails the test as well as
    // a wrong one.
    EXPECT_EQ(NameRegistry().at(kxOrientationName.id), u"kxOrientation");
    EXPECT_EQ(NameRegistry().at(kxDamageMessageName.id), u"kxDamageMessage");
}

TEST(MessageHandlerTest, IdZeroAndEmptyEntriesHaveNoHandler) {
    // Ids come from files and dumps: 0 must not reach the cache's empty entry.
    TestDerived derived;
    TestEmptyEntry empty;
    // Both kinds of object are tried, one with real handlers and one whose only entry is null.
    for (MessageHandler* object :
         {static_cast<MessageHandler*>(&derived), static_cast<MessageHandler*>(&empty)}) {
        EXPECT_FALSE(object->HasHandler(0));
        EXPECT_EQ(object->HandleMessage(0, nullptr, 0, 0), 0u);
    }
    // An entry with a null handler counts as no entry: the message is reported as unhandled and
    // the null is never called.
    EXPECT_FALSE(empty.HasHandler(messageA.id));
    EXPECT_EQ(empty.HandleMessage(messageA.id, nullptr, 0, 0), 0u);
}

TEST(MessageHandlerTest, EngineObjectsReportTheirNamesAndRegisterThem) {
    TestDerived derived;
    const MessageHandler& handler = derived;
    EXPECT_EQ(handler.GetClassName(), u"kxTestDispatchDerived");
    EXPECT_EQ(handler.GetClassID(), testDerivedName.id);
    EXPECT_TRUE(handler.IsA(testDerivedName.id));
    EXPECT_FALSE(handler.IsA(countedName.id));
    EXPECT_EQ(NameRegistry().at(testBaseName.id), u"kxTestDispatchBase");
    EXPECT_EQ(NameRegistry().at(testDerivedName.id), u"kxTestDispatchDerived");
    // A copy keeps the class and belongs to no scene.
    TestDerived copy(derived);
    EXPECT_EQ(copy.GetClassID(), testDerivedName.id);
    EXPECT_EQ(copy.id, 0u);
}
