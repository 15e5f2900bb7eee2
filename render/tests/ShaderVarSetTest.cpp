/*
 * Checks the variable sets that hand shaders their constants and textures. A name is turned into
 * an id that holds for the whole process, and a set keeps records under those ids, which lookups
 * search through its parents. Values are stored inline, copied or kept as a pointer, depending on
 * how the record was added. The later tests load named blobs from a list into a set, with real
 * texture files in a temporary folder and a fake device whose texture table shows which textures
 * are still alive. Global lists that a test changes are put back afterwards.
 */
#include "render/ShaderVarSet.h"

#include "core/ResourceFactory.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/ModelRecords.h"
#include "render/ShaderDefine.h"
#include "render/TextureDecoders.h"
#include "render/tests/FakeVideoDevice.h"
#include "render/tests/KxtTestFile.h"

#include <gtest/gtest.h>
#include <tuple>

namespace {

// The value is a pointer to untyped bytes, so the float is copied out instead of read through a
// cast. At least four bytes must be readable there.
float FloatAt(const void* value) {
    float f = 0.0f;
    std::memcpy(&f, value, sizeof f);
    return f;
}

TEST(ShaderVarSetTest, NamesHaveOneIdForTheProcess) {
    ShaderVarSet a;
    ShaderVarSet b;
    const std::uint32_t id = a.AddVariable(u"sv_SharedName", SHADER_VAR_BLOCK, false, false);
    // Names match without regard to case, also between sets, and the first spelling used is the
    // one GetVariableName gives back.
    EXPECT_EQ(b.AddVariable(u"SV_SHAREDNAME", SHADER_VAR_BLOCK, false, false), id);
    EXPECT_EQ(ShaderVarSet::GetVariableId(u"sv_sharedname"), id);
    EXPECT_EQ(ShaderVarSet::GetVariableName(id), u"sv_SharedName");
    EXPECT_EQ(ShaderVarSet::GetVariableId(u""), NO_VARIABLE_ID);
    EXPECT_EQ(ShaderVarSet::GetVariableName(0xFFFFFFF0u), u"");
    // An empty name gets no id, and no record may be filed under the NO_VARIABLE_ID marker either.
    EXPECT_EQ(a.AddVariable(u"", SHADER_VAR_BLOCK, false, false), NO_VARIABLE_ID);
    EXPECT_TRUE(a.variables.count(NO_VARIABLE_ID) == 0);
}

TEST(ShaderVarSetTest, LookupsWalkTheParentsAndSkipTheirLocals) {
    ShaderVarSet parent;
    ShaderVarSet child;
    child.SetParent(&parent);
    const std::uint32_t shared = parent.AddVariable(u"sv_Colour", SHADER_VAR_BLOCK, false, true);
    const std::uint32_t hidden = parent.AddVariable(u"sv_Hidden", SHADER_VAR_BLOCK, true, true);
    // A local record can be found from its own set but is skipped when a child looks upwards.
    EXPECT_EQ(child.FindVariable(hidden), nullptr);
    EXPECT_NE(parent.FindVariable(hidden), nullptr);
    // The addresses are compared because the child must reach the parent's own record, not a
    // duplicate.
    ASSERT_EQ(child.FindVariable(shared), &parent.variables.at(shared));

    const float colour[4] = {1, 2, 3, 4};
    // The write goes to the record that the lookup finds, so the parent's value changes and the
    // child gains no record of its own.
    child.SetData(shared, colour, sizeof colour);
    EXPECT_EQ(FloatAt(static_cast<const float*>(parent.FindVariable(shared)->Value()) + 2), 3.0f);
    EXPECT_NE(parent.FindVariable(shared)->Value(), colour); // copied
    EXPECT_EQ(parent.FindVariable(shared)->changed, 1);

    child.SetData(hidden, colour, sizeof colour); // not visible from the child: nothing happens
    EXPECT_EQ(parent.FindVariable(hidden)->changed, 0);
    // An id without a record is ignored on writing and gives null on popping.
    child.SetData(12345678u, colour, sizeof colour);
    EXPECT_EQ(child.PopValue(12345678u), nullptr);
}

TEST(ShaderVarSetTest, PushedMatricesComeBackInOrder) {
    ShaderVarSet set;
    const std::uint32_t id = set.AddVariable(u"sv_World", 1, false, true);
    Matrix44 first = MATRIX44_IDENTITY;
    Matrix44 second = MATRIX44_IDENTITY;
    Matrix44 third = MATRIX44_IDENTITY;
    // Element 12 tells the matrices apart: 0 for the first, 2 for the second and 3 for the third.
    second.m[12] = 2.0f;
    third.m[12] = 3.0f;
    // SetMatrix replaces the current value, while PushMatrix first puts it aside. After both
    // pushes the third is current with the second and first below it, so the pops return 2 and
    // then 0.
    set.SetMatrix(id, &first);
    set.PushMatrix(id, &second);
    set.PushMatrix(id, &third);
    EXPECT_EQ(static_cast<const Matrix44*>(set.FindVariable(id)->Value())->m[12], 3.0f);
    EXPECT_EQ(static_cast<const Matrix44*>(set.PopValue(id))->m[12], 2.0f);
    EXPECT_EQ(static_cast<const Matrix44*>(set.PopValue(id))->m[12], 0.0f);
    EXPECT_EQ(set.FindVariable(id)->size, 64u);
    // An empty stack gives null and leaves the current value alone, so the first matrix can still
    // be read.
    EXPECT_EQ(set.PopValue(id), nullptr); // nothing left to pop
    EXPECT_EQ(static_cast<const Matrix44*>(set.FindVariable(id)->Value())->m[0], 1.0f);
}

TEST(ShaderVarSetTest, WritesWithoutCopiesKeepThePointer) {
    ShaderVarSet set;
    const std::uint32_t id = set.AddVariable(u"sv_Light", 2, false, false);
    EXPECT_EQ(set.FindVariable(id)->Value(), nullptr);
    const float values[2] = {5, 6};
    set.SetData(id, values, sizeof values);
    // The record holds the caller's address itself, so the array has to stay alive for as long as
    // the variable is read.
    EXPECT_EQ(set.FindVariable(id)->Value(), values);
    int object = 0;
    set.SetPointer(id, &object);
    EXPECT_EQ(set.FindVariable(id)->Value(), &object);
    // The size does not follow what was written: the two floats take 8 bytes and the int fewer,
    // yet 16 is reported.
    EXPECT_EQ(set.FindVariable(id)->size, 16u);
}

TEST(ShaderVarSetTest, FloatsAreInlineAndTheirOwnCrc) {
    ShaderVarSet set;
    const std::uint32_t id = set.AddVariable(u"sv_Alpha", SHADER_VAR_INLINE, false, true);
    EXPECT_EQ(set.FindVariable(id)->copies, 0); // type 0 never copies
    set.SetFloat(id, 0.75f);
    const ShaderVariable* variable = set.FindVariable(id);
    EXPECT_EQ(FloatAt(variable->Value()), 0.75f);
    // The checksum of an inline float is its bit pattern. 0.75 is 1.5 * 2^-1, which is stored as
    // 0x3F400000.
    EXPECT_EQ(variable->dataCrc, 0x3F400000u);
    // Unlike a write to a copying block, which sets the flag to 1, an inline write leaves it at 0.
    EXPECT_EQ(variable->changed, 0);
    EXPECT_EQ(variable->size, 4u);
}

TEST(ShaderVarSetTest, AnExistingRecordKeepsItsTypeAndFlags) {
    ShaderVarSet set;
    const std::uint32_t id = set.AddVariable(u"sv_Kept", SHADER_VAR_BLOCK, true, true);
    // The second call asks for another type and other flags, but the record that is already there
    // wins.
    set.AddVariable(u"sv_Kept", SHADER_VAR_TEXTURE, false, false);
    EXPECT_EQ(set.FindVariable(id)->type, SHADER_VAR_BLOCK);
    EXPECT_EQ(set.FindVariable(id)->local, 1);
    // Removal drops the record from this set; the id stays bound to the name.
    set.RemoveVariable(id);
    EXPECT_EQ(set.FindVariable(id), nullptr);
    EXPECT_EQ(ShaderVarSet::GetVariableId(u"sv_Kept"), id);
}

TEST(ShaderDefineTest, SettingADefineAgainMovesItToTheEnd) {
    // This is a reference to the process-wide list, so its contents are saved first and put back
    // at the end for the tests that follow.
    std::vector<ShaderDefine>& defines = GlobalShaderDefines();
    const std::vector<ShaderDefine> saved = defines;
    defines.clear();
    SetGlobalShaderDefine(u"PS14", u"1");
    SetGlobalShaderDefine(u"UNSIGNED_CUBEMAP", u"1");
    // The name matches PS14 without regard to case, so the old entry goes and the new one is
    // appended with its own spelling. That leaves two entries, with UNSIGNED_CUBEMAP first.
    SetGlobalShaderDefine(u"ps14", u"2");
    ASSERT_EQ(defines.size(), 2u);
    EXPECT_EQ(defines[0].name, u"UNSIGNED_CUBEMAP");
    EXPECT_EQ(defines[1], (ShaderDefine{u"ps14", u"2"}));
    defines = saved;
}

class LoadParametersTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        savedDecoders = TextureFactory().decoders;
        // The global list now points to a member of this fixture, so TearDown has to put the old
        // list back before the fixture is destroyed.
        TextureFactory().decoders = {&decoder};
    }
    void TearDown() override {
        TextureFactory().decoders = savedDecoders;
        FolderFixture::TearDown();
    }
    // The kind ends up in the blob's value: 1 makes the bytes a texture file name, while 0 and the
    // 7 used below are taken as plain bytes.
    static NamedBlob Blob(const WString& name, std::uint32_t kind, const std::string& bytes) {
        NamedBlob blob;
        blob.name = name;
        blob.value = kind;
        blob.data.SetCount(static_cast<std::uint32_t>(bytes.size()),
                           reinterpret_cast<const std::uint8_t*>(bytes.data()));
        return blob;
    }
    static std::string Kxt(std::uint8_t seed) {
        kxt::Version2 t;
        t.levels.push_back({0, 0, kxt::Pattern(64, seed)});
        return kxt::Build(t);
    }

    KxtTextureDecoder decoder;
    std::vector<ResourceDecoder*> savedDecoders;
    fake::Device device;
};

