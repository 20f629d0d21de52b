/*
 * Checks OrbitCamera, which orbits a target point at a given distance using yaw and pitch in
 * degrees, and builds view and projection matrices from that state. The tests work out the eye
 * position and basis by hand, apply the preset views, and check the reversed infinite perspective
 * depth and the linear orthographic depth. They also check the clamps on aspect, field of view,
 * pitch and distance. Orbit, pan and zoom take pixel motion. A non-finite argument must leave the
 * camera bitwise unchanged, and a non-finite stored value must be replaced by a fallback, so that
 * matrices and later motion stay finite.
 */
#include "scene/orbit_camera.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace qh {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each component is checked on its own against the tolerance; the default 1e-4 absorbs
// trigonometric float error, and callers loosen it where a result is scaled up, as in the
// full-height pan.
void expect_near(glm::vec3 actual, glm::vec3 expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// glm matrices index column first, so m[c][r] visits all sixteen elements, and one NaN or infinity
// anywhere fails the check.
bool all_finite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

// Used to prove that an operation changed nothing at all, so no tolerance is allowed; it compares
// the target, the five floats stored from distance onward, and the projection flag.
bool same_camera(const OrbitCamera& a, const OrbitCamera& b) {
    // Bitwise, so a NaN that crept in is a difference.
    return std::memcmp(&a.target, &b.target, sizeof a.target) == 0 &&
           std::memcmp(&a.distance, &b.distance, sizeof(float) * 5) == 0 && a.orthographic == b.orthographic;
}

// Uses the origin as target, zero yaw and pitch and distance 12, so the expected eye (0, -12, 0)
// and the axis-aligned basis can be written by hand; fov, near and orthographic keep their
// defaults.
OrbitCamera front_camera() {
    OrbitCamera camera;
    camera.target = glm::vec3(0.0f);
    camera.yaw = 0.0f;
    camera.pitch = 0.0f;
    camera.distance = 12.0f;
    return camera;
}

TEST(OrbitCamera, DefaultsAndFrontBasis) {
    const OrbitCamera defaults;
    expect_near(defaults.target, {0, 0, 1.5f});
    EXPECT_FLOAT_EQ(defaults.distance, 12.0f);
    EXPECT_FLOAT_EQ(defaults.yaw, -45.0f);
    EXPECT_FLOAT_EQ(defaults.pitch, 24.0f);
    EXPECT_FLOAT_EQ(defaults.fov, 45.0f);
    EXPECT_FLOAT_EQ(defaults.near, 0.05f);
    EXPECT_EQ(defaults.orthographic, 0);
    // yaw -45: the eye sits on the -X -Y side; pitch 24 lifts it.
    const float horizontal = 12.0f * std::cos(24.0f * 0.017453292f);
    expect_near(defaults.eye_position(),
                {horizontal * std::sin(-45.0f * 0.017453292f), -horizontal * std::cos(-45.0f * 0.017453292f),
                 1.5f + 12.0f * std::sin(24.0f * 0.017453292f)});

    const OrbitCamera camera = front_camera();
    // With zero yaw and pitch the eye lies straight behind the target on -Y, so forward is +Y,
    // right is +X and up is +Z.
    expect_near(camera.eye_position(), {0, -12, 0});
    glm::vec3 forward, right, up;
    camera.basis(forward, right, up);
    expect_near(forward, {0, 1, 0});
    expect_near(right, {1, 0, 0});
    expect_near(up, {0, 0, 1});

    // The view matrix puts the target straight ahead at the distance, +X to the right, +Z up.
    const glm::mat4 view = camera.view_matrix();
    expect_near(glm::vec3(view * glm::vec4(0, 0, 0, 1)), {0, 0, -12});
    // Directions use w = 0, so the translation drops out and only the rotation of the axes is
    // checked.
    expect_near(glm::vec3(view * glm::vec4(1, 0, 0, 0)), {1, 0, 0});
    expect_near(glm::vec3(view * glm::vec4(0, 0, 1, 0)), {0, 1, 0});
}

// Presets 0 to 5 overwrite yaw and pitch, discarding the 33 and -12 set below, but keep the
// target, the distance and the orthographic flag.
TEST(OrbitCamera, ViewPresets) {
    struct Case {
        int32_t preset;
        glm::vec3 eye;  // target (0,0,0), distance 12, unless the preset changes them
    };
    // The top and bottom presets use pitch ±89, not 90, so the eye stays 12 cos 89°, about 0.21,
    // off the vertical axis on the -Y side.
    const float up89 = 12.0f * std::sin(89.0f * 0.017453292f);
    const float side89 = 12.0f * std::cos(89.0f * 0.017453292f);
    const Case cases[] = {
        {0, {0, -12, 0}}, {1, {0, 12, 0}}, {2, {12, 0, 0}}, {3, {-12, 0, 0}},
        {4, {0, -side89, up89}}, {5, {0, -side89, -up89}},
    };
    for (const Case& c : cases) {
        OrbitCamera camera = front_camera();
        camera.yaw = 33.0f;
        camera.pitch = -12.0f;
        camera.orthographic = 1;
        camera.apply_view_preset(c.preset);
        SCOPED_TRACE(c.preset);
        expect_near(camera.eye_position(), c.eye);
        EXPECT_EQ(camera.orthographic, 1);  // presets 0..5 keep the projection mode
        EXPECT_FLOAT_EQ(camera.distance, 12.0f);
    }

    // Preset 6 replaces the whole framing: target (0, 0, 1.5), distance 14, yaw -35, pitch 18, and
    // it also turns orthographic off.
    OrbitCamera home = front_camera();
    home.orthographic = 1;
    home.apply_view_preset(6);
    expect_near(home.target, {0, 0, 1.5f});
    EXPECT_FLOAT_EQ(home.distance, 14.0f);
    EXPECT_FLOAT_EQ(home.yaw, -35.0f);
    EXPECT_FLOAT_EQ(home.pitch, 18.0f);
    EXPECT_EQ(home.orthographic, 0);

    OrbitCamera frame = front_camera();
    frame.apply_view_preset(7);
    EXPECT_FLOAT_EQ(frame.distance, 10.0f);
    EXPECT_FLOAT_EQ(frame.yaw, 0.0f);

    // Presets 8 and -1 fall outside the table, and the bitwise comparison shows they change
    // nothing.
    OrbitCamera other = front_camera();
    other.apply_view_preset(8);
    other.apply_view_preset(-1);
    EXPECT_TRUE(same_camera(other, front_camera()));

    other.toggle_orthographic();
    EXPECT_EQ(other.orthographic, 1);
    other.toggle_orthographic();
    EXPECT_EQ(other.orthographic, 0);
}

TEST(OrbitCamera, StoredValuesOutOfRangeOrNotFinite) {
    OrbitCamera camera = front_camera();
    // Pitch 90 must give the same eye as 89.5, so the stored pitch is clamped at or below 89.5
    // before the eye is built.
    camera.pitch = 90.0f;
    OrbitCamera clamped = front_camera();
    clamped.pitch = 89.5f;
    expect_near(camera.eye_position(), clamped.eye_position());

    camera = front_camera();
    // A NaN distance falls back to 10 and a zero distance is raised to 0.05, which places the eye
    // at y = -10 and y = -0.05.
    camera.distance = kNaN;
    expect_near(camera.eye_position(), {0, -10, 0});
    camera.distance = 0.0f;
    expect_near(camera.eye_position(), {0, -0.05f, 0});

    camera = front_camera();
    // An infinite yaw and a NaN pitch each fall back to 0, so the eye lands where front_camera
    // puts it.
    camera.yaw = kInf;
    camera.pitch = kNaN;
    expect_near(camera.eye_position(), {0, -12, 0});

    // Every matrix stays finite whatever non-finite value sits in the state.
    for (float bad : {kNaN, kInf, -kInf}) {
        // Every field that feeds a matrix gets the same bad value, and that value is also passed
        // as the aspect, in both projection modes.
        OrbitCamera c = front_camera();
        c.distance = bad;
        c.yaw = bad;
        c.pitch = bad;
        c.fov = bad;
        c.near = bad;
        for (uint8_t ortho : {0, 1}) {
            c.orthographic = ortho;
            EXPECT_TRUE(all_finite(c.view_projection(bad))) << bad << " ortho " << int(ortho);
        }
    }
}

TEST(OrbitCamera, PerspectiveDepthIsReversedAndInfinite) {
    OrbitCamera camera = front_camera();
    camera.near = 0.05f;
    // With reversed infinite depth, depth is near / -z: the near plane at z = -0.05 maps to 1, z =
    // -0.1 maps to 0.5, and distant points approach 0 without reaching it.
    const glm::mat4 p = camera.projection(16.0f / 9.0f);
    auto depth = [&](float z) {
        const glm::vec4 clip = p * glm::vec4(0.0f, 0.0f, z, 1.0f);
        return clip.z / clip.w;
    };
    EXPECT_FLOAT_EQ(depth(-0.05f), 1.0f);
    EXPECT_FLOAT_EQ(depth(-0.1f), 0.5f);
    EXPECT_GT(depth(-1e6f), 0.0f);
    EXPECT_LT(depth(-1e6f), 1e-6f);

    const float t = std::tan(45.0f * 0.017453292f * 0.5f);
    EXPECT_FLOAT_EQ(p[0][0], 1.0f / (t * 16.0f / 9.0f));
    EXPECT_FLOAT_EQ(p[1][1], -1.0f / t);  // Vulkan's Y points down
    // p[2][3] = -1 copies -z into w for the divide, and p[3][3] = 0 removes any constant w term.
    EXPECT_FLOAT_EQ(p[2][3], -1.0f);
    EXPECT_FLOAT_EQ(p[3][3], 0.0f);

    camera.near = 0.0f;
    // A zero near is raised to 1e-4, which shows in p[3][2], the term that becomes near / -z after
    // the divide.
    EXPECT_FLOAT_EQ(camera.projection(1.0f)[3][2], 1e-4f);
}

TEST(OrbitCamera, OrthographicDepthAndSize) {
    OrbitCamera camera = front_camera();
    camera.orthographic = 1;
    // Orthographic depth is linear, 0.5 + z / 1000: z = -500 maps to 0, z = 0 to 0.5 and z = 500
    // to 1, so nearer points still get the larger depth.
    const glm::mat4 p = camera.projection(2.0f);
    auto depth = [&](float z) { return (p * glm::vec4(0.0f, 0.0f, z, 1.0f)).z; };
    EXPECT_FLOAT_EQ(depth(-500.0f), 0.0f);
    EXPECT_FLOAT_EQ(depth(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(depth(500.0f), 1.0f);
    EXPECT_GT(depth(-1.0f), depth(-2.0f));  // nearer is deeper, as in perspective

    // The half height is distance · tan(fov / 2), the half height of the perspective view at the
    // target, so switching modes keeps the target at the same size; 12 · tan 22.5° is about 4.97.
    const float h = 12.0f * std::tan(45.0f * 0.017453292f * 0.5f);
    EXPECT_FLOAT_EQ(p[1][1], -1.0f / h);
    EXPECT_FLOAT_EQ(p[0][0], 1.0f / (2.0f * h));
    EXPECT_FLOAT_EQ(p[3][3], 1.0f);
    EXPECT_FLOAT_EQ(p[2][3], 0.0f);

    camera.distance = kNaN;  // half height from the substitute distance 10
    EXPECT_FLOAT_EQ(camera.projection(1.0f)[1][1], -1.0f / (10.0f * std::tan(45.0f * 0.017453292f * 0.5f)));
}

TEST(OrbitCamera, ProjectionClampsAspectAndFov) {
    struct Case {
        float aspect, fov;
        float used_aspect, used_fov;
    };
    // The aspect is clamped to [0.01, 64] and a NaN aspect becomes 1; the fov is clamped to [5,
    // 160] and an infinite fov falls back to 45.
    const Case cases[] = {
        {0.0f, 45.0f, 0.01f, 45.0f},  {1000.0f, 45.0f, 64.0f, 45.0f}, {kNaN, 45.0f, 1.0f, 45.0f},
        {1.0f, 2.0f, 1.0f, 5.0f},     {1.0f, 170.0f, 1.0f, 160.0f},   {1.0f, kInf, 1.0f, 45.0f},
    };
    for (const Case& c : cases) {
        OrbitCamera camera = front_camera();
        camera.fov = c.fov;
        const glm::mat4 p = camera.projection(c.aspect);
        const float t = std::tan(c.used_fov * 0.017453292f * 0.5f);
        EXPECT_FLOAT_EQ(p[1][1], -1.0f / t) << c.aspect << " " << c.fov;
        EXPECT_FLOAT_EQ(p[0][0], 1.0f / (t * c.used_aspect)) << c.aspect << " " << c.fov;
    }
}

TEST(OrbitCamera, OrbitPanZoom) {
    OrbitCamera camera = front_camera();
    // Each pixel turns 0.35°: dx = 10 lowers yaw by 3.5 and dy = 20 raises pitch by 7. Pitch then
    // saturates at ±89, while yaw accumulates, so -3000 pixels add 1050.
    camera.orbit(10.0f, 20.0f);
    EXPECT_FLOAT_EQ(camera.yaw, -3.5f);
    EXPECT_FLOAT_EQ(camera.pitch, 7.0f);
    camera.orbit(0.0f, 1000.0f);
    EXPECT_FLOAT_EQ(camera.pitch, 89.0f);
    camera.orbit(0.0f, -5000.0f);
    EXPECT_FLOAT_EQ(camera.pitch, -89.0f);
    camera.orbit(-3000.0f, 0.0f);  // yaw is not wrapped
    EXPECT_FLOAT_EQ(camera.yaw, -3.5f + 1050.0f);

    // One pixel of pan moves the target by one pixel's world size at the target.
    camera = front_camera();
    // The world height of the view at the target, 2 · 12 · tan 22.5° ≈ 9.94, divided over a
    // 600-pixel viewport gives about 0.0166 units per pixel.
    const float pixel = 2.0f * 12.0f * std::tan(45.0f * 0.017453292f * 0.5f) / 600.0f;
    // Dragging right moves the target along -right, so the scene follows the cursor; the next pan
    // cancels the x move and shifts 5 pixels along up, which is +Z here.
    camera.pan(10.0f, 0.0f, 600.0f);
    expect_near(camera.target, {-10.0f * pixel, 0, 0});
    camera.pan(-10.0f, 5.0f, 600.0f);
    expect_near(camera.target, {0, 0, 5.0f * pixel});
    camera.target = glm::vec3(0.0f);
    camera.pan(1.0f, 0.0f, 0.0f);  // height below 1 counts as 1
    expect_near(camera.target, {-600.0f * pixel, 0, 0}, 1e-3f);

    camera = front_camera();
    // One step multiplies the distance by 0.88, taking 12 to 10.56; repeated steps stop at 0.5 and
    // 250, and a huge outward step also stops at 250.
    camera.zoom(1.0f);
    EXPECT_NEAR(camera.distance, 10.56f, 1e-5f);
    for (int i = 0; i < 100; ++i) camera.zoom(1.0f);
    EXPECT_FLOAT_EQ(camera.distance, 0.5f);
    for (int i = 0; i < 100; ++i) camera.zoom(-1.0f);
    EXPECT_FLOAT_EQ(camera.distance, 250.0f);
    camera.zoom(-1e30f);
    EXPECT_FLOAT_EQ(camera.distance, 250.0f);
}

TEST(OrbitCamera, NonFiniteInputLeavesStateUnchanged) {
    const float bad_values[] = {kNaN, kInf, -kInf};
    for (float bad : bad_values) {
        // Each non-finite value goes into each argument of every motion call, including the
        // viewport height.
        const OrbitCamera before = front_camera();
        OrbitCamera camera = before;
        camera.orbit(bad, 1.0f);
        camera.orbit(1.0f, bad);
        camera.pan(bad, 1.0f, 600.0f);
        camera.pan(1.0f, bad, 600.0f);
        camera.pan(1.0f, 1.0f, bad);
        camera.zoom(bad);
        EXPECT_TRUE(same_camera(camera, before)) << bad;
    }
}

// A NaN already stored in the camera is not carried into the state by the
// operations: max and clamp would pass it through unchanged.
TEST(OrbitCamera, StoredNaNDoesNotPropagateThroughOperations) {
    OrbitCamera camera = front_camera();
    // With a NaN distance, pan and zoom use the fallback 10, so the target stays finite and one
    // zoom step gives 10 · 0.88 = 8.8.
    camera.distance = kNaN;
    camera.pan(10.0f, 10.0f, 600.0f);
    EXPECT_TRUE(std::isfinite(camera.target.x) && std::isfinite(camera.target.z));
    camera.zoom(1.0f);
    EXPECT_NEAR(camera.distance, 8.8f, 1e-5f);  // from the substitute distance 10

    camera = front_camera();
    // A NaN fov still gives a finite, non-zero pan, so the pixel size comes from a fallback fov.
    camera.fov = kNaN;
    camera.pan(10.0f, 0.0f, 600.0f);
    EXPECT_TRUE(std::isfinite(camera.target.x));
    EXPECT_NE(camera.target.x, 0.0f);

    camera = front_camera();
    // A NaN yaw and pitch restart from 0 before the 0.35° per-pixel step, which gives -3.5 and
    // 3.5.
    camera.yaw = kNaN;
    camera.pitch = kNaN;
    camera.orbit(10.0f, 10.0f);
    EXPECT_FLOAT_EQ(camera.yaw, -3.5f);
    EXPECT_FLOAT_EQ(camera.pitch, 3.5f);

    // A finite motion that would overflow the target is dropped.
    camera = front_camera();
    // At distance 250 and height 1, a pan of 3e38 pixels would scale past the float maximum.
    camera.distance = 250.0f;
    camera.pan(3e38f, 0.0f, 1.0f);
    EXPECT_TRUE(std::isfinite(camera.target.x));
}

}  // namespace
}  // namespace qh
