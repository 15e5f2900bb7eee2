/*
 * Finds the entities behind the recipients, or behind the firer when there are none, and changes
 * the special add-on or the boost of those that are cars. OnTrigger collects the ids, may cut them
 * to the last one, applies the item and then fires. When asked for its targets, the command lets
 * its recipients answer.
 */
#include "triggers/GiveItem.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/EntityCommands.h"
#include "world/WorldCar.h"

const RegistryName kxGiveItemName("kxGiveItem");

kxGiveItem::kxGiveItem() {
    HandlerTable<kxGiveItem>::Get().FillOnce([](HandlerTable<kxGiveItem>& table) {
        table.Add(kxTriggerMessageName.id, SizedHandler<kxGiveItem, std::uint32_t, &kxGiveItem::OnTrigger>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxGiveItem, kxGetTriggerTarget, &kxGiveItem::OnGetTarget>);
    });
}

void kxGiveItem::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    // Targets that ask this command for entities reach the recipients through OnGetTarget. Without
    // recipients it would answer with nothing, so the firer's id is passed on instead.
    const std::uint32_t passOn = Recipients.empty() ? value : id;
    const std::vector<std::uint32_t> recipients =
        Recipients.empty() ? std::vector<std::uint32_t>{value} : Recipients;
    std::vector<std::uint32_t> collected;
    for (std::uint32_t recipient : recipients) {
        const LinkAnswer answer = AskLink(owner, recipient);
        collected.insert(collected.end(), answer.ids.begin(), answer.ids.end());
    }
    // From 4, 8, 15 only 15 stays. The cut comes before the car test, so if 15 is not a car,
    // nobody receives the item.
    if (LastEntityOnly != 0 && collected.size() > 1) {
        collected.erase(collected.begin(), collected.end() - 1);
    }
    for (std::uint32_t entityId : collected) {
        // A missing entity and one that is not a car both end up null and are skipped.
        auto* car = dynamic_cast<WorldCar*>(owner != nullptr ? owner->Find(entityId) : nullptr);
        if (car == nullptr) {
            continue;
        }
        if (Item == ITEM_NOTHING || Item == ITEM_NO_SPECIAL) {
            car->RemoveSpecial();
        } else if (Item == ITEM_BOOST) {
            car->SetBoostLevel(1.0f);
        }
    }
    // Reached even when no car received the item.
    FireTargetsWith(passOn, 0);
}

void kxGiveItem::OnGetTarget(kxGetTriggerTarget& asker) {
    // One asker goes to all recipients, so their ids gather in it. The loop runs over a copy, so a
    // handler may change Recipients.
    for (std::uint32_t recipient : std::vector<std::uint32_t>(Recipients)) {
        if (MessageHandler* target = owner != nullptr ? owner->Find(recipient) : nullptr) {
            target->HandleMessage(kxGetTriggerTargetName.id, &asker, sizeof asker, 0);
        }
    }
}

void kxGiveItem::Save(SerialWriter& writer) {
    WriteLinkList(writer, Recipients);
    // The item stays as it is: a save never changes what the command gives.
    writer.PutSwapped(Item);
    WriteByte(writer, LastEntityOnly);
    kxTrigger::Save(writer);
}

void kxGiveItem::Load(SerialReader& reader) {
    ReadLinkList(reader, Recipients);
    Item = reader.ReadU32();
    // Older data has no such byte: the field is reset, and reading one anyway would shift
    // everything the base loads next.
    LastEntityOnly = 0;
    if (reader.dataRevision >= 17) {
        LastEntityOnly = ReadByte(reader);
    }
    kxTrigger::Load(reader);
}
