#pragma once
// The result of one view's visibility query: the entities that answered visible, those of them that
// draw themselves, and those that draw themselves with render data. Held by the world and by every
// other view owner. Main thread.

#include <cstdint>
#include <vector>

class MessageHandler;

struct kxVisibleExtra {
    MessageHandler* entity = nullptr;
    std::uint32_t renderValue = 0;
    std::vector<std::uint32_t> renderList;
};

class kxVisibleSet {
public:
    std::vector<MessageHandler*> VisibleList;
    std::vector<MessageHandler*> RenderList;
    std::vector<kxVisibleExtra> ExtraList;
};

// The set the renderer draws from; the world's material step makes its own set current.
extern kxVisibleSet* CurrentVisibleSet;
