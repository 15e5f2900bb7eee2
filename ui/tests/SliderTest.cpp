// The slider: dragging with a step, a narrowed range and past the end, the value read from its Ref
// function, the wider hit area of Style 1, and what it draws.

#include "ui/Slider.h"

#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

// Drives a slider with input, update and render messages and checks its fraction, its active
// state, the value it reports and the rectangles it draws. The fixture loads the slider from XML,
// gives it textures of known size and plays the mouse through the input system. A SliderValue
// registered under the name in the Ref element takes the reported changes and answers with the
// same number when the slider asks, which closes the loop between dragging and display.
inline const RegistryName SliderValueName("SliderValue");

// Holds a value: answers kxMenuValue with it and takes every reported change.
class SliderValue : public EngineObject<SliderValue, MessageHandler, SliderValueName> {
public:
    // The handler table belongs to the class and not to one object, so the lambdas capture nothing
    // and get the object as self.
    SliderValue() {
        HandlerTable<SliderValue>::Get().FillOnce([](HandlerTable<SliderValue>& table) {
            // The answer travels back in the sender's payload.
            table.Add(kxMenuValueName.id, [](SliderValue& self, void* payload, std::uint32_t, std::uint32_t) {
                static_cast<kxMenuValue*>(payload)->Value = self.value;
            });
            table.Add(kxMenuItemValueChangedName.id,
                      [](SliderValue& self, void* payload, std::uint32_t, std::uint32_t) {
                          self.value = static_cast<kxMenuItemValueChanged*>(payload)->Value;
                          ++self.changes;
                      });
        });
    }
    float value = 0.0f;
    int changes = 0;
};

class SliderTest : public WidgetFixture {
protected:
    // A slider of the XML on a 200 x 20 track at (100, 50) with a 20 x 20 bar.
    kxSlider* Slider(const std::string& inner) {
        // A failed load is passed on as null for the caller to check, because an ASSERT cannot be
        // used in a function that returns a value.
        kxSlider* slider = Load<kxSlider>("<kxSlider><Pos x=\"100\" y=\"50\"/>" + inner + "</kxSlider>");
        if (slider != nullptr) {
            // These sizes fix the geometry the cases count on: the track covers x 100 to 300 and y
            // 50 to 70, so one percent of the way is 2 units.
            slider->Background.reset(device.CreateTexture(Description(200, 20)));
            slider->Bar.reset(device.CreateTexture(Description(20, 20)));
        }
        return slider;
    }
    static TextureDesc Description(std::uint32_t width, std::uint32_t height) {
        TextureDesc description;
        // The image fills its texture completely, so no padding enters the drawn rectangles.
        description.width = description.textureWidth = width;
        description.height = description.textureHeight = height;
        description.mipLevels = 1;
        return description;
    }
    // One input step with the cursor at (x, y) and the mouse button's changes.
    void Step(kxSlider* slider, float x, float y, bool press, bool release = false) {
        // Code 255 is the mouse button. With neither press nor release both sets are empty,
        // meaning no change, and a drag already begun goes on.
        input.Frame(press ? std::set<std::uint32_t>{255} : std::set<std::uint32_t>{},
                    release ? std::set<std::uint32_t>{255} : std::set<std::uint32_t>{});
        kxGameMenuInput payload;
        payload.Stack = &stack;
        payload.X = x;
        payload.Y = y;
        slider->HandleMessage(kxGameMenuInputName.id, &payload, sizeof(payload), 0);
    }
    // Press at the track's left edge, then drag to x.
    void Drag(kxSlider* slider, float x) {
        // A drag needs the press first, on the track; y 60 is its middle. The second step moves
        // without a new press, and no release follows, so the slider stays active.
        Step(slider, 100.0f, 60.0f, true);
        Step(slider, x, 60.0f, false);
    }
    MenuStack stack;
};

