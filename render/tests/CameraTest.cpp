/*
 * Checks the camera's matrices, projections, culling and frustum corners against values worked out
 * by hand. Most tests set the viewport and fields first and then call Update, which derives the
 * aspect, the matrices and the planes from them. Vectors are rows, so a point goes through View
 * and then Projection. The last test covers the object side: class queries, unhandled messages,
 * copying and deletion through a base.
 */
#include "render/Camera.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr float PI = 3.1415927f;

void ExpectVec(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(CameraTest, FieldOfViewStaysWithinItsBounds) {
    kxCamera camera;
    struct Case {
        float given;
        float stored;
    };
    // One camera goes through the cases in order, so each NaN case depends on the one before it:
    // the first keeps 1.0, the second the lower bound left by -INFINITY. The bounds are 1 and 150
    // degrees; 3.0 radians is about 172 degrees and is cut to 150.
    for (const Case& c : {Case{0.0f, PI / 180.0f}, Case{3.0f, 150.0f * PI / 180.0f},
                          Case{PI / 180.0f, PI / 180.0f}, Case{1.0f, 1.0f},
                          // NaN keeps the angle before it; infinities take the bounds.
                          Case{NAN, 1.0f}, Case{-INFINITY, PI / 180.0f}, Case{NAN, PI / 180.0f},
                          Case{INFINITY, 150.0f * PI / 180.0f}}) {
        camera.SetFov(c.given);
        EXPECT_EQ(camera.Fov, c.stored) << c.given;
    }
}

TEST(CameraTest, DefaultCameraLooksAlongMinusZ) {
    kxCamera camera;
    camera.SetViewport(0, 0, 800, 600);
    camera.Update();
    EXPECT_FLOAT_EQ(camera.Aspect, 800.0f / 600.0f);
    EXPECT_EQ(camera.Near, 1.0f);
    EXPECT_EQ(camera.Far, 8192.0f);
    EXPECT_FLOAT_EQ(camera.Fov, 75.0f * PI / 180.0f);
    // The vertical scale is the cotangent of half the angle, about 1.303 for 75 degrees.
    EXPECT_FLOAT_EQ(camera.Projection.At(1, 1), 1.0f / std::tan(37.5f * PI / 180.0f));
    // This element copies the view depth into w, which the perspective divide then uses.
    EXPECT_FLOAT_EQ(camera.Projection.At(2, 3), 1.0f);
    const Matrix44 product = Matrix44Multiply(camera.View, camera.Projection);
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(camera.ViewProjection.m[i], product.m[i]);
    }
    // A box is its centre and half sizes: this one spans z from -10.5 to -9.5, well past the near
    // distance of 1.
    EXPECT_TRUE(camera.BoxVisible({{0.0f, 0.0f, -10.0f}, {0.5f, 0.5f, 0.5f}}));
    EXPECT_FALSE(camera.BoxVisible({{0.0f, 0.0f, 10.0f}, {0.5f, 0.5f, 0.5f}}));
    ExpectVec(camera.ViewPlane.normal, {0.0f, 0.0f, -1.0f});
    const Vec2 centre = camera.ProjectPoint({0.0f, 0.0f, -10.0f});
    EXPECT_FLOAT_EQ(centre.x, 400.0f);
    EXPECT_FLOAT_EQ(centre.y, 300.0f);
    // Left-handed, turned to look along -Z: world +X is on the left, +Y up.
    EXPECT_LT(camera.ProjectPoint({1.0f, 0.0f, -10.0f}).x, 400.0f);
    // Screen y grows downwards, so a point above the axis has a smaller y.
    EXPECT_LT(camera.ProjectPoint({0.0f, 1.0f, -10.0f}).y, 300.0f);
    ExpectVec(camera.Unproject(400.0f, 300.0f), {0.0f, 0.0f, -1.0f});
    const FloatRect rect = camera.ProjectBox({{0.0f, 0.0f, -10.0f}, {1.0f, 1.0f, 0.0f}});
    EXPECT_LT(rect.left, 400.0f);
    EXPECT_GT(rect.right, 400.0f);
    EXPECT_NEAR(rect.right - 400.0f, 400.0f - rect.left, 1e-3f);
}

TEST(CameraTest, PointAheadProjectsToTheCentreWhateverTheViewportCorner) {
    kxCamera camera;
    camera.Position = {5.0f, 1.0f, 3.0f};
    // Both viewports are 640 by 480, given as edges and not as sizes. The result stays at 320,
    // 240, so projected points are relative to the viewport's corner.
    for (const IntRect& viewport : {IntRect{0, 0, 640, 480}, IntRect{100, 50, 740, 530}}) {
        camera.SetViewport(viewport.left, viewport.top, viewport.right, viewport.bottom);
        camera.Update();
        const Vec2 p = camera.ProjectPoint({5.0f, 1.0f, -20.0f});
        EXPECT_FLOAT_EQ(p.x, 320.0f);
        EXPECT_FLOAT_EQ(p.y, 240.0f);
    }
}

