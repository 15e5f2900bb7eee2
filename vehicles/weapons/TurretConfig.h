#pragma once
// Live turrets from a carrier's model: ReadTurretConfig makes one kxTurret for each distinct turret node
// name, with its limits, channel mask and weapon, from the nodes' property texts; LinkTurrets ties
// turrets to their parents by name and brings the root turrets into the scene. The node texts are file
// input: a number that is not finite reads as its default, a chain gun rate at or below 0 never fires
// (each logged once per node), and a parent link that would close a cycle is refused (logged). Called
// while a carrier is built, on the thread of its game.

#include <vector>

class GameMLP;
class MessageHandler;
class Model;

void ReadTurretConfig(GameMLP& game, Model& model, std::vector<MessageHandler*>& turrets,
                      MessageHandler& owner, const char16_t* base);
void LinkTurrets(GameMLP& game, std::vector<MessageHandler*>& turrets, MessageHandler& owner);
