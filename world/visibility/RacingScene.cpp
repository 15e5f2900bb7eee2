/*
 * Works out which entities are seen from a camera by sending each candidate a vis test message and
 * sorting the answers into a visible set. The candidates are the objects recorded for the nearest
 * vis node, or all static occludees when no node is used, followed by the vis-tested entities that
 * Add has listed. The nodes are read from a vis file and belong to the scene, which deletes them
 * itself. Lists and node records hold bare pointers to objects, so an object that goes away must
 * first be taken out through Remove or Forget.
 */
#include "world/visibility/RacingScene.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/MLP.h"
#include "core/VarTree.h"
#include "core/console/ConsoleCommand.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "render/Camera.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"
#include "world/VisibleSet.h"
#include "world/WorldBase.h"
#include "world/WorldGame.h"
#include "world/objects/WorldObject.h"
#include "world/visibility/VisData.h"

#include <algorithm>
#include <cstring>
#include <memory>

const RegistryName kxRacingSceneName("kxRacingScene");

namespace {

// Street lights take part in occlusion yet are sorted like any other entity; classes derived from
// them are not.
const RegistryName streetLightClass("kxFlitsPaal");

constexpr std::int32_t RACING_SCENE_NODE_PASS = 20;
constexpr float RACING_SCENE_NODE_MARK_HEIGHT = 1000.0f;
constexpr float SEEN_MARK_HEIGHT = 10.0f;
constexpr Colour4 USABLE_COLOUR = {1, 0, 0, 1};
constexpr Colour4 UNUSABLE_COLOUR = {1, 1, 0, 1};
constexpr Colour4 NEAREST_COLOUR = {0, 0, 1, 1};
constexpr Colour4 SEEN_COLOUR = {0, 1, 0, 1};
// Smallest bytes of the header after the tag and of a node, by file version.
constexpr std::int64_t MIN_FILE_BYTES = 10;

// Versions below 6 need 16 bytes a node, version 6 needs 12 + 1 + 4 + 4 = 21, version 9 needs 25
// and version 10 needs 29. LoadVisFile uses this to turn down an impossible node count.
std::uint64_t NodeBytes(std::uint32_t version) {
    if (version < 6) {
        return 12 + 4;
    }
    return 12 + 1 + (version >= 9 ? 4 : 0) + 4 + 4 + (version >= 10 ? 4 : 0);
}

// Takes out one entry only and keeps the order of the rest. An object that was added twice stays
// listed once, and one that is not there changes nothing.
void EraseFirst(std::vector<MessageHandler*>& list, MessageHandler* object) {
    auto found = std::find(list.begin(), list.end(), object);
    if (found != list.end()) {
        list.erase(found);
    }
}

// The variable is looked up on each call, so a change at the console counts from the next test
// run. A variable that was never set means off.
bool PrintVisOn() {
    const VarEntry* entry = ConsoleVariables.Find(u"PrintVis");
    return entry != nullptr && ToInt(entry->value) != 0;
}

} // namespace

void OcclusionGroup::LoadVisFile(const WString&) {}

kxRacingScene::kxRacingScene(WorldGame& owner) : game(owner) {
    HandlerTable<kxRacingScene>::Get().FillOnce([](HandlerTable<kxRacingScene>& table) {
        table.Add(kxRenderName.id, [](kxRacingScene& self, void* p, std::uint32_t size, std::uint32_t) {
            self.DrawVisNodes(p, size);
        });
    });
    // The newest scene takes the place of whichever was there, so the destructor gives the place
    // up only if it still holds it.
    game.racingScene = this;
}

kxRacingScene::~kxRacingScene() {
    if (commandMap != nullptr) {
        for (const std::unique_ptr<FunctionCommand>& command : visCommands) {
            // Only our own entry: another scene's command of that name stays.
            auto found = commandMap->commands.find(command->name);
            if (found != commandMap->commands.end() && found->second == command.get()) {
                commandMap->RemoveCommand(command.get());
            }
        }
    }
    ClearNodes();
    if (game.racingScene == this) {
        game.racingScene = nullptr;
    }
}

