// The border frame: element layout and its truncation when drawn, the image rectangle, bounds and
// the masked hit test; and the TGA click masks read for frames and image buttons.

#include "ui/Border.h"

#include "core/tests/LogCapture.h"
#include "ui/ImageButton.h"
#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

class BorderTest : public WidgetFixture {
protected:
    // An element from attribute pairs.
    void Add(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes) {
        MenuAttributes list;
        for (const auto& [name, value] : attributes) {
            list.push_back({name, value});
        }
        // A failed ASSERT leaves only this helper, so the test that called Add still runs on.
        ASSERT_TRUE(border.ParseElement(loader, u"Element", list));
    }

    MenuLoader loader;
    kxBorder border;
};

TEST_F(BorderTest, DrawsElementsByFractionsAndOffsetsTruncatedFromTheOrigin) {
    Add({{u"CoordX1", u"16"}, {u"CoordY1", u"16"}});                                               // corner
    Add({{u"CoordPercX1", u"1"}, {u"CoordX0", u"16"}, {u"CoordX1", u"-16"}, {u"CoordY1", u"16"}}); // top edge
    Add({{u"CoordPercX1", u"0.5"}, {u"CoordY1", u"10"}}); // half of the width
    struct Case {
        FloatRect r;
        FloatRect corner, edge, half;
    };
    // Each edge is fraction * size + offset from the rectangle's origin. The top edge over a width
    // of 200 runs from 0 + 16 to 200 - 16 = 184. In the second case it ends at 10.7 + 100 - 16 =
    // 94.7, drawn at 94.
    const Case cases[] = {
        {{0, 0, 200, 100}, {0, 0, 16, 16}, {16, 0, 184, 16}, {0, 0, 100, 10}},
        {{10.7f, 20.2f, 110.7f, 70.2f}, {10, 20, 26, 36}, {26, 20, 94, 36}, {10, 20, 60, 30}},
    };
    for (const Case& c : cases) {
        device.draws.clear();
        border.Draw(c.r, {1, 1, 1, 0.5f});
        ASSERT_EQ(device.draws.size(), 3u);
        EXPECT_EQ(DestinationOf(device.draws[0]), c.corner) << c.r;
        EXPECT_EQ(DestinationOf(device.draws[1]), c.edge) << c.r;
        EXPECT_EQ(DestinationOf(device.draws[2]), c.half) << c.r;
        // The colour's alpha has to reach the vertices.
        EXPECT_FLOAT_EQ(device.draws[0].vertices[0].a, 0.5f);
    }
    // No element above names an image or a shader, so these are the defaults.
    EXPECT_EQ(border.Elements[0].ImageName, u"Border.KXT");
    EXPECT_EQ(border.Elements[0].ShaderName, u"kxSprite_Alpha.KXS");
}

TEST_F(BorderTest, ReadsImageRectanglesInAttributeOrderAndAnyClippingValue) {
    Add({{u"ImageSizeX", u"8"}, {u"ImagePosX", u"4"}, {u"ImagePosY", u"2"}, {u"ImageSizeY", u"6"}});
    Add({{u"ImagePosX", u"4"}, {u"ImageSizeX", u"8"}, {u"Clipping", u"0"}, {u"Name", u"UpArrow"}});
    // A size attribute sets the far edge from the position known at that moment. ImageSizeX 8 came
    // before ImagePosX, so the right edge is 0 + 8 and stays 8; ImageSizeY 6 came after ImagePosY
    // 2, so the bottom is 2 + 6 = 8.
    EXPECT_EQ(border.Elements[0].ImageRect, (FloatRect{4, 2, 8, 8}));
    // Here the position came first: 4 + 8 = 12.
    EXPECT_EQ(border.Elements[1].ImageRect, (FloatRect{4, 0, 12, 0}));
    EXPECT_EQ(border.Elements[0].Clipping, 0);
    // The attribute's presence counts, not its value: "0" switches clipping on too.
    EXPECT_EQ(border.Elements[1].Clipping, 1);
    // False tells the caller that the border does not take this element.
    EXPECT_FALSE(border.ParseElement(loader, u"Size", {}));

    // A clipped element is drawn inside a pushed clip that is gone afterwards.
    border.Draw({0, 0, 50, 50}, {1, 1, 1, 1});
    EXPECT_EQ(device.draws.size(), 2u);
    EXPECT_TRUE(ClipStack.empty());
}

