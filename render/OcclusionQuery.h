#pragma once
// A hardware occlusion test made and owned by its user (lens flares, visibility tests), which
// overrides the result operations. Registered with the device's AddOcclusionQuery. Main thread only.

#include <cstdint>

namespace d3d9 {
class IDirect3DQuery9;
} // namespace d3d9

class VideoDevice;

class OcclusionQuery {
public:
    OcclusionQuery() = default;
    virtual ~OcclusionQuery() = default;
    OcclusionQuery(const OcclusionQuery&) = delete;
    OcclusionQuery& operator=(const OcclusionQuery&) = delete;

    // Both do nothing here.
    virtual void OnResult(std::uint32_t pixelCount);
    virtual void OnVisibility(bool hidden);

    // The device's BeginQuery and EndQuery with this query; nothing while it is not registered.
    void Begin();
    void End();

    VideoDevice* device = nullptr; // set by AddOcclusionQuery
    d3d9::IDirect3DQuery9* nativeQuery = nullptr;
    std::uint8_t pending = 0; // set by EndQuery, cleared when a result arrives
    std::int32_t age = 0;     // lowered by one per update down to 0
};