// The order of the checks decides: occlusion data keeps an object out of both lists, except for a
// street light, and an object that handles both the vis test and rendering goes to the vis-tested
// list only. Remove finds the right list only while the object still gives the same answers as it
// did in Add.
std::vector<MessageHandler*>* kxRacingScene::ListFor(MessageHandler* object) {
    if (object == nullptr) {
        return nullptr;
    }
    if (object->HasHandler(kxOcclusionDataName.id) && object->GetClassID() != streetLightClass.id) {
        return nullptr;
    }
    if (object->HasHandler(kxVisTestName.id)) {
        return &VisTestedEntities;
    }
    if (object->HasHandler(kxRenderName.id)) {
        return &RenderOnlyEntities;
    }
    return nullptr;
}

void kxRacingScene::Add(MessageHandler* object) {
    if (std::vector<MessageHandler*>* list = ListFor(object)) {
        list->push_back(object);
    }
}

// The object must still be whole here, because its handlers and its type are asked. For one
// already being destroyed there is Forget.
void kxRacingScene::Remove(MessageHandler* object) {
    if (std::vector<MessageHandler*>* list = ListFor(object)) {
        EraseFirst(*list, object);
    }
    if (dynamic_cast<kxWorldObjectBase*>(object) != nullptr) {
        ForgetPlaced(object);
    }
}

// Goes by the address alone and asks the object nothing, so both lists are searched.
void kxRacingScene::Forget(MessageHandler* object) {
    EraseFirst(VisTestedEntities, object);
    EraseFirst(RenderOnlyEntities, object);
    // Its class is gone by now: a placed object is known by its place among the static objects.
    if (std::find(StaticOccludees.begin(), StaticOccludees.end(), object) != StaticOccludees.end()) {
        ForgetPlaced(object);
    }
}

// Entries in the node records are set to null instead of erased, which leaves the others at their
// indexes. The test loop skips the nulls.
void kxRacingScene::ForgetPlaced(MessageHandler* object) {
    std::erase(StaticOccludees, object);
    for (VisNode* node : nodes) {
        for (VisRecord& record : node->records) {
            std::replace(record.objects.begin(), record.objects.end(), object,
                         static_cast<MessageHandler*>(nullptr));
        }
    }
    if (game.currentWorld != nullptr) {
        game.currentWorld->ForgetPlacedObject(*object);
    }
}

// A file that is too short or has another tag is ignored without a message, and the present nodes
// stay.
void kxRacingScene::LoadVisFile(const WString& path) {
    std::unique_ptr<ReadStream> stream(OpenFile(path));
    BoundedReader in(*stream);
    char tag[3] = {};
    if (in.Remaining() < MIN_FILE_BYTES || !in.Bytes(tag, sizeof tag) || std::memcmp(tag, "KX2", 3) != 0) {
        return;
    }
    const std::uint32_t version = in.U32();
    const std::uint8_t enabled = in.U8();
    const std::uint32_t begin = in.U32();
    const std::uint32_t end = in.U32();
    // Files before version 8 do not hold this value, so the present one is kept. It is saved now
    // because ClearNodes sets the member to zero before the end.
    const std::uint32_t compute = version >= 8 ? in.U32() : computeIndex;
    // Unsigned arithmetic lets the shift go either way. With FirstEntityId 100 and a saved first
    // id of 300 the delta wraps round, and adding it to a saved id of 305 gives 105.
    const std::uint32_t delta = FirstEntityId - in.U32();
    const std::uint32_t count = in.U32();
    // Checked before any node is made, so a damaged count cannot ask for a huge amount of memory.
    // In version 10, 100 nodes need at least 2900 more bytes.
    if (!in.Fits(count, NodeBytes(version))) {
        LogError("%s: the vis file is cut short", path);
        return;
    }
    // Read into fresh nodes: a file cut anywhere leaves the scene as it was.
    std::vector<std::unique_ptr<VisNode>> owned;
    std::vector<VisNode*> fresh;
    // All nodes exist before the first is loaded, because a node may refer to one that comes later
    // in the file.
    for (std::uint32_t i = 0; i < count; ++i) {
        owned.push_back(std::make_unique<VisNode>());
        owned.back()->index = i;
        owned.back()->position = Vec3{0.0f, 0.0f, 0.0f};
        fresh.push_back(owned.back().get());
    }
    VisLinks links = VisLinks::Of(game);
    links.nodes = &fresh;
    for (VisNode* node : fresh) {
        if (version >= 6) {
            node->Load(links, in, version, delta);
        } else {
            node->LoadOld(links, in, delta);
        }
        if (in.Failed()) {
            LogError("%s: the vis file is cut short", path);
            return;
        }
    }
    if (version < 10) {
        // Once every node has its position.
        for (VisNode* node : fresh) {
            node->RebuildNearest(fresh);
        }
    }
    // Nothing can fail from here on. The old nodes go first, then the scene takes over ownership
    // of the new ones.
    ClearNodes();
    for (std::unique_ptr<VisNode>& node : owned) {
        nodes.push_back(node.release());
    }
    visEnabled = enabled;
    splitBegin = begin;
    splitEnd = end;
    computeIndex = compute;
}

