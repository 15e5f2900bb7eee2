// The world viewer module made by its factory: it loads a world file in its updates, one step call a
// frame, then draws the main view's passes.

#include "world/game/WorldViewer.h"

#include "core/MLP.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/LogCapture.h"
#include "core/triggers/Trigger.h"
#include "world/game/GameWorld.h"
#include "world/render/Sky.h"
#include "world/render/WorldRender.h"
#include "world/tests/GameWorldFile.h"
#include "world/tests/GameWorldFixture.h"

#include <gtest/gtest.h>

namespace {

class WorldViewerTest : public GameWorldFixture {};

// The blank argument comes first because the factory must refuse it without making a viewer. The
// real load then runs on one viewer through loading, one drawn frame and its removal.
TEST_F(WorldViewerTest, PushMlpMakesAViewerThatLoadsAndDrawsTheWorld) {
    RegisterWorldViewer();
    MLPFactory* factory = FindMLPFactory(u"worldviewer");
    ASSERT_NE(factory, nullptr);
    // Made before the first Create, so that the refusal message is caught as well as the loading
    // messages checked further down.
    LogCapture capture;
    EXPECT_EQ(factory->Create(u"  "), nullptr);
    EXPECT_TRUE(capture.Contains("WorldViewer: no world file given"));

    WorldFixture fixture;
    // Written with a forward slash and asked for with a backslash, so the test also relies on both
    // spellings reaching the same file.
    folder.Write("Maps/View.KXW", WorldBytes(fixture, WorldSections{}));
    auto* viewer = static_cast<kxWorldViewer*>(factory->Create(u"Maps\\View.KXW"));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->name, u"WorldViewer");
    // The limit of 100 frames turns a load that never finishes into a failed assertion below
    // instead of an endless loop.
    for (int frame = 0; frame < 100 && !viewer->Loaded(); ++frame) {
        viewer->Render(); // nothing until loaded
        viewer->Update(1.0f / 60.0f);
    }
    ASSERT_TRUE(viewer->Loaded());
    EXPECT_TRUE(capture.Contains("WorldViewer: load step 8 of 8 done"));
    EXPECT_TRUE(capture.Contains("WorldViewer: Maps\\View.KXW loaded"));
    EXPECT_FALSE(capture.Contains("is not a valid world"));
    EXPECT_EQ(viewer->world->worldRender->materials.size(), 1u);
    EXPECT_EQ(viewer->world->worldRender->meshes.size(), 1u);

    viewer->Update(1.0f / 60.0f);
    viewer->Input(0.1f);
    viewer->Render();
    // Whatever the frame pushed on the view variable must have been popped again: a value left
    // over would still be in force when the next frame starts.
    EXPECT_EQ(viewer->world->shaderScope.FindVariable(ViewVarId)->valueStack.size(), 0u);
    // After drawing, the world must point at its own visible set again, not at one used for a
    // single pass.
    EXPECT_EQ(viewer->world->currentVisibleSet, &viewer->world->visibleSet);
    viewer->OnPop(); // deletes it
}

} // namespace

namespace {

TEST_F(WorldViewerTest, AnExtraWordMakesTheSkyOfThatName) {
    RegisterWorldViewer();
    MLPFactory* factory = FindMLPFactory(u"worldviewer");
    ASSERT_NE(factory, nullptr);
    WorldFixture fixture;
    folder.Write("Maps/View.KXW", WorldBytes(fixture, WorldSections{}));
    auto* viewer = static_cast<kxWorldViewer*>(factory->Create(u"Maps\\View.KXW Demo"));
    ASSERT_NE(viewer, nullptr);
    // The file name must come out without the extra word, or the load would look for a file called
    // "View.KXW Demo".
    EXPECT_EQ(viewer->worldFile, u"Maps\\View.KXW");
    // The sky is there straight after Create, before any Update has run a load step.
    ASSERT_NE(CurrentSky, nullptr);
    EXPECT_EQ(CurrentSky->folder, u"Skies\\Demo");
    EXPECT_EQ(CurrentSky->MessageHandler::owner, viewer->scene);
    viewer->OnPop();
    // The sky goes with its viewer, so the global pointer must not outlive it.
    EXPECT_EQ(CurrentSky, nullptr);
}

} // namespace