TEST_F(LoadParametersTest, TexturesBringTheirCompanionAndValuesPointToTheBytes) {
    folder.Write("Car.KXT", Kxt(1));
    folder.Write("Car_S.KXT", Kxt(2));
    folder.Write("Wheel.KXT", Kxt(3));
    std::vector<NamedBlob> parameters;
    // The name is given with its closing zero counted, 7 characters plus 1; Wheel.KXT below comes
    // without one, and both forms have to load.
    parameters.push_back(Blob(u"sv_Diffuse", 1, std::string("Car.KXT\0", 8)));
    parameters.push_back(Blob(u"sv_Shine", 0, "abcd"));
    parameters.push_back(Blob(u"sv_Empty", 7, ""));
    parameters.push_back(Blob(u"sv_Rim", 1, "Wheel.KXT"));
    LogCapture log;
    {
        // The set lives in an inner block so that its textures are released while the device is
        // still there to be looked at.
        ShaderVarSet model;
        model.LoadParameters(&device, parameters);
        const ShaderVariable* diffuse = model.FindVariable(ShaderVarSet::GetVariableId(u"sv_Diffuse"));
        ASSERT_NE(diffuse, nullptr);
        EXPECT_EQ(diffuse->type, SHADER_VAR_TEXTURE);
        const auto* texture = static_cast<const Texture*>(diffuse->Value());
        EXPECT_EQ(texture->GetName(), u"Car.KXT");
        // Loading Car.KXT also looks for the name with _S before the extension and files that
        // texture under Tex1.
        const ShaderVariable* companion = model.FindVariable(ShaderVarSet::GetVariableId(u"Tex1"));
        ASSERT_NE(companion, nullptr);
        EXPECT_EQ(static_cast<const Texture*>(companion->Value())->GetName(), u"Car_S.KXT");
        const ShaderVariable* shine = model.FindVariable(ShaderVarSet::GetVariableId(u"sv_Shine"));
        EXPECT_EQ(shine->type, SHADER_VAR_BLOCK);
        // Byte values are not copied but point into the parameter list, which therefore has to
        // outlive the set.
        EXPECT_EQ(shine->Value(), parameters[1].data.data);
        EXPECT_EQ(shine->size, 4u);
        EXPECT_EQ(model.FindVariable(ShaderVarSet::GetVariableId(u"sv_Empty"))->Value(), nullptr);
        // Car.KXT, Car_S.KXT and Wheel.KXT. Wheel has no companion file, which is no error and
        // puts nothing in the log.
        EXPECT_EQ(device.textureTable.size(), 3u);
    }
    EXPECT_TRUE(device.textureTable.empty()); // the set owned its textures
    EXPECT_FALSE(log.Contains("Wheel_S.KXT"));
}

