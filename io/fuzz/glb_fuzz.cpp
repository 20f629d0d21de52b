// One GLB input through both GLB readers: the static mesh reader and the animated one.
#include "io/fuzz/fuzz_file.h"
#include "io/mesh/glb_reader.h"
#include "io/mesh/gltf_animated.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Computed once per process; every run truncates and rewrites the same scratch file before
    // both readers open it.
    static const std::filesystem::path path = qh::io::fuzz::scratch_path("input.glb");
    qh::io::fuzz::write_input(path, data, size);
    std::string error;
    qh::io::TriangleMesh mesh;
    // Only an accepted mesh is checked: each index must name an existing position.
    if (qh::io::read_glb_mesh(path, mesh, &error)) {
        for (uint32_t index : mesh.indices) {
            if (index >= mesh.positions.size()) __builtin_trap();
        }
    }
    qh::io::AnimatedMesh animation;
    if (qh::io::read_gltf_animated_mesh(path, animation, 24.0f, &error)) {
        // An accepted animation holds 1 to 240 frames, and from two frames on, one time per frame.
        if (animation.frames.empty() || animation.frames.size() > 240) __builtin_trap();
        if (animation.frames.size() >= 2 && animation.frame_times.size() != animation.frames.size()) __builtin_trap();
        qh::io::TriangleMesh sampled;
        // Sampling runs only to catch crashes; its output is not checked.
        animation.sample(0.37f, sampled);
    }
    return 0;
}
