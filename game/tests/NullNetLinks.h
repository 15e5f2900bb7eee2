#pragma once
// Network links that do nothing: tests that only need a game to have a server or a client link set
// them on its context or game root.

#include "game/GameNet.h"

#include <cstdint>
#include <vector>

class NullServerLink : public NetServerLink {
public:
    void Tick(float, bool) override {}
    NetSpace* CreateSpace(MessageHandler&) override { return nullptr; }
    std::vector<std::uint32_t> Connections() const override { return {}; }
    void FlushConnection(std::uint32_t) override {}
    void AdmitMessage(std::uint32_t, std::uint32_t, NameId) override {}
    void Close() override {}
};

class NullClientLink : public NetClientLink {
public:
    void Tick(float) override {}
    NetSpace* CreateSpace(MessageHandler&) override { return nullptr; }
    std::uint32_t ConnectionId() const override { return 1; }
    void OpenChannel(std::uint32_t) override {}
    void Close() override {}
};
