// The offset group: its children drawn and reached in its shifted frame, and the items of files
// that it holds but does not own.

#include "ui/Offset.h"

#include "ui/tests/WidgetFixture.h"

#include <gtest/gtest.h>

namespace {

class OffsetTest : public WidgetFixture {};

TEST_F(OffsetTest, ChildrenAreDrawnAndReachedInTheShiftedFrame) {
    kxOffset* group = Load<kxOffset>(R"(<kxOffset><Pos x="100" y="50"/><Ref IntName="Ignored"/>
        <NoSuchClass/><WidgetProbe/></kxOffset>)");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->Children.size(), 1u);
    EXPECT_TRUE(group->IntName.empty());
    auto* probe = static_cast<WidgetProbe*>(group->Children[0]);
    kxGameMenuRender render;
    group->HandleMessage(kxGameMenuRenderName.id, &render, sizeof(render), 0);
    ASSERT_EQ(probe->renders.size(), 1u);
    EXPECT_FLOAT_EQ(probe->renders[0].offsetX, 100);
    EXPECT_FLOAT_EQ(probe->renders[0].offsetY, 50);
    EXPECT_FLOAT_EQ(renderer->drawOffsetX, 0);
    kxGameMenuInput in;
    in.X = 115;
    in.Y = 65;
    group->HandleMessage(kxGameMenuInputName.id, &in, sizeof(in), 0);
    ASSERT_EQ(probe->inputs.size(), 1u);
    EXPECT_FLOAT_EQ(probe->inputs[0].x, 15);
    EXPECT_FLOAT_EQ(probe->inputs[0].y, 15);
    EXPECT_FLOAT_EQ(in.X, 115);
    EXPECT_FLOAT_EQ(in.Y, 65);
    kxGameMenuUpdate update;
    group->HandleMessage(kxGameMenuUpdateName.id, &update, sizeof(update), 0);
    EXPECT_EQ(probe->updates, 1);
}

TEST_F(OffsetTest, FileItemsComeInAttributeOrderAndStayTheStoresOwn) {
    WriteMenu("A.kxMenu", "<WidgetProbe><Ref IntName=\"A\"/></WidgetProbe>");
    WriteMenu("B.kxMenu", "<Menu><WidgetProbe><Ref IntName=\"B\"/></WidgetProbe><WidgetProbe/></Menu>");
    WriteMenu("Self.kxMenu", "<kxOffset><File Name=\"Self.kxMenu\"/></kxOffset>");
    kxOffset* group = Load<kxOffset>("<kxOffset/>");
    ASSERT_NE(group, nullptr);
    // XML allows one attribute of a name; the element reader takes every one it is given.
    MenuLoader loader;
    EXPECT_TRUE(group->ParseElement(loader, u"File", {{u"Name", u"A.kxMenu"}, {u"Name", u"B.kxMenu"}}));
    ASSERT_EQ(group->Children.size(), 3u);
    EXPECT_EQ(group->Children[0]->IntName, u"A");
    EXPECT_EQ(group->Children[1]->IntName, u"B");
    EXPECT_TRUE(group->MadeChildren.empty());
    const std::size_t stored = MenuStore().size();
    std::unique_ptr<kxGameMenuItem> taken = TakeFromMenuStore(group);
    taken.reset(); // the file items stay alive in the store
    EXPECT_EQ(MenuStore().size(), stored - 1);
    EXPECT_EQ(MenuCache().at(u"Menu\\A.kxMenu").at(0)->IntName, u"A");

    // A group that includes its own file does not hold itself.
    kxGameMenuItem* self = LoadMenu(u"Self.kxMenu", true, VarTree());
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(static_cast<kxOffset*>(self)->Children.empty());
}

} // namespace
