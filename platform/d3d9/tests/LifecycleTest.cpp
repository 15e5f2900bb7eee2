// Device loss and reset, the presented shader models, the null device, the recording wrapper and the
// shader blob's byte form.

#include "platform/d3d9/tests/D3D9Fixture.h"

namespace d3d9test {
namespace {

using LifecycleTest = DeviceFixture;

// Walks the cooperative level from lost through not reset to OK, trying Reset in each state. One
// default-pool and one managed texture are alive at the loss, to show that the first blocks the
// reset and the second keeps its contents.
TEST_F(LifecycleTest, LostDeviceResetsOnlyAfterDefaultPoolResourcesAreReleased) {
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
              D3D_OK);
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    managed->LockRect(0, &locked, nullptr, 0);
    *static_cast<DWORD*>(locked.pBits) = 0x12345678;
    managed->UnlockRect(0);
    // A value other than the default, so that reading D3DCULL_CCW after the reset shows that the
    // reset restored it.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);

    ASSERT_TRUE(LoseDevice(device));
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // While the device is lost, Reset fails with the loss itself; the live default-pool texture
    // only matters once a reset is allowed.
    EXPECT_EQ(device->Reset(&params), D3DERR_DEVICELOST);
    EXPECT_EQ(FullQuad(0xFFFFFFFF), D3D_OK); // accepted, nothing drawn
    ASSERT_TRUE(AllowDeviceReset(device));
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // The render target texture is still referenced, so the reset is refused. The next line checks
    // that the refusal leaves the device resettable rather than in some third state.
    EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    target->Release();
    ASSERT_EQ(device->Reset(&params), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

    DWORD cull = 0;
    device->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW)); // states are back at their defaults
    // The managed texture was never released or refilled, so its texel has to come through the
    // loss and the reset unchanged.
    ASSERT_EQ(managed->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<DWORD*>(locked.pBits), 0x12345678u);
    managed->UnlockRect(0);
    managed->Release();
    // The reset also undid the fixture's own setup, so what FullQuad depends on is set again.
    // Depth testing has to be off because only the colour target is cleared below, and the depth
    // contents are undefined after a reset.
    device->SetVertexDeclaration(tvertex);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(FullQuad(0xFF00FF00), D3D_OK);
    EXPECT_EQ(At(ReadBackBuffer(), 0, 0), 0xFF00FF00u);
}

TEST_F(LifecycleTest, PresentShowsTheFrameInTheFrontBuffer) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSurface9* front = nullptr;
    // GetFrontBufferData writes to a system-memory surface in A8R8G8B8, so the result can be
    // locked without a further copy.
    ASSERT_EQ(
        device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr),
        D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
    D3DLOCKED_RECT locked{};
    front->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(static_cast<DWORD*>(locked.pBits)[0], 0xFF204060u);
    front->UnlockRect();
    front->Release();
}

// What a Direct3D object must report while it presents the given shader model.
struct ModelCase {
    ShaderModel model;
    // Also decides whether creating a pixel shader has to succeed: from version 2.0 upwards it
    // does.
    DWORD pixelVersion;
    DWORD vertexVersion;
    DWORD renderTargets;
    // Whether A16B16G16R16F is offered as a render target texture that supports blending.
    bool floatTargets;
};

class PresentedModelTest : public testing::TestWithParam<ModelCase> {};