TEST_F(BorderTest, BoundsUniteAllOrTheNamedElements) {
    // With nothing to unite the result is an inside-out rectangle, left far greater than right,
    // which any real rectangle replaces in a union.
    EXPECT_EQ(border.Bounds({0, 0, 100, 100}), (FloatRect{1e9f, 1e9f, -1e9f, -1e9f}));
    Add({{u"Name", u"UpButton"}, {u"CoordX1", u"10"}, {u"CoordY1", u"10"}});
    Add({{u"Name", u"Down"},
         {u"CoordPercY0", u"1"},
         {u"CoordPercY1", u"1"},
         {u"CoordY0", u"-10"},
         {u"CoordX1", u"10"}});
    const FloatRect r = {5.5f, 0, 25.5f, 100};
    // UpButton covers 0 to 10 in height and Down covers 100 - 10 = 90 to 100, so together they
    // span the full height. Unlike the drawn position, the bounds keep the fraction 5.5.
    EXPECT_EQ(border.Bounds(r), (FloatRect{5.5f, 0, 15.5f, 100}));
    // "up" finds "UpButton": case is ignored and the name may go on after it.
    EXPECT_EQ(border.BoundsOfNamed(r, u"up"), (FloatRect{5.5f, 0, 15.5f, 10}));
    EXPECT_EQ(border.BoundsOfNamed(r, u"Left"), (FloatRect{1e9f, 1e9f, -1e9f, -1e9f}));
}

