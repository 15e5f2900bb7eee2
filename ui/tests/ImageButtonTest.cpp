// The image button: state textures and names, placement and sliding by its functions, the masked hit
// test and a colour without alpha.

#include "ui/ImageButton.h"

#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

// Loads image buttons from short XML strings and checks what they read, where they draw and which
// points they accept. Button gives the loaded widget textures of a known size, so positions and
// texture coordinates can be worked out by hand; Render then sends it a render message and the
// fixture's device keeps the draws to compare. ValueFunc answers a value message with a fixed
// number and is registered before the button naming it is loaded.
inline const RegistryName ValueFuncName("ValueFunc");

// Answers kxMenuValue with a fixed value.
class ValueFunc : public EngineObject<ValueFunc, MessageHandler, ValueFuncName> {
public:
    // The handler table belongs to the class and is filled once, so the handler reads the answer
    // from self; a captured constructor argument would give later instances the first one's value.
    explicit ValueFunc(float answer) : answer(answer) {
        HandlerTable<ValueFunc>::Get().FillOnce([](HandlerTable<ValueFunc>& table) {
            table.Add(kxMenuValueName.id, [](ValueFunc& self, void* payload, std::uint32_t, std::uint32_t) {
                static_cast<kxMenuValue*>(payload)->Value = self.answer;
            });
        });
    }
    float answer;
};

class ImageButtonTest : public WidgetFixture {
protected:
    // A button of the XML whose four states draw textures of the given size.
    kxImageButton* Button(const std::string& inner, std::uint32_t width = 64, std::uint32_t height = 32) {
        kxImageButton* button = Load<kxImageButton>("<kxImageButton>" + inner + "</kxImageButton>");
        if (button != nullptr) {
            // Taken by reference to the pointer, so the assignment lands in the button's own array
            // and not in a copy.
            for (Texture*& texture : button->Textures) {
                texture = MakeTexture(width, height);
            }
        }
        return button;
    }
    void Render(kxGameMenuItem* item) {
        kxGameMenuRender payload;
        item->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    }
};

TEST_F(ImageButtonTest, ReadsStateNamesWithTheirFallbacksAndTheImageFunctionsTable) {
    kxImageButton* button = Button(R"(<Image Name0="A.KXT" Name1="B.KXT" x="1" Func="Pick" y="2"/>
        <Shader Name-11="Grey.KXS"/><Shader Name-1="Ignored.KXS"/><Size x="20" FuncY="Tall"/>
        <Offset Func="Slide"/>)");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->TextureNameFor(2), u"A.KXT"); // state 2 falls back to state 0's name
    EXPECT_EQ(button->TextureNameFor(3), u"B.KXT");
    // Name-11 fills ShaderNames[2], while Name-1 leaves ShaderNames[0] at its default.
    EXPECT_EQ(button->ShaderNames[2], u"Grey.KXS");
    EXPECT_EQ(button->ShaderNames[0], u"kxSprite_Alpha.KXS");
    EXPECT_EQ(button->ImageFunction.Name, u"Pick");
    // x stands before Func and is kept as a parameter; y stands after it and is not.
    EXPECT_EQ(NamesOf(button->ImageFunction.Params), "Func Name0 Name1 x");
    EXPECT_EQ(button->SizeX, 20.0f);
    EXPECT_EQ(button->SizeY, -1.0f);
    EXPECT_EQ(button->SizeYFunction.Name, u"Tall");
    EXPECT_EQ(button->OffsetXFunction.Name, u"Slide");
    EXPECT_EQ(button->OffsetYFunction.Name, u"Slide");
    EXPECT_TRUE(button->OffsetXFunction.Params.entries.empty());
}

