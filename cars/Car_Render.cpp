// Drawing the car.

#include "cars/Car.h"
#include "core/Format.h"
#include "render/Model.h"

void kxCar::SetNodeKinds(ModelInstance& chassis) {
    if (chassis.nodeKindsSet != 0) {
        return;
    }
    chassis.nodeKindsSet = 1;
    WString wheelNames[NODE_WHEEL_4];
    for (std::uint32_t w = 0; w < NODE_WHEEL_4; ++w) {
        wheelNames[w] = Format("WHEEL_%d", static_cast<std::int32_t>(w + 1));
    }
    for (std::uint32_t i = 0; i < chassis.nodes.count; ++i) {
        ModelNode& node = chassis.nodes.data[i];
        node.kind = 0;
        for (std::uint32_t w = 0; w < NODE_WHEEL_4; ++w) {
            if (StartsWithNoCase(node.name, wheelNames[w])) {
                node.kind = NODE_WHEEL_1 + w;
            }
        }
        if (StartsWithNoCase(node.name, u"DAMAGE_DOOR")) {
            node.kind = NODE_DOOR;
        } else if (StartsWithNoCase(node.name, u"DAMAGE_")) {
            node.kind = NODE_DAMAGE_PART;
        }
    }
}

// Filled by later work.
void kxCar::OnRender(RenderPassContext&) {}
