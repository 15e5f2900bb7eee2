/*
 * Checks how a scene owns its objects: the ids it gives out, the messages it sends, the groups it
 * feeds and the order in which objects are deleted. Objects log what happens to them in one shared
 * list of strings, and a test compares the whole list, so both the events and their order are
 * pinned down. Adding an object to the scene also logs, so tests that look at later steps clear
 * the list after their set-up. The scenes start numbering at 3 unless a test says otherwise, which
 * is why lookups use ids such as 3 and 4.
 */
#include "core/objects/Scene.h"

#include "core/objects/EngineObject.h"
#include "core/objects/MessageHandler.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const RegistryName probeName("kxTestProbe");
const RegistryName quietName("kxTestQuiet");

// Lives for the whole program, so events from one test would be seen by the next if the fixture
// did not clear it.
std::vector<std::string> sceneTestEvents;

// Notes kxSceneAdd, kxSceneDel, kxUpdate and its deletion in `sceneTestEvents`; kxUpdate runs `onUpdate`.
class Probe : public EngineObject<Probe, MessageHandler, probeName> {
public:
    explicit Probe(std::string probeLabel) : label(std::move(probeLabel)) {
        // The table belongs to the class, not to one object, so the handlers capture nothing and
        // reach the object through `self`.
        HandlerTable<Probe>::Get().FillOnce([](HandlerTable<Probe>& table) {
            table.Add(kxSceneAddName.id, [](Probe& self, void*, std::uint32_t, std::uint32_t) {
                sceneTestEvents.push_back("add " + self.label);
            });
            table.Add(kxSceneDelName.id, [](Probe& self, void*, std::uint32_t, std::uint32_t) {
                sceneTestEvents.push_back("del " + self.label);
            });
            table.Add(kxUpdateName.id, [](Probe& self, void*, std::uint32_t, std::uint32_t) {
                sceneTestEvents.push_back("update " + self.label);
                // Calling an empty std::function throws, and most probes have no hook.
                if (self.onUpdate) {
                    self.onUpdate(self);
                }
            });
        });
    }
    // "delete" comes from the destructor and "del" from the message, so a test can tell the
    // announcement from the real end of the object.
    ~Probe() override { sceneTestEvents.push_back("delete " + label); }

    std::string label;
    std::function<void(Probe&)> onUpdate;
};

// Handles nothing.
class Quiet : public EngineObject<Quiet, MessageHandler, quietName> {};

class SceneTest : public ::testing::Test {
protected:
    // A scene destroyed at the end of one test still adds "del" and "delete" entries after that
    // test's last check.
    void SetUp() override { sceneTestEvents.clear(); }
};

} // namespace

TEST_F(SceneTest, DestroyingTheSceneSendsDelInIdOrderAndDeletesInReverse) {
    {
        TestScene scene;
        for (const char* label : {"a", "b", "c"}) {
            scene.Add(new Probe(label));
        }
        // The ids run 3, 4, 5, so 4 is the second probe.
        EXPECT_EQ(scene.Find(4)->GetClassID(), probeName.id);
        sceneTestEvents.clear();
    }
    // The three messages go out before the first deletion, so a handler of "c" could still reach
    // "a" and "b".
    EXPECT_EQ(sceneTestEvents,
              (std::vector<std::string>{"del a", "del b", "del c", "delete c", "delete b", "delete a"}));
}

TEST_F(SceneTest, BroadcastReachesCollectedObjectsAndDeletesTheDestroyedAfterwards) {
    TestScene scene;
    auto* a = new Probe("a");
    auto* b = new Probe("b");
    scene.Add(a);
    scene.Add(b);
    scene.Add(new Quiet());
    // b is destroyed while the broadcast is on its way to it: the "del" message goes out at once,
    // but the object must stay alive until the broadcast is done.
    a->onUpdate = [&scene, b](Probe&) { scene.Destroy(b); };
    sceneTestEvents.clear();
    // Quiet has no handler for the message and is not counted, so three objects give 2.
    EXPECT_EQ(scene.Broadcast(kxUpdateName.id, nullptr, 0, 0), 2u);
    EXPECT_EQ(sceneTestEvents, (std::vector<std::string>{"update a", "del b", "update b", "delete b"}));
    EXPECT_EQ(scene.Find(4), nullptr);
    // The depth must return to zero, and the deletion of b shows that the destroyed objects were
    // dealt with on the way out.
    EXPECT_EQ(scene.depth, 0);
}

