#pragma once
// The dedicated server's link to the online service, one per service connection: connect, log in as a
// game server, take or refuse games, log out, and a frame step that reads the service's messages (its
// game orders reach the module's handler as kxVOXCreateGame). The online client supplies the links
// through the factory hook; without one the server runs offline.

#include "core/EngineString.h"

#include <cstdint>
#include <functional>
#include <memory>

class MessageHandler;

class GameServerLink {
public:
    virtual ~GameServerLink() = default;
    virtual bool Connect(const WString& host, std::uint16_t port) = 0;
    virtual void Login(const WString& userName, const WString& password) = 0;
    virtual void EnableGameServer(bool enable) = 0;
    virtual void Logout() = 0;
    virtual void Step(float seconds) = 0;
};

// Makes the link of the service connection with that index, delivering its orders to the handler.
using GameServerLinkFactory =
    std::function<std::unique_ptr<GameServerLink>(std::uint32_t index, MessageHandler& owner)>;
GameServerLinkFactory& GameServerLinkHook();