TEST_P(PresentedModelTest, CapsFormatsAndShaderCreationFollowTheModel) {
    const ModelCase& c = GetParam();
    // Both settings apply to the whole process and are needed only while the object is created.
    // They are put back before the first ASSERT, so a failure cannot carry them into other tests.
    // The checks below then show that the object keeps the model it was created with.
    SetPresentedShaderModel(c.model);
    SetBackend(BACKEND_NULL);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    SetBackend(BACKEND_OPENGL);
    SetPresentedShaderModel(SHADER_MODEL_3_0);
    ASSERT_NE(d3d, nullptr);
    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, c.pixelVersion);
    EXPECT_EQ(caps.VertexShaderVersion, c.vertexVersion);
    EXPECT_EQ(caps.NumSimultaneousRTs, c.renderTargets);
    // Hardware transform and lighting is expected for every model, including the one without
    // shaders.
    EXPECT_NE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
    HRESULT fp = d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8,
                                        D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                        D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F);
    EXPECT_EQ(fp == D3D_OK, c.floatTargets);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
        D3D_OK);
    auto blob = MakeBlob(SHADER_STAGE_PIXEL, "#version 450 core\nvoid main() {}\n");
    IDirect3DPixelShader9* ps = nullptr;
    HRESULT hr = device->CreatePixelShader(reinterpret_cast<const DWORD*>(blob.data()), &ps);
    // Models 3.0 and 2.0 must accept the blob; 1.4, 1.1 and none must reject it. The version macro
    // keeps the major number above the minor one, so an unsigned comparison orders them, and 0 for
    // no shaders sorts below them all.
    EXPECT_EQ(hr == D3D_OK, c.pixelVersion >= D3DPS_VERSION(2, 0));
    if (ps != nullptr) {
        ps->Release();
    }
    device->Release();
    d3d->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresentedModelTest,
    testing::Values(ModelCase{SHADER_MODEL_3_0, D3DPS_VERSION(3, 0), D3DVS_VERSION(3, 0), 4, true},
                    ModelCase{SHADER_MODEL_2_0, D3DPS_VERSION(2, 0), D3DVS_VERSION(2, 0), 4, true},
                    ModelCase{SHADER_MODEL_1_4, D3DPS_VERSION(1, 4), D3DVS_VERSION(1, 1), 1, false},
                    ModelCase{SHADER_MODEL_1_1, D3DPS_VERSION(1, 1), D3DVS_VERSION(1, 1), 1, false},
                    ModelCase{SHADER_MODEL_NONE, 0, 0, 1, false}),
    [](const testing::TestParamInfo<ModelCase>& info) {
        // googletest allows only letters, digits and underscores in these names, so the model
        // appears as its enum number.
        return "Model" + std::to_string(int(info.param.model));
    });

class NullDeviceTest : public DeviceFixture {
protected:
    // Replaces the base SetUp instead of calling it, so the only device created is the null one;
    // the inherited TearDown still applies.
    void SetUp() override { Create(BACKEND_NULL); }
};

TEST_F(NullDeviceTest, LocksKeepDataAndDrawsAreCounted) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr),
              D3D_OK);
    void* bits = nullptr;
    // Locks bytes 16 to 23 only, so the returned pointer refers to byte 16 and not to the start of
    // the buffer.
    ASSERT_EQ(buffer->Lock(16, 8, &bits, 0), D3D_OK);
    std::memcpy(bits, "abcdefgh", 8);
    EXPECT_EQ(buffer->Lock(0, 0, &bits, 0), D3DERR_INVALIDCALL); // already locked
    buffer->Unlock();
    // 60 + 8 = 68 is beyond the 64 bytes of the buffer.
    EXPECT_EQ(buffer->Lock(60, 8, &bits, 0), D3DERR_INVALIDCALL); // past the end
    // Offset 0 and size 0 lock the whole buffer, so the text written earlier is found 16 bytes in.
    ASSERT_EQ(buffer->Lock(0, 0, &bits, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(static_cast<char*>(bits) + 16, "abcdefgh", 8), 0);
    buffer->Unlock();
    buffer->Release();

    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(
        device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
        D3D_OK);
    // The null device draws nothing, yet a fill has to reach the surface's memory and be readable.
    ASSERT_EQ(device->ColorFill(target, nullptr, 0xFF0000FF), D3D_OK);
    EXPECT_EQ(At(Read(target), 3, 3, 4), 0xFF0000FFu);
    target->Release();

    FullQuad(0xFFFFFFFF);
    FullQuad(0xFFFFFFFF);
    // A draw without primitives is rejected, and the counters below must not include it.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0, nullptr, 0), D3DERR_INVALIDCALL);
    DrawCounters counters;
    ASSERT_TRUE(GetDrawCounters(device, &counters));
    // Two quads of two triangles each; the colour fill is not counted as a draw.
    EXPECT_EQ(counters.drawCalls, 2u);
    EXPECT_EQ(counters.primitives, 4u);
}