TEST_F(SceneTest, GroupBroadcastKeepsTheNextMemberWhenOneDestroysItself) {
    TestScene scene;
    EntityClassGroup group;
    group.holdScene = true;
    // Objects that handle this message join the group, so Quiet stays out and three of the four
    // objects added below become members.
    group.AddMessageFilter(kxUpdateName.id);
    scene.AddGroup(&group);
    auto* a = new Probe("a");
    auto* b = new Probe("b");
    scene.Add(a);
    scene.Add(b);
    scene.Add(new Quiet());
    scene.Add(new Probe("c"));
    ASSERT_EQ(group.members.size(), 3u);
    // b destroys itself and adds d, which is appended and messaged in the same broadcast.
    b->onUpdate = [&scene](Probe& self) {
        scene.Destroy(&self);
        auto* d = new Probe("d");
        scene.Add(d);
    };
    sceneTestEvents.clear();
    // The count covers a, b, c and the late d. Removing b shifts c into its place, so the walk
    // must step its cursor back or c would be skipped.
    EXPECT_EQ(group.Broadcast(kxUpdateName.id, nullptr, 0, 0), 4u);
    // b is still running its own handler when it is destroyed, so "delete b" may come only after
    // the last update.
    EXPECT_EQ(sceneTestEvents, (std::vector<std::string>{"update a", "update b", "del b", "add d", "update c",
                                                         "update d", "delete b"}));
    // -1 marks that no broadcast is running; a, c and d remain as members.
    EXPECT_EQ(group.cursor, -1);
    EXPECT_EQ(group.members.size(), 3u);
}

TEST_F(SceneTest, DeferredAddsWaitForAddPending) {
    TestScene scene;
    // While this is set, an added object gets its id and owner at once but cannot be found by id
    // and gets no add message.
    scene.deferAdds = 1;
    auto* a = new Probe("a");
    scene.Add(a);
    EXPECT_EQ(a->id, 3u);
    EXPECT_EQ(a->owner, &scene);
    EXPECT_EQ(scene.Find(3), nullptr);
    EXPECT_TRUE(sceneTestEvents.empty());

    scene.deferAdds = 0;
    LogCapture log;
    scene.AddPending();
    // The log line names the class of the object, not its label.
    EXPECT_EQ(log.lines, (std::vector<WString>{u"Adding kxTestProbe"}));
    EXPECT_EQ(sceneTestEvents, (std::vector<std::string>{"add a"}));
    EXPECT_EQ(scene.Find(3), a);
    EXPECT_TRUE(scene.pendingAdds.empty());

    // An add still queued when the scene goes is deleted with it.
    scene.deferAdds = 1;
    scene.Add(new Probe("queued"));
}

TEST_F(SceneTest, RegisterRaisesNextIdAndRemoveClearsOnlyHighIds) {
    // With the next id at 5, registering 10 raises it to 11, while 2 lies below it and leaves it
    // at 5. An id with the top bit set, such as 0x80000000, also raises it, but is reset to 0 on
    // removal.
    const struct {
        std::uint32_t id;
        std::uint32_t nextIdAfter;
        std::uint32_t idAfterRemove;
    } cases[] = {{10, 11, 10}, {2, 5, 2}, {0x80000000u, 0x80000001u, 0}};
    for (const auto& c : cases) {
        TestScene scene(5);
        // The object is on the stack, so it has to be removed before the scene goes, since a scene
        // deletes the objects it holds.
        Quiet object;
        scene.Register(&object, c.id);
        EXPECT_EQ(scene.nextId, c.nextIdAfter) << c.id;
        EXPECT_TRUE(scene.Remove(&object));
        EXPECT_EQ(object.id, c.idAfterRemove) << c.id;
        EXPECT_EQ(object.owner, nullptr);
        EXPECT_FALSE(scene.Remove(&object));
    }
}