TEST_F(ImageButtonTest, DrawsTheWholeTextureAtItsAlignedPositionWithoutFunctions) {
    kxImageButton* button = Button(R"(<Pos x="100.6" y="50"/><Align x="Center" y="Max"/>)");
    ASSERT_NE(button, nullptr);
    Render(button);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].texture, button->Textures[0]);
    // Centred, x starts at 100.6 - 32 = 68.6 and is cut to 68; aligned to its maximum, y starts at
    // 50 - 32 = 18.
    EXPECT_EQ(DestinationOf(device.draws[0]), (FloatRect{68, 18, 132, 50}));
    EXPECT_FLOAT_EQ(device.draws[0].vertices[0].u, 0.5f / 64.0f);
    FloatRect rect;
    button->GetRect(rect);
    EXPECT_EQ(rect, (FloatRect{68, 18, 132, 50}));
}

TEST_F(ImageButtonTest, AnOffsetFunctionSlidesThePictureAndItsSource) {
    ValueFunc quarter(0.25f);
    Register(quarter, u"Quarter");
    kxImageButton* button = Button(R"(<Pos x="10" y="20"/><Offset FuncX="Quarter"/>)");
    ASSERT_NE(button, nullptr);
    Render(button);
    ASSERT_EQ(device.draws.size(), 1u);
    // An answer of 0.25 shifts the picture by 0.75 of its width, 48 of 64, so the left edge is 10
    // + 48 = 58; the source starts at the same 48 plus half a texel.
    EXPECT_EQ(DestinationOf(device.draws[0]), (FloatRect{58, 20, 122, 52}));
    EXPECT_FLOAT_EQ(device.draws[0].vertices[0].u, 48.5f / 64.0f);
}

TEST_F(ImageButtonTest, DisabledAndForcedStatesPickTheirTextures) {
    RecordingFunc& off = Function(u"Off");
    off.enabled = 0;
    kxImageButton* button = Button(R"(<Enabled Func="Off"/>)");
    ASSERT_NE(button, nullptr);
    Render(button);
    // A valid forced state wins over the computed one, which is 2 here because the Enabled
    // function answers 0.
    button->ForcedState = 3;
    Render(button);
    button->ForcedState = 7; // not a state: the computed one
    Render(button);
    ASSERT_EQ(device.draws.size(), 3u);
    EXPECT_EQ(device.draws[0].texture, button->Textures[2]);
    EXPECT_EQ(device.draws[1].texture, button->Textures[3]);
    EXPECT_EQ(device.draws[2].texture, button->Textures[2]);
}

TEST_F(ImageButtonTest, TheMaskNarrowsWhatTheButtonAccepts) {
    kxImageButton* button = Button(R"(<Pos x="20" y="30"/>)", 4, 4);
    ASSERT_NE(button, nullptr);
    button->Mask.assign(16, 0);
    // The mask is stored row by row, 4 bytes a row: (21, 32) is (1, 2) inside the button, and 2 *
    // 4 + 1 = 9.
    button->Mask[9] = 1;
    button->MaskWidth = 4;
    EXPECT_TRUE(button->HitTest(21, 32)); // byte 9
    EXPECT_FALSE(button->HitTest(22, 32));
    button->Mask.assign(16, 1);
    EXPECT_TRUE(button->HitTest(20, 30));
    EXPECT_FALSE(button->HitTest(19, 30)); // outside the button, whatever the mask says
    // 20 + 4 = 24 is the first column outside: the left edge belongs to the button, the right one
    // does not.
    EXPECT_FALSE(button->HitTest(24, 30));
}

TEST_F(ImageButtonTest, AColourWithoutAlphaDrawsNothingAndSendsNoRenderMessages) {
    RecordingFunc& setup = Function(u"Setup");
    kxImageButton* button = Button(R"(<Color a="0"/><RenderSetup Func="Setup"/>)");
    ASSERT_NE(button, nullptr);
    Render(button);
    EXPECT_TRUE(device.draws.empty());
    EXPECT_TRUE(setup.Of(kxMenuBeginRenderName).empty());
    EXPECT_TRUE(setup.Of(kxMenuEndRenderName).empty());
}

} // namespace
