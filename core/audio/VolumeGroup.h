#pragma once
// Volumes as a tree of gain nodes: a node's effective value is its own value times its ancestors'.

#include <vector>

class VolumeGroup;

// The base of volume groups and sound channels.
class GainNode {
public:
    GainNode() = default;
    // Leaves the parent's children.
    virtual ~GainNode();
    GainNode(const GainNode&) = delete;
    GainNode& operator=(const GainNode&) = delete;

    virtual void SetValue(float v) = 0;
    virtual float GetValue() = 0;

    VolumeGroup* parent = nullptr;
    float value = 1.0f; // the own value
};

class VolumeGroup : public GainNode {
public:
    ~VolumeGroup() override;
    // Own value times the parent's effective value.
    float GetValue() override;
    // Stores the own value, then lets every child recompute its effective value.
    void SetValue(float v) override;
    void AddChild(GainNode* node);
    void RemoveChild(GainNode* node);
    // Removes the node, lets it recompute and clears its parent.
    void DetachChild(GainNode* node);

    std::vector<GainNode*> children; // not owned
};

// The sound manager's groups (joined and set by the game-command registration) and one further group.
extern VolumeGroup MainVolumeGroup;
extern VolumeGroup EntityVolumeGroup;
extern VolumeGroup FadeVolumeGroup;
extern VolumeGroup MusicVolumeGroup;
