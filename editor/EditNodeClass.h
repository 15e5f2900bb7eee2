#pragma once
// The class machinery every node type shares. A node type Node derives from
// EditNodeClass<Node, Runtime, Info>: an EditNode with one complete runtime object (the runtime half)
// as its second base. The node answers the editor class name but the runtime class's id, so a save of
// editor nodes is an ordinary mission script; IsA answers the runtime class's set. Messages go first to
// Node's own HandlerTable (its own messages, then kxSerializeLoad, then kxGetNodeMessage), then to the
// runtime class, whose handlers receive the runtime half. Deleting the node through its handler part
// deletes the whole node.

#include "core/NameId.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/SerialReader.h"
#include "editor/EditNode.h"

#include <cstdint>
#include <type_traits>

class SerialReader;

// An editor class's static names: its own name (never entered in the registry) and the id of the
// runtime class it stands for.
struct EditClassInfo {
    EditClassInfo(const char* editorName, const char* runtimeName);

    WString name;
    NameId classId;
};

template <typename Node, typename Runtime, const EditClassInfo& Info>
class EditNodeClass : public EditNode, public Runtime {
public:
    static_assert(std::is_copy_constructible_v<Runtime>, "a node's runtime class must copy");
    using RuntimeClass = Runtime;
    using Table = HandlerTable<Node>;

    EditNodeClass() {
        Table::Get().FillOnce([](Table& table) {
            Node::AddOwnHandlers(table);
            table.Add(kxSerializeLoadName.id, [](Node& node, void* payload, std::uint32_t, std::uint32_t) {
                if (payload != nullptr) {
                    node.Load(*static_cast<SerialReader*>(payload));
                }
            });
            table.Add(kxGetNodeMessageName.id,
                      [](Node& node, void* payload, std::uint32_t size, std::uint32_t) {
                          if (payload != nullptr && size >= sizeof(kxGetNodeMessage)) {
                              node.OnGetNode(*static_cast<kxGetNodeMessage*>(payload));
                          }
                      });
        });
    }
    // EditNode's copy (defaults, bindings on the copy's own half, caption lines) and the runtime
    // class's member copy; the handler part starts in no scene with id 0. Registers nothing.
    EditNodeClass(const EditNodeClass& source) : EditNode(source), Runtime(source) {}
    ~EditNodeClass() override = default;

    // The messages a node type handles before the standard pair; none by default.
    static void AddOwnHandlers(Table&) {}
    // Refreshes the caption lines (and colours) from the runtime half; each node type has its own.
    void UpdateCaption() {}
    void OnGetNode(kxGetNodeMessage& ask) { ask.node = this; }

    static const EditClassInfo& Class() { return Info; }

    WString GetClassName() const override { return Info.name; }
    NameId GetClassID() const override { return Info.classId; }
    bool IsA(NameId classId) const override { return classId == Info.classId || Runtime::IsA(classId); }
    bool HasHandler(NameId messageId) const override {
        return Table::Get().Find(messageId) != nullptr || Runtime::HasHandler(messageId);
    }
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        if (Table::Get().Handle(static_cast<Node&>(*this), messageId, payload, size, flags)) {
            return 1;
        }
        return Runtime::HandleMessage(messageId, payload, size, flags);
    }
    bool HandleOwnMessage(NameId messageId, void* payload, std::uint32_t size, std::uint32_t flags) override {
        return Table::Get().Handle(static_cast<Node&>(*this), messageId, payload, size, flags);
    }
    // The runtime class reads its fields, then the node refreshes what it shows.
    void Load(SerialReader& reader) override {
        Runtime::Load(reader);
        static_cast<Node*>(this)->AfterLoad();
    }
    // What the node refreshes after a load: by default its caption.
    void AfterLoad() { static_cast<Node*>(this)->UpdateCaption(); }

    mfc::RECT GetRect(mfc::RECT& out) const override {
        const std::int32_t* r = this->header.rect;
        out = mfc::RECT{r[0], r[1], r[2], r[3]};
        return out;
    }
    void SetRect(int left, int top, int right, int bottom) override {
        std::int32_t* r = this->header.rect;
        r[0] = left;
        r[1] = top;
        r[2] = right;
        r[3] = bottom;
    }
    MessageHandler* GetHandler() override { return static_cast<MessageHandler*>(this); }
};
