#pragma once
// The payload of the per-frame messages kxPreUpdate, kxUpdate and kxFinalUpdate (names in
// core/NameId.h): the frame step in seconds first.

struct kxUpdatePayload {
    float dt = 0.0f;
};