TEST(FrustumTest, ABoxExactlyOneRadiusOutsideIsRejected) {
    Frustum frustum;
    for (FrustumPlane& plane : frustum.Planes) {
        plane.normal = {0.0f, 0.0f, 0.0f};
        plane.d = -1.0f; // accepts everything
    }
    frustum.Planes[Frustum::PLANE_RIGHT].normal = {1.0f, 0.0f, 0.0f};
    // The absolute normal gives the box's radius along the plane, here 1. A centre at -1 lies
    // exactly one radius outside and is rejected; 1e-4 further in it is accepted.
    frustum.Planes[Frustum::PLANE_RIGHT].absNormal = {1.0f, 0.0f, 0.0f};
    frustum.Planes[Frustum::PLANE_RIGHT].d = 0.0f;
    EXPECT_FALSE(frustum.BoxVisible({{-1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}));
    EXPECT_TRUE(frustum.BoxVisible({{-1.0f + 1e-4f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}));
}

TEST(CameraTest, FrustumCornersScaleByFarOverNearAndIgnoreThePosition) {
    kxCamera camera;
    camera.SetViewport(0, 0, 800, 600);
    camera.Far = 100.0f;
    camera.Near = 2.0f;
    camera.Update();
    Vec3 atOrigin[8];
    camera.GetFrustumCorners(atOrigin);
    // The half sizes use the angle Fov / 2 itself.
    const float up = camera.Fov * 0.5f * 2.0f;
    // With Near at 2, up equals Fov, about 1.309, and right is 4/3 of it, about 1.745.
    const float right = camera.Aspect * up;
    ExpectVec(atOrigin[0], {right, -up, -2.0f}); // the camera's right is world -X
    // The first four corners are the near ones and the next four the far ones in the same order,
    // 100 / 2 = 50 times as far out.
    for (int i = 0; i < 4; ++i) {
        ExpectVec(atOrigin[4 + i], Vec3Scale(atOrigin[i], 50.0f), 1e-3f);
    }
    camera.Position = {100.0f, 0.0f, 0.0f};
    camera.Update();
    Vec3 moved[8];
    camera.GetFrustumCorners(moved);
    for (int i = 0; i < 8; ++i) {
        ExpectVec(moved[i], atOrigin[i]);
    }
    // Orthographic: the box in front of the eye.
    camera.flags |= kxCamera::Ortho;
    camera.OrthoWidth = 4.0f;
    camera.OrthoHeight = 2.0f;
    camera.Update();
    camera.GetFrustumCorners(moved);
    // Half of 4 by 2 gives 2 and 1. The near corners lie at depth 0 and not at Near, the far ones
    // at Far.
    ExpectVec(moved[0], {2.0f, -1.0f, 0.0f});
    ExpectVec(moved[6], {-2.0f, 1.0f, -100.0f});
}

TEST(CameraTest, ProjectionsAndShadowMatrixAgainstHandValues) {
    // For an aspect of 2, 90 degrees and depths 1 to 11: y scale 1, x scale 1 / 2, depth scale 11
    // / 10 and offset -1.1. The orthographic one has 2 / 4, 2 / 2, 1 / 10 and -1 / 10.
    const Matrix44 perspective = MakePerspectiveMatrix(2.0f, PI / 2, 1.0f, 11.0f);
    const float expectedPerspective[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.1f, 1, 0, 0, -1.1f, 0};
    const Matrix44 ortho = MakeOrthoMatrix(4.0f, 2.0f, 1.0f, 11.0f);
    const float expectedOrtho[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, 0, 0, -0.1f, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(perspective.m[i], expectedPerspective[i], 1e-6f) << i;
        EXPECT_NEAR(ortho.m[i], expectedOrtho[i], 1e-6f) << i;
    }

    kxCamera camera;
    // Set directly and without Update, which would replace them; with identities the result is the
    // bias matrix alone.
    camera.View = MATRIX44_IDENTITY;
    camera.Projection = MATRIX44_IDENTITY;
    Matrix44 shadow;
    camera.GetShadowTextureMatrix(shadow, 512, 256, 2.0f, 0.25f);
    // The bias rows, transposed: the offsets end up in column 3.
    EXPECT_FLOAT_EQ(shadow.At(0, 3), 0.5f + 0.5f / 512.0f);
    // Half a texel is added to the middle: 0.5 + 0.5 / 256 is about 0.50195. The y scale is
    // negative because texture rows run downwards.
    EXPECT_FLOAT_EQ(shadow.At(1, 3), 0.5f + 0.5f / 256.0f);
    EXPECT_FLOAT_EQ(shadow.At(2, 3), -0.25f);
    EXPECT_FLOAT_EQ(shadow.At(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(shadow.At(1, 1), -0.5f);
    EXPECT_FLOAT_EQ(shadow.At(2, 2), 2.0f);
    EXPECT_FLOAT_EQ(shadow.At(3, 3), 1.0f);
}

TEST(CameraTest, ObjectOperationsHandleNothingAndCopiesAreWhole) {
    auto* camera = new kxCamera;
    EXPECT_EQ(camera->GetClassName(), u"kxCamera");
    EXPECT_EQ(camera->GetClassID(), kxCameraName.id);
    EXPECT_TRUE(camera->IsA(kxCameraName.id));
    EXPECT_FALSE(camera->IsA(kxUpdateName.id));
    EXPECT_FALSE(camera->HasHandler(kxUpdateName.id));
    EXPECT_EQ(camera->HandleMessage(kxUpdateName.id, nullptr, 0, 0), 0u);

    camera->Position = {1.0f, 2.0f, 3.0f};
    camera->SetViewport(0, 0, 100, 50);
    camera->ViewDistanceScale = 3.0f;
    camera->Update();
    // The copy must carry the derived state as well, since Update is not called on it.
    const kxCamera copy = *camera;
    EXPECT_EQ(copy.Origin.z, 3.0f);
    EXPECT_EQ(copy.Viewport.right, 100);
    EXPECT_EQ(copy.ViewDistanceScale, 3.0f);
    EXPECT_EQ(copy.Planes[Frustum::PLANE_LEFT].d, camera->Planes[Frustum::PLANE_LEFT].d);
    EXPECT_EQ(copy.View.At(3, 2), camera->View.At(3, 2));
    MessageHandler* part = camera;
    delete part; // the whole camera goes (the sanitizer would see a partial delete)
}

} // namespace
