/*
 * Passes volume changes down a tree: a group hands each child its own unchanged value again, so
 * that the child recomputes what it derives, while GetValue multiplies upwards to the root. The
 * destructors unlink both ways, so a parent and its child may be destroyed in either order.
 */
#include "core/audio/VolumeGroup.h"

#include <algorithm>

VolumeGroup MainVolumeGroup;
VolumeGroup EntityVolumeGroup;
VolumeGroup FadeVolumeGroup;
VolumeGroup MusicVolumeGroup;

GainNode::~GainNode() {
    if (parent != nullptr) {
        parent->RemoveChild(this);
    }
}

VolumeGroup::~VolumeGroup() {
    for (GainNode* child : children) {
        child->parent = nullptr;
    }
}

float VolumeGroup::GetValue() {
    return parent != nullptr ? value * parent->GetValue() : value;
}

void VolumeGroup::SetValue(float v) {
    value = v;
    for (GainNode* child : children) {
        child->SetValue(child->value);
    }
}

void VolumeGroup::AddChild(GainNode* node) {
    if (node == nullptr) {
        return;
    }
    children.push_back(node);
    // The parent is set first, so that the node's SetValue already sees this group's value.
    node->parent = this;
    node->SetValue(node->value);
}

void VolumeGroup::RemoveChild(GainNode* node) {
    auto it = std::find(children.begin(), children.end(), node);
    if (it != children.end()) {
        children.erase(it);
    }
}

void VolumeGroup::DetachChild(GainNode* node) {
    auto it = std::find(children.begin(), children.end(), node);
    if (it == children.end()) {
        return;
    }
    children.erase(it);
    node->SetValue(node->value);
    node->parent = nullptr;
}