void kxRacingScene::AddStaticObject(MessageHandler* object) {
    StaticOccludees.push_back(object);
}

// Leaves the node records alone. Forget knows a placed object by this list, so an object taken off
// here beforehand would keep its entries in the records.
void kxRacingScene::RemoveStaticObject(MessageHandler* object) {
    EraseFirst(StaticOccludees, object);
}

// Starts a new result, while PostVisTest adds to one. Without collect, the visible list of an
// earlier query stays as it was.
void kxRacingScene::TestList(kxCamera* camera, const PassRange& passes, kxVisibleSet& set,
                             const std::vector<MessageHandler*>& candidates, bool collect) {
    set.RenderList.clear();
    set.ExtraList.clear();
    if (collect) {
        set.VisibleList.clear();
    }
    PostVisTest(camera, passes, 0, set, candidates, collect);
}

// The node is on the stack while the handlers run, as null when visibility is off or no node was
// found. The first test clears the set and the second adds to it, so their order must not change.
// Only the second passes refId on to the handlers.
void kxRacingScene::QueryFromNode(kxCamera* camera, const PassRange& passes, std::uint32_t refId,
                                  kxVisibleSet& set, VisNode* node) {
    VisNode* used = visEnabled != 0 ? node : nullptr;
    CurrentNodeStack.push_back(used);
    TestList(camera, passes, set, used != nullptr ? used->FindRecord(refId).objects : StaticOccludees, true);
    PostVisTest(camera, passes, refId, set, VisTestedEntities, true);
    CurrentNodeStack.pop_back();
}

// With visibility off, no camera or no node near it, the query falls back to testing all static
// occludees.
void kxRacingScene::QueryNearest(kxCamera* camera, const PassRange& passes, std::uint32_t refId,
                                 kxVisibleSet& set) {
    VisNode* node = nullptr;
    if (visEnabled != 0 && camera != nullptr) {
        node = FindNearestVisNode(*this, camera->Position, true);
    }
    QueryFromNode(camera, passes, refId, set, node);
}

void kxRacingScene::TestListMarked(kxCamera* camera, const PassRange& passes, kxVisibleSet& set,
                                   const std::vector<MessageHandler*>& list,
                                   std::vector<std::uint32_t>* marks, std::uint32_t markValue,
                                   std::uint32_t initialMark, bool marking, bool collect) {
    set.RenderList.clear();
    set.ExtraList.clear();
    if (collect) {
        set.VisibleList.clear();
    }
    PostVisTestMarked(camera, passes, 0, set, list, marks, markValue, initialMark, marking, collect);
}

void kxRacingScene::PostVisTest(kxCamera* camera, const PassRange& passes, std::uint32_t refId,
                                kxVisibleSet& set, const std::vector<MessageHandler*>& list, bool collect) {
    PostVisTestMarked(camera, passes, refId, set, list, nullptr, 0, 0, false, collect);
}

