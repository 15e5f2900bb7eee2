#pragma once
// "MenuHost": a stand-in module that runs MainMenu until the game module does. While MainMenu is
// Visible its input and update go to the menu; its render clears the back buffer to white and draws
// the menu over it every frame. PUSHMLP
// releases the command queue's BLOCK after pushing it. app/ registers the factory.

#include "core/MLP.h"

class MenuHost : public MLP {
public:
    MenuHost();
    void Input(float dt) override;
    void Update(float dt) override;
    void Render() override;
    // Deletes the module.
    void OnPop() override;
};

MLPFactory& MenuHostFactory();
