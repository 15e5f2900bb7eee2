#pragma once
// EngineObject: the class queries and the message dispatch of one engine class, written once. A class
// T with base Base and registry name `Name` derives from EngineObject<T, Base, Name> instead of Base:
//
//     extern const RegistryName kxCameraName;
//     class kxCamera : public CameraData, public EngineObject<kxCamera, MessageHandler, kxCameraName> {
//     public:
//         kxCamera() { HandlerTable<kxCamera>::Get().FillOnce([](auto& table) { table.Add(...); }); }
//     };
//
// GetClassName, GetClassID and IsA answer with `Name` (IsA then asks Base); HasHandler and
// HandleMessage search T's own HandlerTable, then Base's. Base is MessageHandler for the first class of
// a chain, else the base engine class (itself an EngineObject or hand-written). The first construction
// of each T enters `Name` in the registry; any thread.

#include "core/objects/MessageHandler.h"

#include <atomic>
#include <type_traits>
#include <utility>

template <typename T, typename Base, const RegistryName& Name>
class EngineObject : public Base {
public:
    EngineObject() { RegisterClassName(); }
    EngineObject(const EngineObject& other) : Base(other) { RegisterClassName(); }
    EngineObject& operator=(const EngineObject&) = default;
    // Passes the arguments on to Base's constructor.
    template <typename First, typename... Rest>
    requires(!std::is_same_v<std::remove_cvref_t<First>, EngineObject>) explicit EngineObject(First&& first,
                                                                                              Rest&&... rest)
        : Base(std::forward<First>(first), std::forward<Rest>(rest)...) {
        RegisterClassName();
    }

    // The class's registry name.
    static const RegistryName& ClassName() { return Name; }

    WString GetClassName() const override { return Name.name; }
    NameId GetClassID() const override { return Name.id; }
    bool IsA(NameId classId) const override {
        if (classId == Name.id) {
            return true;
        }
        if constexpr (std::is_same_v<Base, MessageHandler>) {
            return false;
        } else {
            return Base::IsA(classId);
        }
    }
    bool HasHandler(NameId messageId) const override {
        return HasHandlerIn<T, Base>(static_cast<const T&>(*this), messageId);
    }
    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        return HandleMessageIn<T, Base>(static_cast<T&>(*this), messageId, payload, size, flags);
    }

private:
    static void RegisterClassName() {
        static std::atomic<bool> registered{false};
        RegisterNameOnce(registered, Name);
    }
};
