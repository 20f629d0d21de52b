// Viewport rays and picking: projection to pixels, the picking ray checked by
// projecting its points back, the box and sphere tests, and which object a ray picks.

#include "scene/view_rays.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_inverse.hpp>

#include <cmath>

#include "scene/orbit_camera.h"
#include "scene/scene.h"

namespace qh::ui {
namespace {

// The viewport is offset from the window origin and is not square (aspect 800 / 450 ≈ 1.78), so a
// dropped offset or a wrong aspect shows up in the pixel results.
constexpr glm::vec2 kTopLeft(40.0f, 70.0f);
constexpr glm::vec2 kSize(800.0f, 450.0f);

// Builds the matrix with the viewport's own aspect, so that projected pixels match kSize.
glm::mat4 view_projection_of(const OrbitCamera& camera) { return camera.view_projection(kSize.x / kSize.y); }

TEST(ProjectToScreen, TargetLandsMidImageAndUpIsUpTheScreen) {
    const OrbitCamera camera;
    const glm::mat4 vp = view_projection_of(camera);
    glm::vec2 screen;
    // The target must land at the viewport centre in window pixels, which is (440, 295).
    ASSERT_TRUE(project_to_screen(camera.target, vp, kTopLeft, kSize, screen));
    EXPECT_NEAR(screen.x, kTopLeft.x + 0.5f * kSize.x, 1e-3f);
    EXPECT_NEAR(screen.y, kTopLeft.y + 0.5f * kSize.y, 1e-3f);
    // World +Z is screen up: a smaller y, with no flip applied by the projection.
    glm::vec2 above;
    ASSERT_TRUE(project_to_screen(camera.target + glm::vec3(0, 0, 1), vp, kTopLeft, kSize, above));
    EXPECT_LT(above.y, screen.y - 10.0f);
}

TEST(ProjectToScreen, PointsOnOrBehindTheCameraPlaneAreRefusedAndLeaveTheOutputAlone) {
    const OrbitCamera camera;
    const glm::mat4 vp = view_projection_of(camera);
    const glm::vec3 eye = camera.eye_position();
    // This point lies as far behind the eye as the target lies in front of it.
    const glm::vec3 behind = eye + (eye - camera.target);
    for (const glm::vec3& point : {eye, behind}) {
        glm::vec2 screen(-7.0f, -7.0f);
        // The eye itself gives clip w = 0 and the point behind gives a negative w; both are
        // refused, and screen keeps its -7 sentinel.
        EXPECT_FALSE(project_to_screen(point, vp, kTopLeft, kSize, screen));
        EXPECT_EQ(screen, glm::vec2(-7.0f, -7.0f));
    }
}

// Rays through the corners and the centre of the image, at several camera poses:
// every point of the ray projects back onto the pixel it was cast through.
TEST(ScreenRay, PointsAlongTheRayProjectBackOntoTheirPixel) {
    struct Pose {
        float yaw, pitch, distance;
        bool orthographic;
        glm::vec3 target;
    };
    // The poses cover perspective and orthographic views, oblique and straight-on views, and a
    // nearly straight-down view; the pixels are the four viewport corners and the centre.
    const Pose poses[] = {
        {-45.0f, 24.0f, 12.0f, false, {0.0f, 0.0f, 1.5f}},  // the start-up view
        {0.0f, 0.0f, 5.0f, false, {0.0f, 0.0f, 0.0f}},
        {130.0f, -60.0f, 40.0f, false, {3.0f, -2.0f, 1.0f}},
        {-45.0f, 89.0f, 2.0f, false, {0.0f, 0.0f, 0.0f}},  // looking straight down
        {-45.0f, 24.0f, 12.0f, true, {0.0f, 0.0f, 1.5f}},
        {200.0f, -10.0f, 3.0f, true, {1.0f, 1.0f, 1.0f}},
    };
    const glm::vec2 pixels[] = {kTopLeft, kTopLeft + glm::vec2(kSize.x, 0.0f), kTopLeft + glm::vec2(0.0f, kSize.y),
                                kTopLeft + kSize, kTopLeft + 0.5f * kSize};
    for (const Pose& pose : poses) {
        OrbitCamera camera;
        camera.yaw = pose.yaw;
        camera.pitch = pose.pitch;
        camera.distance = pose.distance;
        camera.orthographic = pose.orthographic;
        camera.target = pose.target;
        const glm::mat4 vp = view_projection_of(camera);
        for (const glm::vec2 pixel : pixels) {
            SCOPED_TRACE(testing::Message() << "yaw " << pose.yaw << " pitch " << pose.pitch << " ortho "
                                            << pose.orthographic << " pixel " << pixel.x << "," << pixel.y);
            glm::vec3 origin, direction;
            // screen_ray takes the inverse view-projection and must return a unit direction.
            // Points taken at several distances along the ray must project back within 0.05 pixel
            // of the pixel the ray was cast through.
            screen_ray(pixel, kTopLeft, kSize, glm::inverse(vp), origin, direction);
            EXPECT_NEAR(glm::length(direction), 1.0f, 1e-5f);
            glm::vec3 forward, right, up;
            camera.basis(forward, right, up);
            EXPECT_GT(glm::dot(direction, forward), 0.0f) << "rays run away from the eye";
            for (float t : {1.0f, pose.distance, 3.0f * pose.distance}) {
                glm::vec2 back;
                ASSERT_TRUE(project_to_screen(origin + direction * t, vp, kTopLeft, kSize, back));
                EXPECT_NEAR(back.x, pixel.x, 0.05f);
                EXPECT_NEAR(back.y, pixel.y, 0.05f);
            }
            if (!pose.orthographic) {
                // A perspective ray starts on the near plane, next to the eye.
                EXPECT_NEAR(glm::dot(origin - camera.eye_position(), forward), camera.near, 1e-3f);
            }
        }
    }
}

TEST(ScreenRay, DegenerateMatrixGivesTheFallbackDirection) {
    glm::vec3 origin, direction;
    // A zero matrix with a zero-size viewport cannot be unprojected, and screen_ray still returns
    // the direction (0, 1, 0).
    screen_ray(glm::vec2(10.0f, 10.0f), glm::vec2(0.0f), glm::vec2(0.0f), glm::mat4(0.0f), origin, direction);
    EXPECT_EQ(direction, glm::vec3(0.0f, 1.0f, 0.0f));
}

TEST(RayBoxIntersect, EntryDistancesMissesAndAnOriginInside) {
    const glm::vec3 box_min(-1.0f, -1.0f, -1.0f), box_max(1.0f, 1.0f, 1.0f);
    struct Case {
        const char* name;
        glm::vec3 origin, direction;
        float expected;
    };
    // ray_box_intersect returns the entry distance along the ray, or -1 on a miss. The entry is
    // still reported when the origin is inside: from the centre the ray enters at x = -1, so t =
    // -1, and from 0.5 it enters at t = -1.5. It is also reported when the box is behind: x = -5 -
    // t lies in [-1, 1] for t in [-6, -4], so the result is -6. A ray parallel to a slab passes
    // only when its origin lies inside that slab.
    const Case cases[] = {
        {"head on along +x", {-5, 0, 0}, {1, 0, 0}, 4.0f},
        {"head on along -z", {0, 0, 3}, {0, 0, -1}, 2.0f},
        {"diagonal", {-3, -3, 0}, glm::normalize(glm::vec3(1, 1, 0)), 2.0f * std::sqrt(2.0f)},
        {"inside: negative entry", {0, 0, 0}, {1, 0, 0}, -1.0f},
        {"inside near a face", {0.5f, 0, 0}, {1, 0, 0}, -1.5f},
        {"parallel outside the slab", {-5, 2, 0}, {1, 0, 0}, -1.0f},
        {"parallel inside the slab", {-5, 0.5f, 0.5f}, {1, 0, 0}, 4.0f},
        // A box behind the origin still yields its (negative) entry; picking ignores it.
        {"box behind", {-5, 0, 0}, {-1, 0, 0}, -6.0f},
        {"passing beside", {-5, 0, 0}, glm::normalize(glm::vec3(1, 1, 0)), -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ray_box_intersect(c.origin, c.direction, box_min, box_max), c.expected, 1e-4f);
    }
}

TEST(RaySphereIntersect, FrontHitExitFromInsideAndMisses) {
    const glm::vec3 centre(0.0f, 0.0f, 2.0f);
    struct Case {
        const char* name;
        glm::vec3 origin, direction;
        float expected;
    };
    // ray_sphere_intersect returns the first root ahead of the origin: the front surface at 9 from
    // 10 units away, or the exit at 1 from the centre. A sphere behind or beside the ray gives -1,
    // and a ray 1 unit off the axis touches at 10.
    const Case cases[] = {
        {"front", {0, -10, 2}, {0, 1, 0}, 9.0f},
        {"from inside: the exit", {0, 0, 2}, {0, 1, 0}, 1.0f},
        {"behind the origin", {0, 10, 2}, {0, 1, 0}, -1.0f},
        {"beside", {2, -10, 2}, {0, 1, 0}, -1.0f},
        {"grazing", {1, -10, 2}, {0, 1, 0}, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(ray_sphere_intersect(c.origin, c.direction, centre, 1.0f), c.expected, 1e-4f);
    }
}

}  // namespace
}  // namespace qh::ui

namespace qh {
namespace {

// All other fields keep the SceneObject defaults, including the visible flag that picking checks.
SceneObject object_at(SceneObjectKind kind, glm::vec3 location, glm::vec3 scale = glm::vec3(1.0f)) {
    SceneObject object;
    object.kind = kind;
    object.location = location;
    object.scale = scale;
    return object;
}

// A ray along +y at height z through x, starting at y = -20.
int32_t pick_along_y(const Scene& scene, float x, float z, float start_y = -20.0f) {
    // Casting along +y tests each object against its x, z cross-section.
    return scene.pick_object(glm::vec3(x, start_y, z), glm::vec3(0.0f, 1.0f, 0.0f));
}

TEST(ScenePickObject, ObjectsInsideADomainWinOverTheDomain) {
    const Scene scene;  // domain (0, 0, 2) size 4, emitter (0, 0, 0.55), sphere collider (0.35, 0, 2.2)
    // pick_object returns an index, not an id, and -1 when nothing is hit. The domain serves only
    // as a fallback: it is picked only when no other object is hit and its entry is not behind the
    // origin. So a ray that starts inside the domain cannot pick it, but still reaches the
    // emitter.
    EXPECT_EQ(pick_along_y(scene, 0.0f, 0.55f), 1) << "the emitter, though the domain is entered first";
    EXPECT_EQ(pick_along_y(scene, 0.35f, 2.2f), 2);
    EXPECT_EQ(pick_along_y(scene, -1.5f, 3.5f), 0) << "empty space inside the domain picks the domain";
    EXPECT_EQ(pick_along_y(scene, 5.0f, 2.0f), -1);
    EXPECT_EQ(pick_along_y(scene, -1.5f, 3.5f, 0.0f), -1) << "a ray starting inside the domain";
    EXPECT_EQ(pick_along_y(scene, 0.0f, 0.55f, -1.5f), 1) << "objects are still found from inside the domain";
}

TEST(ScenePickObject, HiddenObjectsAreSkipped) {
    Scene scene;
    // Hiding the emitter lets the ray fall through to the domain; hiding the domain as well leaves
    // nothing to pick.
    scene.objects[1].visible = 0;
    EXPECT_EQ(pick_along_y(scene, 0.0f, 0.55f), 0);
    scene.objects[0].visible = 0;
    EXPECT_EQ(pick_along_y(scene, 0.0f, 0.55f), -1);
}

TEST(ScenePickObject, ProxySizesFollowKindAndClamp) {
    struct Case {
        const char* name;
        SceneObject object;
        float hit_x;   // a ray at this x offset hits
        float miss_x;  // and at this one misses
    };
    // The force-field proxy size is 0.35 × radius, clamped to [0.3, 1.2]: a radius of 0.1 gives
    // 0.035, raised to 0.3, and a radius of 100 gives 35, cut to 1.2.
    SceneObject small_field = object_at(SceneObjectKind::ForceField, {0, 0, 0});
    small_field.radius = 0.1f;  // 0.35 x 0.1 is below the 0.3 floor
    SceneObject large_field = object_at(SceneObjectKind::ForceField, {0, 0, 0});
    large_field.radius = 100.0f;  // capped at 1.2
    // Each case finds the proxy edge: a ray just inside it hits index 0, and one just outside it
    // misses. A point light scaled (2, 0.1, 0.1) reaches 0.9, so it uses its largest component at
    // 0.45 per unit, as the camera at scale 1 also shows. Box proxies use half the scale, with a
    // floor of 0.28.
    const Case cases[] = {
        {"tiny sphere collider: radius floor 0.28",
         object_at(SceneObjectKind::SphereCollider, {0, 0, 0}, glm::vec3(0.01f)), 0.27f, 0.29f},
        {"huge sphere collider: radius cap 1.5",
         object_at(SceneObjectKind::SphereCollider, {0, 0, 0}, glm::vec3(50.0f)), 1.49f, 1.51f},
        {"point light uses its largest scale", object_at(SceneObjectKind::PointLight, {0, 0, 0}, {2.0f, 0.1f, 0.1f}),
         0.89f, 0.91f},
        {"camera", object_at(SceneObjectKind::Camera, {0, 0, 0}), 0.44f, 0.46f},
        {"force field floor 0.3", small_field, 0.29f, 0.31f},
        {"force field cap 1.2", large_field, 1.19f, 1.21f},
        {"box emitter: half scale", object_at(SceneObjectKind::SmokeEmitter, {0, 0, 0}, {2.0f, 1.0f, 1.0f}), 0.99f,
         1.01f},
        {"flat box collider: floor 0.28", object_at(SceneObjectKind::BoxCollider, {0, 0, 0}, {0.1f, 0.1f, 0.1f}), 0.27f,
         0.29f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.objects = {c.object};
        EXPECT_EQ(pick_along_y(scene, c.hit_x, 0.0f), 0);
        EXPECT_EQ(pick_along_y(scene, c.miss_x, 0.0f), -1);
    }
    Scene domain_only;
    // The domain proxy uses half its scale with a floor of 0.5: a scale of 0.2 would give 0.1, so
    // the edge sits at 0.5.
    domain_only.objects = {object_at(SceneObjectKind::SparseDomain, {0, 0, 0}, glm::vec3(0.2f))};
    EXPECT_EQ(pick_along_y(domain_only, 0.49f, 0.0f), 0) << "a domain is at least one unit wide";
    EXPECT_EQ(pick_along_y(domain_only, 0.51f, 0.0f), -1);
}

TEST(ScenePickObject, NearestWinsAndEqualDistancesKeepTheEarlierObject) {
    Scene scene;
    scene.objects = {object_at(SceneObjectKind::BoxCollider, {0, 5, 0}),
                     object_at(SceneObjectKind::BoxCollider, {0, 0, 0}),
                     object_at(SceneObjectKind::BoxCollider, {0, 0, 0})};
    // The box at y = 5 is entered later along the ray than the two at the origin. Between the two
    // equal entries the lower index wins, and hiding it passes the pick to index 2.
    EXPECT_EQ(pick_along_y(scene, 0.0f, 0.0f), 1) << "the nearer of the two, and a tie keeps list order";
    scene.objects[1].visible = 0;
    EXPECT_EQ(pick_along_y(scene, 0.0f, 0.0f), 2);
}

}  // namespace
}  // namespace qh