TEST_F(BorderTest, HitTestWithElementSelectionAsksTheMasks) {
    Add({{u"CoordX1", u"4"}, {u"CoordY1", u"4"}, {u"ImageSizeX", u"4"}, {u"ImageSizeY", u"4"}});
    Add({{u"CoordX0", u"10"}, {u"CoordX1", u"20"}, {u"CoordY1", u"10"}});
    // The one set byte has index 5, which is row 1, column 1 of a mask 4 wide (1 * 4 + 1). Element
    // and image are both 4 by 4, so points and mask bytes match one to one.
    border.Elements[0].Mask = {0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    border.Elements[0].MaskWidth = 4;
    const FloatRect r = {0, 0, 100, 100};
    EXPECT_TRUE(border.HitTest(r, 50, 50)); // every point counts without ElementSelection
    // From here on a point has to lie on an element, and on a set mask byte where that element has
    // a mask.
    ASSERT_TRUE(border.ParseElement(loader, u"ElementSelection", {}));
    EXPECT_TRUE(border.HitTest(r, 1, 1));    // mask byte 5
    EXPECT_FALSE(border.HitTest(r, 2, 1));   // mask byte 6 is 0 and nothing else covers it
    EXPECT_TRUE(border.HitTest(r, 12, 3));   // unmasked element
    EXPECT_FALSE(border.HitTest(r, 50, 50)); // no element
}

// An 18-byte TGA header followed by the pixel bytes.
std::string Tga(std::uint8_t type, std::int16_t width, std::int16_t height, std::uint8_t bits,
                std::uint8_t descriptor, const std::string& pixels) {
    std::string file(18, '\0');
    file[2] = static_cast<char>(type);
    // Sizes are stored low byte first, so a width of -2 becomes FE FF.
    file[12] = static_cast<char>(width & 0xFF);
    file[13] = static_cast<char>((width >> 8) & 0xFF);
    file[14] = static_cast<char>(height & 0xFF);
    file[15] = static_cast<char>((height >> 8) & 0xFF);
    file[16] = static_cast<char>(bits);
    file[17] = static_cast<char>(descriptor);
    return file + pixels;
}

TEST_F(BorderTest, MasksReadUncompressedImagesAndLeaveTheMaskForAnythingElse) {
    // 2 x 2, grey bottom-up: the file's first row is the bottom one.
    folder.Write("Menu/Images/BottomUp.tga", Tga(3, 2, 2, 8, 0, std::string("\x01\x02\x03\x04", 4)));
    // 2 x 2, 24-bit top-down: the first byte of each pixel.
    folder.Write("Menu/Images/TopDown.tga",
                 Tga(2, 2, 2, 24, 0x20, std::string("\x05..\x06..\x07..\x08..", 12)));
    // Type 10 is run-length encoded; the bytes are one packet that repeats a pixel four times.
    folder.Write("Menu/Images/Rle.tga", Tga(10, 2, 2, 8, 0, std::string("\x83\x01", 2)));
    // The header promises 100 * 100 = 10000 pixel bytes and two follow.
    folder.Write("Menu/Images/Lying.tga", Tga(3, 100, 100, 8, 0, std::string("\x01\x02", 2)));
    folder.Write("Menu/Images/Negative.tga", Tga(3, -2, 2, 8, 0, std::string("\x01\x02\x03\x04", 4)));
    // The largest sizes a header holds, over a few bytes: refused before anything is allocated.
    folder.Write("Menu/Images/Huge8.tga", Tga(3, 32767, 32767, 8, 0, std::string(16, '\x01')));
    // 32767 * 32767 * 4 is 4294705156, too large for a signed 32-bit size.
    folder.Write("Menu/Images/Huge32.tga", Tga(2, 32767, 32767, 32, 0, std::string(16, '\x01')));
    // 248 bits are 31 bytes a pixel, which takes the size beyond 32 bits altogether.
    folder.Write("Menu/Images/Huge248.tga", Tga(2, 32767, 32767, 248, 0x20, std::string(16, '\x01')));
    // An image id longer than the file.
    std::string longId = Tga(3, 1, 1, 8, 0, "");
    // Byte 0 is the length of the image id: 255 puts the pixels far behind the end of the file.
    longId[0] = '\xFF';
    folder.Write("Menu/Images/LongId.tga", longId);
    struct Case {
        const char16_t* name;
        std::vector<std::uint8_t> mask;
        std::int32_t width;
        bool logged;
    };
    // A mask and a width (7) that no image here yields, so a refused file shows by leaving both
    // unchanged.
    const std::vector<std::uint8_t> kept = {42};
    const Case cases[] = {
        {u"BottomUp.tga", {3, 4, 1, 2}, 2, false},
        {u"TopDown.tga", {5, 6, 7, 8}, 2, false},
        {u"Rle.tga", kept, 7, true},
        {u"Lying.tga", kept, 7, true},
        {u"Negative.tga", kept, 7, true},
        {u"Huge8.tga", kept, 7, true},
        {u"Huge32.tga", kept, 7, true},
        {u"Huge248.tga", kept, 7, true},
        {u"LongId.tga", kept, 7, true},
        {u"Missing.tga", kept, 7, false},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that a line logged for one file does not count for the
        // next.
        LogCapture log;
        std::vector<std::uint8_t> mask = kept;
        std::int32_t width = 7;
        LoadImageMask(mask, width, c.name);
        EXPECT_EQ(mask, c.mask) << ToNarrow(c.name);
        EXPECT_EQ(width, c.width) << ToNarrow(c.name);
        // A missing file keeps the mask silently; only a file that is there but unusable is
        // logged.
        EXPECT_EQ(log.Contains(u"Mask"), c.logged) << ToNarrow(c.name);
    }
}

} // namespace