TEST_F(NullDeviceTest, DrawsThatReadPastTheBoundOrPassedDataFail) {
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DVertexBuffer9* records = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    // The buffers hold exactly what a valid draw reads: four vertices, six 16-bit indices and one
    // 8-byte record. Moving any start by a single element therefore already runs past the end.
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(TVertex), 0, 0, D3DPOOL_MANAGED, &vertices, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(8, 0, 0, D3DPOOL_MANAGED, &records, nullptr), D3D_OK); // one record
    ASSERT_EQ(device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr),
              D3D_OK);
    device->SetIndices(indices);
    struct Case {
        UINT offset;
        UINT start;
        bool indexed;
        HRESULT expected;
    };
    // A strip of two triangles reads four vertices from the start, and a list of two triangles
    // reads six indices. An offset of one vertex makes the strip need five vertices' worth of
    // data.
    const Case cases[] = {
        {0, 0, false, D3D_OK},                           // vertices 0-3 of 4
        {0, 1, false, D3DERR_INVALIDCALL},               // vertex 4
        {sizeof(TVertex), 0, false, D3DERR_INVALIDCALL}, // the stream offset moves vertex 3 out
        {0, 0, true, D3D_OK},                            // indices 0-5 of 6
        {0, 1, true, D3DERR_INVALIDCALL},                // index 6
    };
    for (const Case& c : cases) {
        device->SetStreamSource(0, vertices, c.offset, sizeof(TVertex));
        HRESULT hr = c.indexed ? device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, c.start, 2)
                               : device->DrawPrimitive(D3DPT_TRIANGLESTRIP, c.start, 2);
        EXPECT_EQ(hr, c.expected) << c.offset << " " << c.start << " " << c.indexed;
    }

    // Instance records: two instances of one record each need two records.
    const D3DVERTEXELEMENT9 instanced[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
        {1, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END(),
    };
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(instanced, &declaration), D3D_OK);
    device->SetVertexDeclaration(declaration);
    device->SetStreamSource(0, vertices, 0, sizeof(TVertex));
    device->SetStreamSource(1, records, 0, 8);
    // INSTANCEDATA | 1 moves stream 1 on by one record per instance, and INDEXEDDATA | n on stream
    // 0 sets the number of instances. With n = 1 the single record is enough; with n = 2 the draw
    // would need 16 bytes of the 8.
    device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1);
    device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 1);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 2);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    // A frequency of 1 on both streams ends instancing; the user-pointer draws below need ordinary
    // streams and the tvertex declaration.
    device->SetStreamSourceFreq(0, 1);
    device->SetStreamSourceFreq(1, 1);
    device->SetVertexDeclaration(tvertex);

    // User-pointer draws: whole vertices of the given stride, indices below minIndex + numVertices.
    TVertex quad[4] = {};
    // A stride of 20 is shorter than a TVertex, so the declaration's last elements would not fit
    // in one vertex.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 20), D3DERR_INVALIDCALL);
    const WORD inside[6] = {0, 1, 2, 2, 1, 3};
    // Index 4 equals minIndex + numVertices = 0 + 4, the first value out of range.
    const WORD outside[6] = {0, 1, 2, 2, 1, 4};
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, inside, D3DFMT_INDEX16, quad,
                                             sizeof(TVertex)),
              D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, outside, D3DFMT_INDEX16, quad,
                                             sizeof(TVertex)),
              D3DERR_INVALIDCALL);

    DrawCounters counters;
    ASSERT_TRUE(GetDrawCounters(device, &counters));
    // Counted are the two valid table cases, the draw with one instance and the indexed
    // user-pointer draw with valid indices. Rejected draws leave the counter alone.
    EXPECT_EQ(counters.drawCalls, 4u);
    // Everything is unbound before the test gives up its own references, so the device does not
    // hold on to the buffers.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetStreamSource(1, nullptr, 0, 0);
    device->SetIndices(nullptr);
    for (IUnknown* object : std::initializer_list<IUnknown*>{vertices, records, indices, declaration}) {
        object->Release();
    }
}

