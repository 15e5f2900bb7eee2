/*
 * Gathers, compares and acts on entities by id: links are resolved through AskLink at each firing,
 * and the scene is searched only when an object is needed. The cache keeps its ids between firings
 * and hands them to whoever asks, so other commands can use it as a link; a reset empties it and a
 * remove message takes one id out. The compare command turns two sets of ids into a choice between
 * two target lists. The control command works on the WorldCar objects among its entities and on
 * their drivers.
 */
#include "triggers/EntityCache.h"

#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/EntityCommands.h"
#include "triggers/TriggerGame.h"
#include "world/WorldCar.h"

#include <algorithm>

const RegistryName kxEntityCacheName("kxEntityCache");
const RegistryName kxCompareTriggerName("kxCompareTrigger");
const RegistryName kxControlItemName("kxControlItem");

namespace {

// Every id that the links report, in order.
std::vector<std::uint32_t> AskAll(Scene* scene, const std::vector<std::uint32_t>& links) {
    // Duplicates stay in, and a link without an answer adds nothing.
    std::vector<std::uint32_t> ids;
    for (std::uint32_t link : links) {
        const LinkAnswer answer = AskLink(scene, link);
        ids.insert(ids.end(), answer.ids.begin(), answer.ids.end());
    }
    return ids;
}

} // namespace

kxEntityCache::kxEntityCache() {
    HandlerTable<kxEntityCache>::Get().FillOnce([](HandlerTable<kxEntityCache>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxEntityCache, std::uint32_t, &kxEntityCache::OnTrigger>);
        table.Add(kxGetTriggerTargetName.id,
                  SizedHandler<kxEntityCache, kxGetTriggerTarget, &kxEntityCache::OnGetTarget>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxEntityCache, &kxEntityCache::OnReset>);
        table.Add(kxRemoveEntityMessageName.id,
                  SizedHandler<kxEntityCache, kxRemoveEntityMessage, &kxEntityCache::OnRemoveEntity>);
    });
}

void kxEntityCache::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    // Asking itself would return its own list and double it: 3, 5 would become 3, 5, 3, 5.
    if (value != id) {
        const LinkAnswer answer = AskLink(owner, value);
        cache.insert(cache.end(), answer.ids.begin(), answer.ids.end());
    }
    // Tested after collecting, so a firing that comes back round still adds its ids; only the
    // second run of the targets is cut.
    if (firing != 0) {
        LogTriggerLoopCut(*this, loopCutLogged);
        return;
    }
    firing = 1;
    // The new ids are already in the cache, so a target that asks it back sees them.
    FireTargets(0);
    firing = 0;
}

void kxEntityCache::OnGetTarget(kxGetTriggerTarget& asker) {
    asker.ids = cache;
}

void kxEntityCache::OnReset() {
    // The firing flag is left alone, so a reset sent by one of its own targets does not reopen the
    // loop.
    cache.clear();
}

void kxEntityCache::OnRemoveEntity(kxRemoveEntityMessage& remove) {
    const auto found = std::find(cache.begin(), cache.end(), remove.entity);
    // An unknown id is ignored. Removing 4 from 4, 7, 4 leaves 7, 4, with the order kept.
    if (found != cache.end()) {
        cache.erase(found);
    }
}

kxCompareTrigger::kxCompareTrigger() {
    HandlerTable<kxCompareTrigger>::Get().FillOnce([](HandlerTable<kxCompareTrigger>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxCompareTrigger, std::uint32_t, &kxCompareTrigger::OnTrigger>);
        table.Add(kxTriggerResetName.id, PlainHandler<kxCompareTrigger, &kxCompareTrigger::OnReset>);
    });
}

