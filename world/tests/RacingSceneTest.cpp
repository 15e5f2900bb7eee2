/*
 * Checks how the racing scene decides what a camera sees. A query starts from a visibility node,
 * either given or nearest to the camera, and takes static objects and visible nodes from one of
 * its numbered records. The scene then sends a kxVisTest to the candidates and sorts their answers
 * into the visible, render and extra lists of a kxVisibleSet. Probes stand in for entities and
 * answer through a callback, which can also start a nested query. Sorting of entities, marks,
 * logging and the node drawing are tested as well.
 */
#include "core/VarTree.h"
#include "core/tests/LogCapture.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "world/VisibleSet.h"
#include "world/tests/LineDevice.h"
#include "world/tests/VisTestSupport.h"

#include <gtest/gtest.h>

namespace {

const RegistryName renderProbeName("kxTestRenderProbe");
const RegistryName bothProbeName("kxTestBothProbe");
const RegistryName occluderName("kxTestOccluder");
// Uses the class name of the post, which the scene sorts differently from other classes with the
// same flags; see the lists expected in SortsEntitiesIntoItsLists.
const RegistryName streetLightName("kxFlitsPaal");
const RegistryName derivedLightName("kxTestDerivedLight");
const RegistryName plainName("kxTestPlain");

class RenderProbe : public ProbeOf<RenderProbe, renderProbeName, false, true, false> {};
class BothProbe : public ProbeOf<BothProbe, bothProbeName, true, true, false> {};
class Occluder : public ProbeOf<Occluder, occluderName, true, false, true> {};
class StreetLight : public ProbeOf<StreetLight, streetLightName, true, true, true> {};
// Inherits from StreetLight but has its own class name, which shows whether the scene goes by the
// exact class or by ancestry.
class DerivedLight : public EngineObject<DerivedLight, StreetLight, derivedLightName> {};
class Plain : public ProbeOf<Plain, plainName, false, false, false> {};

using List = std::vector<MessageHandler*>;
const PassRange PASSES = {1, 31};

TEST(RacingSceneTest, FindsTheNearestNodeWithHeightCountingFourTimes) {
    VisWorld w;
    // A scene without nodes gives null, so callers must be ready for that.
    EXPECT_EQ(FindNearestVisNode(*w.scene, {0, 0, 0}, false), nullptr);
    VisNode* above = w.AddNode({0, 10, 0});
    VisNode* level = w.AddNode({30, 0, 0});
    VisNode* twin = w.AddNode({-30, 0, 0});
    // The trailing 0 makes the node unusable: it can win only when usableOnly is false.
    VisNode* unusable = w.AddNode({1, 0, 0}, 0);
    struct Case {
        Vec3 point;
        bool usableOnly;
        VisNode* expected;
    };
    // Squared distances for the last two cases: from x = -20 the twin scores 10² = 100 and the
    // high node 20² + 40² = 2000. From y = 9 the high node scores 4² = 16 and the level one 30² +
    // 36² = 2196.
    const Case cases[] = {
        {{0, 0, 0}, true, level},     // 40² against 30², the earlier of two equal
        {{0, 0, 0}, false, unusable}, // the unusable one is nearest
        {{-20, 0, 0}, true, twin},
        {{0, 9, 0}, true, above},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindNearestVisNode(*w.scene, c.point, c.usableOnly), c.expected);
    }
}

