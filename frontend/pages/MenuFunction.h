#pragma once
// MenuFunction: the class of a menu function written once. A function T derives from
// MenuFunction<T, Base, Name> in place of EngineObject<T, Base, Name> and names, after its handlers,
// the messages it answers in its table's order:
//
//     class kxRaceTime : public MenuFunction<kxRaceTime, MessageHandler, kxRaceTimeName> {
//     public:
//         virtual void OnText(kxMenuText& payload);
//         using Slots = MenuSlots<MenuSlot<kxMenuTextName, &kxRaceTime::OnText>>;
//     };
//
// The first construction of a T fills T's handler table from T::Slots (a payload missing or smaller
// than the handler's is ignored). A message T does not list goes to Base's table, and to none when
// Base is MessageHandler. Any thread, as EngineObject.

#include "core/objects/EngineObject.h"
#include "ui/GameMenuItem.h"

#include <memory>
#include <type_traits>

// One message of a menu function and the member function of the class that answers it.
template <const RegistryName& Message, auto Handler>
struct MenuSlot;

template <const RegistryName& Message, typename T, typename P, void (T::*Handler)(P&)>
struct MenuSlot<Message, Handler> {
    using Object = T;
    static void AddTo(HandlerTable<T>& table) { table.Add(Message.id, &DispatchMenuMessage<T, P, Handler>); }
};

// The slots of a menu function, in its table's order.
template <typename... Slot>
struct MenuSlots {};

template <typename T, typename Base, const RegistryName& Name>
class MenuFunction : public EngineObject<T, Base, Name> {
public:
    MenuFunction() { Fill(typename T::Slots{}); }

private:
    template <typename... Slot>
    static void Fill(MenuSlots<Slot...>) {
        // A class that names no slots of its own would take its base's.
        static_assert((std::is_same_v<typename Slot::Object, T> && ...), "each slot names a handler of T");
        HandlerTable<T>::Get().FillOnce([](HandlerTable<T>& table) { (Slot::AddTo(table), ...); });
    }
};

// A new object of the function T, as a menu-function maker gives it.
template <typename T>
std::unique_ptr<MessageHandler> MakeMenuFunction() {
    return std::make_unique<T>();
}