// Adds to the set without clearing it. The marks run parallel to the list: entry i of marks
// belongs to entity i.
void kxRacingScene::PostVisTestMarked(kxCamera* camera, const PassRange& passes, std::uint32_t refId,
                                      kxVisibleSet& set, const std::vector<MessageHandler*>& list,
                                      std::vector<std::uint32_t>* marks, std::uint32_t markValue,
                                      std::uint32_t initialMark, bool marking, bool collect) {
    kxVisTest test;
    test.camera = camera;
    test.passes = passes;
    test.occlusionScene = this;
    test.RefID = refId;
    const bool logging = PrintVisOn();
    // By index: a handler may add entities to the list it is asked from.
    for (std::size_t i = 0; i < list.size(); ++i) {
        MessageHandler* entity = list[i];
        if (entity == nullptr) {
            continue;
        }
        // One test structure serves all entities, so every answer is reset first. An entity that
        // leaves the message unanswered counts as not visible.
        test.visible = 0;
        test.render = 1;
        test.renderValue = 0;
        test.renderList.clear();
        test.mark = initialMark;
        entity->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
        if (logging) {
            LogPrintf("Posting Vis to %s. Visible = %d, Render = %d", entity->GetClassName(),
                      static_cast<int>(test.visible), static_cast<int>(test.render));
        }
        if (test.visible != 1) {
            continue;
        }
        if (collect) {
            set.VisibleList.push_back(entity);
        }
        // The handler decides through test.mark, which starts as initialMark, but the value stored
        // is markValue. The size check matters when the list is longer than marks: with three
        // marks, entity 3 gets none.
        if (marking && test.mark != 0 && marks != nullptr && i < marks->size()) {
            (*marks)[i] = markValue;
        }
        // A visible entity that sets render to 0 can still be in the visible list but is not
        // drawn. One with a render value goes to the extra list with its own copy of renderList,
        // since the next entity clears the shared one.
        if (test.render == 1) {
            if (test.renderValue == 0) {
                set.RenderList.push_back(entity);
            } else {
                set.ExtraList.push_back(kxVisibleExtra{entity, test.renderValue, test.renderList});
            }
        }
    }
    test.renderList.clear();
    test.renderList.shrink_to_fit();
}

// Makes each index equal to the node's place in the list again, as LoadVisFile sets it for nodes
// it has read.
void kxRacingScene::NumberNodes() {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->index = static_cast<std::uint32_t>(i);
    }
}

// Every pointer to a node is dead after this, including those on CurrentNodeStack, so it must not
// run during a query.
void kxRacingScene::ClearNodes() {
    for (VisNode* node : nodes) {
        delete node;
    }
    nodes.clear();
    computeIndex = 0;
}

void kxRacingScene::DrawVisNodes(const void* payload, std::uint32_t size) {
    // The payload arrives untyped, so its size is checked before it is read as a render pass
    // context.
    if (showNodes == 0 || payload == nullptr || size < sizeof(RenderPassContext)) {
        return;
    }
    const RenderPassContext& head = *static_cast<const RenderPassContext*>(payload);
    auto* video = static_cast<VideoDevice*>(Engine.video);
    if (head.pass != RACING_SCENE_NODE_PASS || head.camera == nullptr || video == nullptr) {
        return;
    }
    const VisNode* nearest = FindNearestVisNode(*this, head.camera->Position, true);
    if (nearest == nullptr) {
        return;
    }
    const auto up = [](const Vec3& p, float height) { return Vec3{p.x, p.y + height, p.z}; };
    for (const VisNode* node : nodes) {
        // Nearest is tested first, so that node keeps its own colour whether it is usable or not.
        const Colour4& colour = node == nearest     ? NEAREST_COLOUR
                                : node->usable != 0 ? USABLE_COLOUR
                                                    : UNUSABLE_COLOUR;
        video->DrawLine(node->position, up(node->position, RACING_SCENE_NODE_MARK_HEIGHT), colour);
    }
    // Short lines mark the nodes seen from the nearest one under reference 0. Entries may be null
    // and are passed over.
    for (const VisNode* seen : nearest->FindRecord(0).visNodes) {
        if (seen != nullptr) {
            video->DrawLine(seen->position, up(seen->position, SEEN_MARK_HEIGHT), SEEN_COLOUR);
        }
    }
    // Road nodes get the same height and colour as the seen vis nodes, so the two can be told
    // apart only by where they stand.
    for (const kxCarNet::Node* road : nearest->trafficNodes) {
        if (road != nullptr) {
            video->DrawLine(road->position, up(road->position, SEEN_MARK_HEIGHT), SEEN_COLOUR);
        }
    }
}