TEST_F(SceneTest, ALaterObjectUnderATakenIdLeavesTheEarlierOneInPlace) {
    TestScene scene;
    Quiet* first = new Quiet();
    scene.Register(first, 7);
    // The scene deletes `first`, which is on the heap, but must not delete this one. It gets an
    // owner although slot 7 stays with `first`, so Remove has to compare the object and not just
    // the id.
    Quiet second;
    scene.Register(&second, 7);
    EXPECT_EQ(second.owner, &scene);
    EXPECT_FALSE(scene.Remove(&second));
    EXPECT_EQ(scene.Find(7), first);
}

TEST_F(SceneTest, ClassGroupTakesTheHandlersAndIsOfferedEveryObjectAgain) {
    TestScene scene;
    Quiet* quiet = new Quiet();
    Probe* probe = new Probe("p");
    scene.Add(quiet);
    scene.Add(probe);
    EntityClassGroup group;
    scene.AddGroup(&group);
    // A group without filters takes nobody, even though two objects are already in the scene.
    EXPECT_TRUE(group.members.empty());
    group.AddMessageFilter(kxUpdateName.id);
    EXPECT_EQ(group.members, (std::vector<MessageHandler*>{probe}));
    // Quiet handles no message, so it can join by its class id alone. The check follows the next
    // AddMessageFilter, which offers the objects again.
    group.classFilter.push_back(quietName.id);
    group.AddMessageFilter(kxRenderName.id);
    // quiet (id 3) stands before probe (id 4) although probe joined first, so the list is in id
    // order and not in order of joining.
    EXPECT_EQ(group.members, (std::vector<MessageHandler*>{quiet, probe}));

    // Deleting an object directly makes the scene and its groups forget it.
    delete quiet;
    EXPECT_EQ(group.members, (std::vector<MessageHandler*>{probe}));
    EXPECT_EQ(scene.Find(3), nullptr);
    scene.RemoveGroup(&group);
    EXPECT_EQ(group.owner, nullptr);
}

TEST_F(SceneTest, ReleaseGoesThroughTheOwner) {
    TestScene scene;
    auto* a = new Probe("a");
    scene.Add(a);
    sceneTestEvents.clear();
    // An owned object is announced and deleted by its scene; one without an owner is deleted
    // directly.
    a->Release();
    EXPECT_EQ(sceneTestEvents, (std::vector<std::string>{"del a", "delete a"}));
    (new Probe("free"))->Release();
    EXPECT_EQ(sceneTestEvents.back(), "delete free");
}

TEST_F(SceneTest, EntityDumpCountsByClass) {
    TestScene scene;
    {
        // The inner block ends this capture, so the second dump is compared with a fresh list.
        LogCapture log;
        scene.EntityDump();
        EXPECT_EQ(log.lines,
                  (std::vector<WString>{u"^1EntityDump list (0 entities active)",
                                        u"^1EntityDump stats (0 types active)",
                                        u"^1EntityDump complete (0 entities active) (0 types active)"}));
    }
    scene.Add(new Probe("a"));
    scene.Add(new Quiet());
    scene.Add(new Probe("b"));
    LogCapture log;
    scene.EntityDump();
    // The two probes are counted as one type although a Quiet was added between them, and each
    // type ends with an empty line.
    EXPECT_EQ(log.lines, (std::vector<WString>{
                             u"^1EntityDump list (3 entities active)", u"^1EntityDump stats (2 types active)",
                             u"EntityType: Name = kxTestProbe", u"EntityType: Count = 2", u"",
                             u"EntityType: Name = kxTestQuiet", u"EntityType: Count = 1", u"",
                             u"^1EntityDump complete (3 entities active) (2 types active)"}));
}
