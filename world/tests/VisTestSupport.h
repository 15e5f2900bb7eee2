#pragma once
// Test support for visibility: entities that answer kxVisTest (or only draw, or take part in
// occlusion) as a test tells them, a racing scene on a fake game with a small race net, and a writer
// of vis files of any version.

#include "core/objects/EngineObject.h"
#include "world/WorldFileWriter.h"
#include "world/roads/CarNet.h"
#include "world/tests/FakeWorldGame.h"
#include "world/visibility/RacingScene.h"
#include "world/visibility/VisData.h"
#include "world/visibility/VisTest.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline const RegistryName visProbeName("kxTestVisProbe");

// Handles the messages its flags name; kxVisTest runs `answer` (visible by default).
template <typename T, const RegistryName& Name, bool VisTest, bool Render, bool Occlusion,
          typename Base = MessageHandler>
class ProbeOf : public EngineObject<T, Base, Name> {
public:
    ProbeOf() {
        HandlerTable<T>::Get().FillOnce([](HandlerTable<T>& table) {
            if (VisTest) {
                table.Add(kxVisTestName.id, [](T& self, void* p, std::uint32_t, std::uint32_t) {
                    auto& test = *static_cast<kxVisTest*>(p);
                    ++self.asked;
                    if (self.answer) {
                        self.answer(test);
                    } else {
                        test.visible = 1;
                    }
                });
            }
            if (Render) {
                table.Add(kxRenderName.id, [](T&, void*, std::uint32_t, std::uint32_t) {});
            }
            if (Occlusion) {
                table.Add(kxOcclusionDataName.id, [](T&, void*, std::uint32_t, std::uint32_t) {});
            }
        });
    }
    std::function<void(kxVisTest&)> answer;
    int asked = 0;
};

class VisProbe : public ProbeOf<VisProbe, visProbeName, true, false, false> {};

// A car net of nodes at the given positions, without links.
inline std::unique_ptr<kxCarNet> MakeCarNet(const std::vector<Vec3>& positions) {
    const float bounds[6] = {0, 0, 0, 1000, 1000, 1000};
    auto net = std::make_unique<kxCarNet>(bounds);
    net->nodes.resize(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        net->nodes[i].position = positions[i];
    }
    return net;
}

// A racing scene on a fake game; entities are registered in the game's scene under chosen ids.
struct VisWorld {
    VisWorld() : scene(std::make_unique<kxRacingScene>(game)) { game.scene = &game.contextScene; }

    // A probe in the game's scene under `id`; the scene owns it.
    VisProbe* AddProbe(std::uint32_t id) {
        auto* probe = new VisProbe();
        game.contextScene.Register(probe, id);
        return probe;
    }
    // Appends a node with that position and usable flag.
    VisNode* AddNode(Vec3 position, std::uint8_t usable = 1) {
        scene->nodes.push_back(new VisNode());
        scene->nodes.back()->position = position;
        scene->nodes.back()->usable = usable;
        scene->NumberNodes();
        return scene->nodes.back();
    }
    // The traffic net, whose nodes the vis data lists.
    void UseTrafficNet(const std::vector<Vec3>& positions) {
        trafficNet = MakeCarNet(positions);
        game.carNets.traffic = trafficNet.get();
    }

    FakeWorldGame game;
    std::unique_ptr<kxCarNet> trafficNet;
    std::unique_ptr<kxRacingScene> scene;
};

// One node of a hand-made vis file; what a version does not carry is not written.
struct VisFileNode {
    struct Record {
        std::uint32_t refId = 0;
        std::vector<std::uint32_t> objects;
        std::vector<std::uint32_t> visNodes;
    };
    Vec3 position;
    std::uint8_t usable = 1;
    float radius = 5.0f;
    std::vector<Record> records;
    std::vector<std::uint32_t> traffic;
    std::vector<std::uint32_t> nearest;
};

struct VisFileHeader {
    std::uint32_t version = 10;
    std::uint8_t enabled = 1;
    std::uint32_t splitBegin = 0;
    std::uint32_t splitEnd = 0;
    std::uint32_t computeIndex = 0;
    std::uint32_t firstEntityId = 0;
};

inline std::string VisFileBytes(const VisFileHeader& h, const std::vector<VisFileNode>& nodes) {
    WorldFileWriter w;
    auto ids = [&](const std::vector<std::uint32_t>& list) {
        w.U32(static_cast<std::uint32_t>(list.size()));
        for (std::uint32_t id : list) {
            w.U32(id);
        }
    };
    for (char c : std::string("KX2")) {
        w.U8(static_cast<std::uint8_t>(c));
    }
    w.U32(h.version);
    w.U8(h.enabled);
    w.U32(h.splitBegin);
    w.U32(h.splitEnd);
    if (h.version >= 8) {
        w.U32(h.computeIndex);
    }
    w.U32(h.firstEntityId);
    w.U32(static_cast<std::uint32_t>(nodes.size()));
    for (const VisFileNode& node : nodes) {
        w.Vec(node.position);
        if (h.version < 6) {
            ids(node.records.empty() ? std::vector<std::uint32_t>() : node.records[0].objects);
            continue;
        }
        w.U8(node.usable);
        if (h.version >= 9) {
            w.F32(node.radius);
        }
        w.U32(static_cast<std::uint32_t>(node.records.size()));
        for (const VisFileNode::Record& record : node.records) {
            w.U32(record.refId);
            ids(record.objects);
            ids(record.visNodes);
        }
        ids(node.traffic);
        if (h.version >= 10) {
            ids(node.nearest);
        }
    }
    return std::string(w.bytes.begin(), w.bytes.end());
}
