/*
 * Gives tests a small editor node whose runtime half is a plain message handler held by value.
 * FixtureNode's constructor points the half back at the node, sets the rectangle and binds the
 * half's own fields as link storage. Rectangle calls therefore read and write the half, and a node
 * message sent to the half leads back to the node.
 */
#pragma once
// A node type for the tests of the node base: a plain runtime half with a rectangle, two target lists
// and a subject field, answering kxGetNodeMessage with its node.

#include "core/objects/MessageHandler.h"
#include "editor/EditNode.h"

#include <cstdint>

class FixtureNode;

struct FixtureHalf final : MessageHandler {
    WString GetClassName() const override { return u"kxFixtureHalf"; }
    NameId GetClassID() const override { return 1; }
    bool IsA(NameId classId) const override { return classId == 1; }
    bool HasHandler(NameId messageId) const override { return messageId == kxGetNodeMessageName.id; }
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t, std::uint32_t) override;

    FixtureNode* node = nullptr;
    std::int32_t rect[4] = {0, 0, 0, 0};
    LinkIdList targets;
    // Not bound by the FixtureNode constructor, unlike targets and subject.
    LinkIdList more;
    std::uint32_t subject = 0;
};

class FixtureNode : public EditNode {
public:
    FixtureNode(int l, int t, int r, int b) {
        half.node = this;
        SetRect(l, t, r, b);
        BindLinkVector(&half.targets, LINK_NORMAL);
        BindLinkField(&half.subject, LINK_SUBJECT);
    }
    // Copying the half also copies its pointer to the source node, so it must be set again, or
    // messages to the copy would answer with the source.
    FixtureNode(const FixtureNode& source) : EditNode(source), half(source.half) { half.node = this; }

    mfc::RECT GetRect(mfc::RECT& out) const override {
        out = mfc::RECT{half.rect[0], half.rect[1], half.rect[2], half.rect[3]};
        return out;
    }
    void SetRect(int l, int t, int r, int b) override {
        half.rect[0] = l;
        half.rect[1] = t;
        half.rect[2] = r;
        half.rect[3] = b;
    }
    MessageHandler* GetHandler() override { return &half; }

    FixtureHalf half;
};

// Defined here because FixtureNode is complete only from this point on.
inline std::uint32_t FixtureHalf::HandleMessage(NameId messageId, void* payload, std::uint32_t,
                                                std::uint32_t) {
    if (messageId != kxGetNodeMessageName.id) {
        return 0;
    }
    static_cast<kxGetNodeMessage*>(payload)->node = node;
    return 1;
}
