/*
 * Binds plug-in surfaces to textures on a fake device and checks the link records that tie the two
 * together. A surface describes itself when asked, and Bind makes a texture from that or clones
 * one already bound under the name. Destroying the texture destroys its link, which hands the
 * surface back through the ReleasePluginSurface hook. The hook, the released list and the registry
 * of links outlive a single test, so each test that relies on them puts them in the state it
 * needs.
 */
#include "render/PluginTextureLink.h"

#include "core/Engine.h"
#include "core/tests/LogCapture.h"
#include "render/tests/FakeVideoDevice.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

class Surface : public PluginSurface {
public:
    PluginSurfaceDesc GetDescription() override {
        ++asked;
        PluginSurfaceDesc d;
        d.width = 2;
        d.height = 2;
        d.format = format;
        d.pixels = pixels;
        d.changed = changed;
        return d;
    }
    std::uint32_t format = 1;
    std::uint8_t changed = 0;
    // Two by two pixels of four bytes each make the 16 bytes.
    std::uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int asked = 0;
};

std::vector<PluginSurface*> released;

void Release(PluginSurface* surface) {
    released.push_back(surface);
}

TEST(PluginTextureLinkTest, BindsUploadsAndRefreshesWhenDirty) {
    ReleasePluginSurface = Release;
    released.clear();
    fake::Device device;
    Surface surface;
    // Allocated with new and not deleted here, because the bound texture takes the link over and
    // destroys it with itself.
    auto* link = new PluginTextureLink;
    std::unique_ptr<Texture> texture(link->Bind(u"Screen", &surface, &device, true));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->pluginLink, link);
    fake::TextureData* data = fake::DataOf(texture.get());
    EXPECT_EQ(data->format, PIXEL_A8R8G8B8);
    EXPECT_EQ(data->description.dynamic, 1);
    ASSERT_EQ(data->levels.writes.size(), 1u);
    // One row is two pixels of four bytes, so 8.
    EXPECT_EQ(data->levels.writes[0].pitch, 8);

    // A second link of the same name clones the first texture.
    auto* second = new PluginTextureLink;
    // The name lookup ignores case: "SCREEN" finds the texture bound as "Screen".
    std::unique_ptr<Texture> clone(second->Bind(u"SCREEN", &surface, &device, false));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(fake::DataOf(clone.get()), data);
    EXPECT_EQ(clone->pluginLink, second);

    link->dirty = 1;
    surface.changed = 1;
    device.Present(); // not forced: the dirty link uploads
    EXPECT_EQ(data->levels.writes.size(), 2u);
    EXPECT_EQ(link->dirty, 0);
    RefreshAllLinks(true); // forced: nothing happens
    EXPECT_EQ(data->levels.writes.size(), 2u);

    texture.reset(); // destroys its link record
    ASSERT_EQ(PluginTextureLinks().size(), 1u);
    EXPECT_EQ(PluginTextureLinks()[0], second);
    EXPECT_EQ(released.size(), 1u);
    clone.reset();
    EXPECT_TRUE(PluginTextureLinks().empty());
    ReleasePluginSurface = nullptr;
}

TEST(PluginTextureLinkTest, UnknownFormatsAreRefused) {
    fake::Device device;
    Surface surface;
    surface.format = 7;
    // This link can live on the stack, since a refused Bind makes no texture that would destroy
    // it.
    PluginTextureLink link;
    LogCapture log;
    EXPECT_EQ(link.Bind(u"Odd", &surface, &device, false), nullptr);
    EXPECT_TRUE(log.Contains("Unknown ZQ format 7"));
}

// The outside plug-in object as the engine reaches it.
class FakePlugin : public RendererPlugin {
public:
    void Start(std::uint32_t, const char*) override {}
    void Release() override {}
    void Slot2() override {}
    void ReleaseSurface(PluginSurface* surface) override { surfaces.push_back(surface); }
    void Stop(std::int32_t) override {}
    void Update(float) override {}
    void Slot6(const char*) override {}
    void Slot7() override {}
    void Slot8(std::int32_t, float) override {}
    std::vector<PluginSurface*> surfaces;
};

TEST(PluginTextureLinkTest, LinksHandTheirSurfacesBackToTheEnginesPlugin) {
    ReleasePluginSurface = ReleaseToEnginePlugin;
    Surface surface;
    // Sets the surface directly instead of calling Bind, so no texture owns the link and the
    // caller may delete it.
    auto linkOn = [&surface] {
        auto* link = new PluginTextureLink;
        link->surface = &surface;
        return link;
    };
    delete linkOn(); // no plug-in: nothing to tell
    FakePlugin plugin;
    Engine.rendererPlugin = &plugin;
    delete linkOn();
    // The engine must not keep a pointer to the local plug-in past the test.
    Engine.rendererPlugin = nullptr;
    EXPECT_EQ(plugin.surfaces, std::vector<PluginSurface*>{&surface});
}

} // namespace