TEST(RecordingTest, LogsEveryDeviceCallWithItsArguments) {
    // The recorder is given this log's address, so the log is declared first and outlives every
    // object created below.
    CallLog log;
    SetBackend(BACKEND_NULL);
    // The test keeps no pointer to the wrapped object and releases only the wrapper.
    IDirect3D9* d3d = CreateRecordingDirect3D(Direct3DCreate9(D3D_SDK_VERSION), &log);
    SetBackend(BACKEND_OPENGL);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = 4;
    pp.BackBufferHeight = 4;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
        D3D_OK);
    IDirect3DTexture9* texture = nullptr;
    device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTexture(0, texture);
    device->SetTexture(0, nullptr);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_STENCILENABLE, 77777); // kept as given
    // An unknown state fails, but the call must still be logged together with its error code.
    device->SetRenderState(D3DRENDERSTATETYPE(999), 0);
    texture->Release();
    device->Release();
    d3d->Release();
    // Objects are numbered in order of creation, device #1 and texture #2, and enums and colours
    // appear as decimal numbers: 0xFF000000 is 4278190080. Null windows, rectangles and shared
    // handles leave no trace in the text. Failures show the HRESULT in hex, here
    // D3DERR_INVALIDCALL. The texture's own Release is absent because only device calls are
    // logged.
    std::vector<std::string> expected = {
        "CreateDevice(0, 1, 64, out #1) = 0",
        "CreateTexture(4, 4, 1, 0, 21, 1, out #2) = 0",
        "SetRenderState(22, 1) = 0",
        "SetTexture(0, #2) = 0",
        "SetTexture(0, null) = 0",
        "Clear(0, 1, 4278190080, 1, 0) = 0",
        "SetRenderState(52, 77777) = 0",
        "SetRenderState(999, 0) = 0x8876086C",
        "Release(#1) = 0",
    };
    EXPECT_EQ(log, expected);
}

// Fills every list of the blob with at least one entry, so that cutting the bytes short at any
// point removes something the reader needs.
TEST(ShaderBlobTest, ByteFormRoundTripsAndRejectsEveryTruncation) {
    ShaderBlob blob;
    blob.stage = SHADER_STAGE_PIXEL;
    blob.glsl = "void main() {}";
    blob.constantBlockName = PIXEL_CONSTANT_BLOCK;
    blob.constantBlockSize = 64;
    blob.constants.push_back({SHADER_REGISTER_FLOAT4, SHADER_BLOCK_FLOAT, 2, 3, 16, 16});
    blob.samplers.push_back({"s0", 1, SHADER_SAMPLER_CUBE});
    blob.outputs.push_back({SHADER_USAGE_COLOR, 0, 0, "outColor"});
    blob.constantTable = {1, 2, 3};
    std::vector<std::uint8_t> bytes = blob.Serialize();
    ShaderBlob back;
    ASSERT_TRUE(ShaderBlob::Deserialize(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.glsl, blob.glsl);
    EXPECT_EQ(back.constants[0].firstRegister, 2);
    EXPECT_EQ(back.samplers[0].glslName, "s0");
    EXPECT_EQ(back.outputs[0].glslName, "outColor");
    EXPECT_EQ(back.constantTable, blob.constantTable);
    // PeekSize gets only the pointer, so the total length has to be stored in the bytes
    // themselves.
    EXPECT_EQ(ShaderBlob::PeekSize(bytes.data()), bytes.size());
    // Tries every shorter length, from empty input to one byte missing. Each must be refused
    // instead of yielding a partly filled blob as a success.
    for (size_t size = 0; size < bytes.size(); ++size) {
        EXPECT_FALSE(ShaderBlob::Deserialize(bytes.data(), size, back)) << size;
    }
    // The three table bytes come last, so the fourth byte from the end belongs to the length in
    // front of them. With 0xFF there, the length is far more than the three bytes that remain.
    bytes[bytes.size() - 4] = 0xFF; // the constant table's length now runs past the end
    EXPECT_FALSE(ShaderBlob::Deserialize(bytes.data(), bytes.size(), back));
}

} // namespace
} // namespace d3d9test