TEST(RacingSceneTest, SortsEntitiesIntoItsLists) {
    VisWorld w;
    kxRacingScene& s = *w.scene;
    VisProbe vis;
    RenderProbe render;
    BothProbe both;
    Occluder occluder;
    StreetLight light;
    DerivedLight derived;
    Plain plain;
    const List all = {&vis, &render, &both, &occluder, &light, &derived, &plain};
    for (MessageHandler* e : all) {
        s.Add(e);
    }
    // An entity with both the first and second flag is listed here and not as render-only. The
    // third flag keeps Occluder out, yet StreetLight gets in through its class name; DerivedLight
    // does not, so the exception covers the exact class alone.
    EXPECT_EQ(s.VisTestedEntities, (List{&vis, &both, &light}));
    EXPECT_EQ(s.RenderOnlyEntities, (List{&render}));
    s.Remove(&both);
    s.Remove(&render);
    s.Forget(&light);
    // Plain is in neither list, so forgetting it must change nothing.
    s.Forget(&plain);
    EXPECT_EQ(s.VisTestedEntities, (List{&vis}));
    EXPECT_TRUE(s.RenderOnlyEntities.empty());

    // Static objects are not checked for duplicates, and a removal takes out one entry: plain,
    // plain, vis becomes plain, vis.
    s.AddStaticObject(&plain);
    s.AddStaticObject(&plain);
    s.AddStaticObject(&vis);
    s.RemoveStaticObject(&plain);
    EXPECT_EQ(s.StaticOccludees, (List{&plain, &vis}));
}

class VisQueryTest : public ::testing::Test {
protected:
    // PrintVis is global, so it is switched off again even when a test ends early.
    void TearDown() override { ConsoleVariables.Set(u"PrintVis", u"0"); }

    VisWorld w;
    kxCamera camera;
    kxVisibleSet set;
};