TEST_F(LoadParametersTest, ALaterCompanionReplacesTex1) {
    folder.Write("A.KXT", Kxt(1));
    folder.Write("A_S.KXT", Kxt(2));
    folder.Write("B.KXT", Kxt(3));
    folder.Write("B_S.KXT", Kxt(4));
    ShaderVarSet set;
    const std::vector<NamedBlob> parameters = {Blob(u"sv_One", 1, "A.KXT"), Blob(u"sv_Two", 1, "B.KXT")};
    // Four files are read, but both companions want the name Tex1. The second takes the record,
    // and the set deletes the one it replaces, which leaves three.
    set.LoadParameters(&device, parameters);
    const ShaderVariable* companion = set.FindVariable(ShaderVarSet::GetVariableId(u"Tex1"));
    EXPECT_EQ(static_cast<const Texture*>(companion->Value())->GetName(), u"B_S.KXT");
    EXPECT_EQ(device.textureTable.size(), 3u); // A_S.KXT was deleted with its replacement
}

TEST_F(LoadParametersTest, ANameReusedByTheOtherKindTakesTheRecordOver) {
    folder.Write("A.KXT", Kxt(1));
    folder.Write("A_S.KXT", Kxt(2));
    folder.Write("B.KXT", Kxt(3));
    // The list is worked through in order: A.KXT fills sv_Same and A_S.KXT fills Tex1, then bytes
    // take over both names, and last sv_Bytes turns from bytes into a texture. B.KXT has no
    // companion file, so Tex1 keeps its bytes.
    const std::vector<NamedBlob> parameters = {Blob(u"sv_Same", 1, "A.KXT"), Blob(u"sv_Same", 0, "abcd"),
                                               Blob(u"Tex1", 0, "efgh"), Blob(u"sv_Bytes", 0, "ijkl"),
                                               Blob(u"sv_Bytes", 1, "B.KXT")};
    {
        ShaderVarSet set;
        set.LoadParameters(&device, parameters);
        for (const auto& [name, type, value] :
             {std::tuple{u"sv_Same", SHADER_VAR_BLOCK, parameters[1].data.data},
              std::tuple{u"Tex1", SHADER_VAR_BLOCK, parameters[2].data.data}}) {
            const ShaderVariable* variable = set.FindVariable(ShaderVarSet::GetVariableId(name));
            ASSERT_NE(variable, nullptr);
            EXPECT_EQ(variable->type, type);
            EXPECT_EQ(variable->Value(), value);
        }
        const ShaderVariable* bytes = set.FindVariable(ShaderVarSet::GetVariableId(u"sv_Bytes"));
        // In this direction the old value was a pointer into the parameter list, which the set
        // does not own, so there is nothing to delete.
        EXPECT_EQ(bytes->type, SHADER_VAR_TEXTURE);
        EXPECT_EQ(static_cast<const Texture*>(bytes->Value())->GetName(), u"B.KXT");
        EXPECT_EQ(device.textureTable.size(), 1u); // A.KXT and A_S.KXT went when their names took bytes
    }
    EXPECT_TRUE(device.textureTable.empty());
}

} // namespace
