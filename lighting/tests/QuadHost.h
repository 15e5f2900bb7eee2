#pragma once
// Test support for the lighting's GL tests: a quad drawn with the demo world shader in pass 0 of every
// sub-pass that carries a technique key (the geometry buffers, shadow maps and caster maps), in the
// style of that key. As a scene entity it answers kxVisTest with visible and, as a shadow caster,
// kxComputeShadow with its centre.

#include "core/VarTree.h"
#include "lighting/lights/FastLight.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/VertexBuffer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/visibility/VisTest.h"

#include <array>
#include <cstring>
#include <memory>

inline const RegistryName quadHostName("kxTestQuadHost");

class QuadHost : public EngineObject<QuadHost, MessageHandler, quadHostName> {
public:
    // Corners in order around the quad, in world space; every vertex carries the normal.
    QuadHost(VideoDevice& device, ShaderVarSet& scope, const std::array<Vec3, 4>& corners, const Vec3& normal)
        : video(device), variables(scope) {
        HandlerTable<QuadHost>::Get().FillOnce([](auto& table) {
            table.Add(kxRenderName.id, [](QuadHost& self, void* p, std::uint32_t, std::uint32_t) {
                self.Draw(*static_cast<RenderPassContext*>(p));
            });
            table.Add(kxVisTestName.id, [](QuadHost&, void* p, std::uint32_t, std::uint32_t) {
                static_cast<kxVisTest*>(p)->visible = 1;
            });
            table.Add(kxComputeShadowName.id, [](QuadHost& self, void* p, std::uint32_t, std::uint32_t) {
                static_cast<kxComputeShadow*>(p)->centre = self.centre;
            });
        });
        shader.reset(video.LoadShader(u"kxWorld.KXS", VarTree()));
        shader->SetParent(&variables);
        float vertexData[4][6];
        for (int i = 0; i < 4; ++i) {
            const Vec3 c = corners[static_cast<std::size_t>(i)];
            const float v[6] = {c.x, c.y, c.z, normal.x, normal.y, normal.z};
            std::memcpy(vertexData[i], v, sizeof v);
            centre = Vec3Add(centre, Vec3Scale(c, 0.25f));
        }
        vertices.reset(video.CreateVertexBuffer(24, 4, false, true));
        std::memcpy(vertices->Lock({0, 4}, 0), vertexData, sizeof vertexData);
        vertices->Unlock();
        // Both windings: the quad shows whichever way the culling goes.
        const std::uint32_t order[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
        indices.reset(video.CreateIndexBuffer(12, 4, false, true));
        indices->Lock({0, 12}, 0);
        for (std::uint32_t i = 0; i < 12; ++i) {
            *indices->GetIndex(i) = order[i];
        }
        indices->Unlock();
        format.reset(video.CreateVertexFormat({{0, 0, 2, 0, 0, 0}, {0, 12, 2, 0, 3, 0}}));
    }
    void Draw(const RenderPassContext& context) {
        if (context.techniqueKey == 0 || context.pass != 0) {
            return;
        }
        const Matrix44 identity = MATRIX44_IDENTITY;
        variables.SetMatrix(ShaderVarSet::GetVariableId(u"World"), &identity);
        video.SetVertexFormat(format.get());
        video.SetStreamSource(0, vertices.get());
        video.SetIndexBuffer(indices.get());
        // As the world renderer does: the pass mask selects and validates the style first.
        shader->GetPassMask(context.techniqueKey);
        video.SetShader(shader.get(), 0, context.techniqueKey);
        video.DrawIndexed({0, 12}, {0, 4}, PRIMITIVE_TRIANGLE_LIST);
    }

    VideoDevice& video;
    ShaderVarSet& variables;
    Vec3 centre;
    std::unique_ptr<ShaderInstance> shader;
    std::unique_ptr<VertexBuffer> vertices;
    std::unique_ptr<IndexBuffer> indices;
    std::unique_ptr<VertexFormat> format;
};
