/*
 * Checks on a three-level gain tree that a leaf's effective value is the product of the values on
 * its way to the root, and that nodes can leave the tree.
 */
#include "core/audio/VolumeGroup.h"

#include <gtest/gtest.h>

namespace {

// A leaf that remembers the effective value it was last told to compute.
class Leaf : public GainNode {
public:
    void SetValue(float v) override {
        value = v;
        effective = GetValue();
    }
    float GetValue() override { return parent != nullptr ? value * parent->GetValue() : value; }
    float effective = 0.0f;
};

} // namespace

TEST(VolumeGroupTest, ValuesMultiplyUpTheTreeAndChildrenRecompute) {
    VolumeGroup root;
    VolumeGroup effects;
    Leaf channel;
    root.AddChild(&effects);
    effects.AddChild(&channel);
    channel.SetValue(0.5f);
    // The change must reach the leaf two levels down: 0.5 of its own, 1 from effects and 0.5 here
    // make 0.25.
    root.SetValue(0.5f);
    EXPECT_FLOAT_EQ(channel.effective, 0.25f);
    effects.SetValue(0.0f);
    EXPECT_FLOAT_EQ(channel.effective, 0.0f);
    effects.SetValue(1.0f);

    effects.DetachChild(&channel);
    EXPECT_EQ(channel.parent, nullptr);
    EXPECT_TRUE(effects.children.empty());
    {
        Leaf temporary;
        root.AddChild(&temporary);
        EXPECT_EQ(root.children.size(), 2u);
    } // a destroyed node leaves its parent
    EXPECT_EQ(root.children.size(), 1u);
}
