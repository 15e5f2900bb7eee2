/*
 * Forwards each draw to the shared unit box model, or skips it while null.
 */
#include "world/render/BoxDrawer.h"

#include "render/Model.h"
#include "render/UnitModels.h"

BoxDrawer TheBoxDrawer;

void BoxDrawer::Draw(const Matrix44& world, std::uint32_t pass, std::uint32_t technique) {
    if (UnitBoxModel != nullptr) {
        UnitBoxModel->Draw(world, pass, technique);
    }
}