namespace {

const RegistryName viewerProbeName("kxTestViewerProbe");

// Stands in a creatable slot: notes the pre-cache and the firing it receives, and its owner.
class ViewerProbe : public EngineObject<ViewerProbe, MessageHandler, viewerProbeName> {
public:
    // The handlers go into the one table of the class and capture nothing, so they write to static
    // lists that the test can read without holding a probe.
    ViewerProbe() {
        HandlerTable<ViewerProbe>::Get().FillOnce([](auto& table) {
            table.Add(kxTriggerPreCacheName.id, [](ViewerProbe&, void*, std::uint32_t, std::uint32_t) {
                Events().push_back("precache");
            });
            table.Add(kxTriggerMessageName.id,
                      [](ViewerProbe&, void*, std::uint32_t, std::uint32_t) { Events().push_back("fire"); });
            table.Add(kxSerializeLoadName.id, [](ViewerProbe&, void* payload, std::uint32_t, std::uint32_t) {
                Owners().push_back(static_cast<SerialReader*>(payload)->context);
            });
        });
    }
    // The lists are static and outlast every probe, which is why the test empties them before it
    // starts.
    static std::vector<std::string>& Events() {
        static std::vector<std::string> events;
        return events;
    }
    static std::vector<void*>& Owners() {
        static std::vector<void*> owners;
        return owners;
    }
};

TEST_F(WorldViewerTest, AScriptWordStartsTheScriptOnceTheWorldIsLoaded) {
    RegisterWorldViewer();
    // The script names this class, so reading it makes a probe whose received messages can be
    // checked.
    ASSERT_TRUE(RegisterCreatableClass("kxDummyTrigger",
                                       [] { return static_cast<MessageHandler*>(new ViewerProbe()); }));
    ViewerProbe::Events().clear();
    ViewerProbe::Owners().clear();
    WorldFixture fixture;
    folder.Write("Maps/View.KXW", WorldBytes(fixture, WorldSections{}));
    // The dump is the three tag bytes and six 32-bit words, 27 bytes in all. The last word is the
    // hash of the class name, which must match the name registered above.
    std::string dump = "KX2";
    for (std::uint32_t word :
         {0u, SERIAL_DUMP_VERSION, SERIAL_DATA_REVISION, 1u, 0u, HashName("kxDummyTrigger")}) {
        dump.append(reinterpret_cast<const char*>(&word), 4);
    }
    folder.Write("Scripts/Night.kxScript", dump);
    auto* viewer = static_cast<kxWorldViewer*>(
        FindMLPFactory(u"worldviewer")->Create(u"Maps\\View.KXW Scripts\\Night.kxScript"));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->script, u"Scripts\\Night.kxScript");
    EXPECT_EQ(CurrentSky, nullptr);
    for (int frame = 0; frame < 100 && !viewer->Loaded(); ++frame) {
        // Checked before each Update, so the script may start no earlier than the Update that
        // completes the load.
        EXPECT_TRUE(ViewerProbe::Events().empty());
        viewer->Update(1.0f / 60.0f);
    }
    ASSERT_TRUE(viewer->Loaded());
    // Comparing the whole list proves the order and also that each message came exactly once.
    EXPECT_EQ(ViewerProbe::Events(), (std::vector<std::string>{"precache", "fire"}));
    // The cast to TriggerOwner comes before the conversion to void*, because a base class part can
    // lie at another address than the whole viewer.
    EXPECT_EQ(ViewerProbe::Owners(), std::vector<void*>{static_cast<TriggerOwner*>(viewer)});
    viewer->OnPop();
    RegisterCreatableClass("kxDummyTrigger", nullptr);
}

} // namespace