TEST_F(VisQueryTest, CollectsAnswersIntoTheSet) {
    // The probe called self gets no callback; the lists below show that it then counts as visible
    // and rendered.
    VisProbe hidden, seenOnly, self, withData, other;
    seenOnly.answer = [](kxVisTest& t) {
        t.visible = 1;
        t.render = 0;
    };
    // Leaves the payload untouched, so the test must start out as not visible.
    hidden.answer = [](kxVisTest&) {};
    withData.answer = [](kxVisTest& t) {
        t.visible = 1;
        t.renderValue = 5;
        t.renderList = {1, 2};
    };
    other.answer = [](kxVisTest& t) {
        t.visible = 1;
        t.renderValue = 7;
        // Appends instead of assigning: the expected {3} shows that the {1, 2} of the previous
        // entity was cleared first.
        t.renderList.push_back(3);
    };
    // Old content that must be gone afterwards, since collecting starts from an empty visible
    // list.
    set.VisibleList = {&hidden};
    w.scene->TestList(&camera, PASSES, set, {&hidden, &seenOnly, &withData, nullptr, &other, &self}, true);
    EXPECT_EQ(set.VisibleList, (List{&seenOnly, &withData, &other, &self}));
    // An entity that returns render data goes to the extra list instead of this one, and render =
    // 0 keeps seenOnly out of both.
    EXPECT_EQ(set.RenderList, (List{&self}));
    ASSERT_EQ(set.ExtraList.size(), 2u);
    EXPECT_EQ(set.ExtraList[0].entity, &withData);
    EXPECT_EQ(set.ExtraList[0].renderList, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(set.ExtraList[1].renderValue, 7u);
    EXPECT_EQ(set.ExtraList[1].renderList, (std::vector<std::uint32_t>{3}));

    // Collect off: the visible list stays as it was.
    w.scene->TestList(&camera, PASSES, set, {&self}, false);
    // The render and extra lists are rebuilt even with collecting off: self appears once, not
    // twice, and the old extras are gone.
    EXPECT_EQ(set.VisibleList.size(), 4u);
    EXPECT_EQ(set.RenderList, (List{&self}));
    EXPECT_TRUE(set.ExtraList.empty());
}

TEST_F(VisQueryTest, QueriesOfferTheNodesObjectsAndAskMovingEntities) {
    VisProbe staticNear, staticFar, mover, reflection;
    VisNode* view = w.AddNode({0, 0, 0});
    VisNode* seen = w.AddNode({500, 0, 0});
    VisNode* unseen = w.AddNode({900, 0, 0});
    // The null entry must be skipped. Only staticNear is in the record, so staticFar must not be
    // offered while visibility is on.
    view->GetOrAddRecord(0).objects = {&staticNear, nullptr};
    view->GetOrAddRecord(0).visNodes = {seen};
    // Record 9 has objects but no visible nodes, so it can offer reflection while hiding the
    // mover.
    view->GetOrAddRecord(9).objects = {&reflection};
    w.scene->AddStaticObject(&staticNear);
    w.scene->AddStaticObject(&staticFar);
    w.scene->Add(&mover);
    VisNode* moverNode = seen;
    // Captures moverNode by reference, so assigning that variable moves the entity between
    // queries.
    mover.answer = [&](kxVisTest& t) {
        t.visible = kxVisTest::IsVisibleFrom(t, kxVisTest::GetOcclusionData(t), moverNode) ? 1 : 0;
    };
    // 10 units from the view node and 490 from the next, so QueryNearest starts from view.
    camera.Position = {10, 0, 0};

    w.scene->QueryNearest(&camera, PASSES, 0, set);
    EXPECT_EQ(set.VisibleList, (List{&staticNear, &mover}));
    // This node is not among those that record 0 of view lists as visible.
    moverNode = unseen;
    w.scene->QueryNearest(&camera, PASSES, 0, set);
    EXPECT_EQ(set.VisibleList, (List{&staticNear}));
    // A view without a record offers nothing and hides every moving entity.
    moverNode = seen;
    w.scene->QueryFromNode(&camera, PASSES, 4, set, view);
    EXPECT_TRUE(set.VisibleList.empty());
    w.scene->QueryFromNode(&camera, PASSES, 9, set, view);
    EXPECT_EQ(set.VisibleList, (List{&reflection}));
    // Vis off: every static object, every mover seen.
    w.scene->visEnabled = 0;
    moverNode = unseen;
    w.scene->QueryNearest(&camera, PASSES, 0, set);
    EXPECT_EQ(set.VisibleList, (List{&staticNear, &staticFar, &mover}));
    // Each query must take its node off the stack again, including those that found no record.
    EXPECT_TRUE(w.scene->CurrentNodeStack.empty());
}

TEST_F(VisQueryTest, ANestedQuerySeesItsOwnNodeThenTheOuterOne) {
    VisNode* outer = w.AddNode({0, 0, 0});
    VisNode* inner = w.AddNode({100, 0, 0});
    VisProbe reflector, innerProbe;
    std::vector<VisNode*> seen;
    kxVisibleSet innerSet;
    // GetOcclusionData returns the node of the query now running, which is what this test records.
    innerProbe.answer = [&](kxVisTest& t) { seen.push_back(kxVisTest::GetOcclusionData(t)); };
    reflector.answer = [&](kxVisTest& t) {
        seen.push_back(kxVisTest::GetOcclusionData(t));
        // Runs while the outer query is still collecting, so it needs a set of its own; sharing
        // one would overwrite the outer lists.
        w.scene->QueryFromNode(&camera, PASSES, 0, innerSet, inner);
        seen.push_back(kxVisTest::GetOcclusionData(t));
    };
    outer->GetOrAddRecord(0).objects = {&reflector};
    inner->GetOrAddRecord(0).objects = {&innerProbe};
    w.scene->QueryFromNode(&camera, PASSES, 0, set, outer);
    // The second outer is read after the nested query has returned, and proves that the earlier
    // node is current again.
    EXPECT_EQ(seen, (std::vector<VisNode*>{outer, inner, outer}));
    // With no query running there is no current node, hence null.
    kxVisTest alone;
    EXPECT_EQ(kxVisTest::GetOcclusionData(alone), nullptr);
}

TEST_F(VisQueryTest, TheMarkedQuerySetsMarksAndLogsEveryAnswer) {
    LogCapture log;
    ConsoleVariables.Set(u"PrintVis", u"1");
    VisProbe keeps, clears, hidden;
    std::vector<std::uint32_t> initial;
    keeps.answer = [&](kxVisTest& t) {
        // Records the mark as it arrives: 3, the starting value passed to TestListMarked.
        initial.push_back(t.mark);
        t.visible = 1;
    };
    clears.answer = [](kxVisTest& t) {
        t.visible = 1;
        t.mark = 0;
    };
    hidden.answer = [](kxVisTest&) {};
    // One slot for each entry in the entity list, matched by position.
    std::vector<std::uint32_t> marks = {0, 0, 0, 0};
    w.scene->TestListMarked(&camera, PASSES, set, {&keeps, &clears, &hidden, &keeps}, &marks, 8, 3, true,
                            true);
    // A slot gets 8 when the entity is visible and its mark is still non-zero. The entity clears
    // is visible but zeroed its mark, and hidden kept its 3 but is not visible. The entity keeps
    // is listed twice, so it is asked twice and fills slots 0 and 3.
    EXPECT_EQ(marks, (std::vector<std::uint32_t>{8, 0, 0, 8}));
    EXPECT_EQ(initial, (std::vector<std::uint32_t>{3, 3}));
    EXPECT_EQ(set.VisibleList, (List{&keeps, &clears, &keeps}));
    EXPECT_EQ(log.lines.size(), 4u);
    // This is the line for hidden, which left both fields at their starting values.
    EXPECT_TRUE(log.Contains("Posting Vis to kxTestVisProbe. Visible = 0, Render = 1"));

    marks.assign(4, 0);
    // With the first of the two flags false the slot stays 0, although keeps answers as visible.
    w.scene->TestListMarked(&camera, PASSES, set, {&keeps}, &marks, 8, 3, false, true);
    EXPECT_EQ(marks[0], 0u);
}

TEST(RacingSceneDrawTest, DrawsNodesInPass20WhenShown) {
    LineDevice device;
    VisWorld w;
    w.UseTrafficNet({{7, 0, 7}});
    VisNode* a = w.AddNode({0, 0, 0});
    VisNode* b = w.AddNode({50, 0, 0}, 0);
    VisNode* c = w.AddNode({90, 0, 0});
    // The null link must be skipped; the exact line count below would catch an extra line.
    a->GetOrAddRecord(0).visNodes = {c, nullptr};
    a->trafficNodes = {&w.trafficNet->nodes[0]};
    kxCamera camera;
    RenderPassContext head;
    head.camera = &camera;
    head.pass = 20;
    // The three renders separate the two conditions: right pass with the nodes hidden, nodes shown
    // in the wrong pass, then both met.
    w.scene->HandleMessage(kxRenderName.id, &head, sizeof head, 0);
    EXPECT_TRUE(device.lines.empty());
    w.scene->showNodes = 1;
    head.pass = 21;
    w.scene->HandleMessage(kxRenderName.id, &head, sizeof head, 0);
    EXPECT_TRUE(device.lines.empty());
    head.pass = 20;
    w.scene->HandleMessage(kxRenderName.id, &head, sizeof head, 0);
    // ASSERT, because the checks below index into the list. The first three lines are for the
    // nodes; the last two, in green, are what a links to: node c at x = 90, then the traffic node
    // at z = 7.
    ASSERT_EQ(device.lines.size(), 5u);
    const Colour4 blue = {0, 0, 1, 1};
    const Colour4 yellow = {1, 1, 0, 1};
    const Colour4 red = {1, 0, 0, 1};
    const Colour4 green = {0, 1, 0, 1};
    EXPECT_EQ(device.lines[0].colour, blue);
    EXPECT_EQ(device.lines[0].to.y, 1000.0f);
    EXPECT_EQ(device.lines[1].colour, yellow);
    EXPECT_EQ(device.lines[1].from.x, b->position.x);
    EXPECT_EQ(device.lines[2].colour, red);
    EXPECT_EQ(device.lines[3].colour, green);
    EXPECT_EQ(device.lines[3].from.x, 90.0f);
    EXPECT_EQ(device.lines[3].to.y, 10.0f);
    EXPECT_EQ(device.lines[4].from.z, 7.0f);
    EXPECT_EQ(device.lines[4].colour, green);
}

} // namespace
