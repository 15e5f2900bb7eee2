#pragma once

struct kxUpdatePayload {
    float dt = 0.0f;
};
