/*
 * Passes a query's begin and end on to its device and supplies empty default handlers for results.
 */
#include "render/OcclusionQuery.h"

#include "render/VideoDevice.h"

void OcclusionQuery::OnResult(std::uint32_t) {}

void OcclusionQuery::OnVisibility(bool) {}

void OcclusionQuery::Begin() {
    if (device != nullptr) {
        device->BeginQuery(this);
    }
}

void OcclusionQuery::End() {
    if (device != nullptr) {
        device->EndQuery(this);
    }
}