void kxCompareTrigger::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    std::vector<std::uint32_t> a = AskAll(owner, firstLinks);
    // The fallback depends on the answers, not on the links: links that are set but report nothing
    // also bring in the firer. The second set has no such fallback.
    if (a.empty()) {
        a = AskLink(owner, value).ids;
    }
    const std::vector<std::uint32_t> b = AskAll(owner, secondLinks);
    // One common id is enough: 2, 5 and 5, 9 share 5. An empty set shares nothing, so equal fails
    // and not-equal holds.
    const bool shared = std::any_of(
        a.begin(), a.end(), [&](std::uint32_t id) { return std::find(b.begin(), b.end(), id) != b.end(); });
    const bool holds = op == OP_NOT_EQUAL ? !shared : shared;
    if (holds) {
        FireTargets(0);
    } else {
        FireLinksAsSelf(falseTargets, 0);
    }
}

void kxCompareTrigger::Save(SerialWriter& writer) {
    writer.PutSwapped(op);
    // The second list comes before the first in the stream; Load relies on that.
    WriteLinkList(writer, secondLinks);
    WriteLinkList(writer, firstLinks);
    WriteLinkList(writer, falseTargets);
    kxTrigger::Save(writer);
}

void kxCompareTrigger::Load(SerialReader& reader) {
    op = reader.ReadU32();
    ReadLinkList(reader, secondLinks);
    ReadLinkList(reader, firstLinks);
    // Data up to revision 5 have no such list, so an earlier content must not survive the load.
    falseTargets.clear();
    if (reader.dataRevision > 5) {
        ReadLinkList(reader, falseTargets);
    }
    kxTrigger::Load(reader);
}

kxControlItem::kxControlItem() {
    HandlerTable<kxControlItem>::Get().FillOnce([](HandlerTable<kxControlItem>& table) {
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxControlItem, std::uint32_t, &kxControlItem::OnTrigger>);
    });
}

void kxControlItem::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    // Copied first because value refers to the sender's storage, which handlers called below could
    // change before the targets are fired.
    const std::uint32_t firer = value;
    const std::vector<std::uint32_t> links = carLinks.empty() ? std::vector<std::uint32_t>{firer} : carLinks;
    for (std::uint32_t link : links) {
        const LinkAnswer answer = AskLink(owner, link);
        std::vector<std::uint32_t> ids = answer.ids;
        // Applied to each link by itself: links answering 1, 2 and 3, 4 act on 2 and 4, not on 4
        // alone.
        if (lastOnly != 0) {
            ids = ids.empty() ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{ids.back()};
        }
        for (std::uint32_t entityId : ids) {
            if (MessageHandler* entity = owner != nullptr ? owner->Find(entityId) : nullptr) {
                ActOn(*entity);
            }
        }
    }
    FireTargetsWith(firer, 0);
}

void kxControlItem::ActOn(MessageHandler& entity) {
    auto* car = dynamic_cast<WorldCar*>(&entity);
    if (car == nullptr) {
        return;
    }
    // Aiming does not depend on the item. A car without a driver skips it but still gets its
    // switch, and a target link without an answer leaves the aim as it is.
    if (MessageHandler* driver = car->GetOwner()) {
        const LinkAnswer aim = AskLink(owner, targetLink);
        TriggerGame* game = TriggerGameOf(header);
        if (!aim.ids.empty() && game != nullptr) {
            game->SetDriverAimTargets(*driver, aim.Last());
        }
    }
    // Any nonzero state counts as on, so 5 is passed as 1.
    const std::uint8_t on = state != 0 ? 1 : 0;
    // Other item codes change no switch; for them only the aim above has an effect.
    if (item == ITEM_BOOST) {
        car->SetBoostSound(on != 0);
    } else if (item == ITEM_HORN) {
        car->SwitchSpecial(on, on);
    }
}

void kxControlItem::Save(SerialWriter& writer) {
    WriteLinkList(writer, carLinks);
    writer.PutSwapped(item);
    writer.PutSwapped(state);
    writer.WriteObject(targetLink);
    WriteByte(writer, lastOnly);
    kxTrigger::Save(writer);
}

void kxControlItem::Load(SerialReader& reader) {
    ReadLinkList(reader, carLinks);
    item = reader.ReadU32();
    state = reader.ReadU32();
    reader.ReadObject(targetLink);
    lastOnly = 0;
    if (reader.dataRevision >= 17) {
        lastOnly = ReadByte(reader);
    }
    kxTrigger::Load(reader);
}