TEST_F(SliderTest, DraggingReportsTheValueForTheFraction) {
    struct Case {
        const char* xml;
        float x;
        float fraction;
        float value;
    };
    // The fraction is (x - 100) / 200, then stepped and limited. 194 gives 0.47, which the step of
    // 0.1 rounds to 0.5 and so to 50. x 0 is raised to 0.2, giving 10 + 0.2 * 10 = 12. 400 gives
    // 1.5, allowed by the maximum of 2, yet the value 15 is held at the range's end, 10. An empty
    // range still moves the fraction but reports 5.
    const Case cases[] = {
        {R"(<Range Min="0" Max="100"/><Precision Value="0.1"/>)", 194.0f, 0.5f, 50.0f}, // 47 %
        {R"(<Range Min="10" Max="20"/><PercRange Min="0.2" Max="0.8"/>)", 0.0f, 0.2f, 12.0f},
        {R"(<Range Min="10" Max="20"/><PercRange Min="0.2" Max="0.8"/>)", 1000.0f, 0.8f, 18.0f},
        {R"(<Range Min="0" Max="10"/><PercRange Max="2"/>)", 400.0f, 1.5f, 10.0f}, // past the end
        {R"(<Range Min="5" Max="5"/>)", 150.0f, 0.25f, 5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        SliderValue value;
        Register(value, u"Volume");
        kxSlider* slider = Slider(std::string(c.xml) + "<Ref Func=\"Volume\"/>");
        ASSERT_NE(slider, nullptr);
        Drag(slider, c.x);
        EXPECT_EQ(slider->Active, 1);
        EXPECT_FLOAT_EQ(slider->Fraction, c.fraction);
        EXPECT_FLOAT_EQ(value.value, c.value);
        Step(slider, c.x, 60.0f, false, true);
        EXPECT_EQ(slider->Active, 0);
        // The registry is global and would keep a pointer to this round's local value, so its
        // entry goes before the round ends. Erasing invalidates the iterator, hence the loop
        // continues from the one erase returns.
        for (auto entry = MenuFuncRegistry().begin(); entry != MenuFuncRegistry().end();) {
            entry = entry->second == &value ? MenuFuncRegistry().erase(entry) : std::next(entry);
        }
    }
}

TEST_F(SliderTest, WithoutARefFunctionTheFractionFollowsZeroAfterEveryUpdate) {
    kxSlider* slider = Slider(R"(<Range Min="-10" Max="30"/>)");
    ASSERT_NE(slider, nullptr);
    // (280 - 100) / 200 = 0.9.
    Drag(slider, 280.0f);
    EXPECT_FLOAT_EQ(slider->Fraction, 0.9f);
    kxGameMenuUpdate update;
    slider->HandleMessage(kxGameMenuUpdateName.id, &update, sizeof(update), 0);
    // With no function to ask, the value counts as 0, and (0 + 10) / 40 = 0.25 replaces the
    // dragged fraction.
    EXPECT_FLOAT_EQ(slider->Fraction, 0.25f);
    // Equal ends would mean dividing by a width of 0; the result must be exactly 0 instead.
    slider->Min = slider->Max = 3.0f;
    EXPECT_EQ(slider->ValueToFraction(7.0f), 0.0f);
}

TEST_F(SliderTest, OnlyStyleOneTakesClicksJustAboveAndBelowTheTrack) {
    struct Case {
        int style;
        float y;
        bool grabs;
    };
    // The track covers y 50 to 70. Style 1 still grabs 9 units above and below it, but not 11
    // above; styles 0 and 2 are tried inside the track, and style 2 also misses at 41.
    const Case cases[] = {{1, 41.0f, true},  {1, 79.0f, true}, {1, 39.0f, false},
                          {2, 41.0f, false}, {2, 50.0f, true}, {0, 69.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + " " + std::to_string(c.y));
        // A new slider for each case, so an active state from the case before cannot pass for a
        // grab.
        kxSlider* slider = Slider("<Image Style=\"" + std::to_string(c.style) + "\"/>");
        ASSERT_NE(slider, nullptr);
        Step(slider, 150.0f, c.y, true);
        EXPECT_EQ(slider->Active != 0, c.grabs);
    }
}

TEST_F(SliderTest, AClickMessageHasNoEffectAndACursorOutsideEndsTheDrag) {
    kxSlider* slider = Slider("");
    ASSERT_NE(slider, nullptr);
    kxMenuClicked clicked;
    // A click message alone must not start a drag; that takes an input message with the button's
    // press.
    slider->HandleMessage(kxMenuClickedName.id, &clicked, sizeof(clicked), 0);
    EXPECT_EQ(slider->Active, 0);
    Drag(slider, 150.0f);
    kxGameMenuInput outside;
    outside.Stack = &stack;
    // The button is not released here: Inside being 0 is by itself enough to end the drag.
    outside.Inside = 0;
    slider->HandleMessage(kxGameMenuInputName.id, &outside, sizeof(outside), 0);
    EXPECT_EQ(slider->Active, 0);
}

TEST_F(SliderTest, DrawsTheTrackThenTheBarOrTheKnob) {
    SliderValue value;
    value.value = 0.25f;
    Register(value, u"Quarter");
    kxSlider* slider = Slider(R"(<Ref Func="Quarter"/>)");
    ASSERT_NE(slider, nullptr);
    kxGameMenuRender payload;
    slider->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    // Each render makes two draws, the track first, so index 2 is the track again and index 3 the
    // knob.
    slider->Style = 2;
    slider->HandleMessage(kxGameMenuRenderName.id, &payload, sizeof(payload), 0);
    ASSERT_EQ(device.draws.size(), 4u);
    EXPECT_EQ(DestinationOf(device.draws[0]), (FloatRect{100, 50, 300, 70}));
    // The bar is cut, not moved: 0.25 of its 20 units leaves 5, from 100 to 105. The knob keeps
    // its full width around 100 + 0.25 * 200 = 150.
    EXPECT_EQ(DestinationOf(device.draws[1]), (FloatRect{100, 50, 105, 70})); // a quarter of the bar
    EXPECT_EQ(DestinationOf(device.draws[3]), (FloatRect{140, 50, 160, 70})); // the knob centred at 150
}

} // namespace
