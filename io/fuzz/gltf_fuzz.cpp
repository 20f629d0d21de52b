// A .gltf document and its external buffer: the first two input bytes give the length
// of the JSON text, the rest after it becomes "b.bin" in the same folder.
#include "io/fuzz/fuzz_file.h"
#include "io/mesh/gltf_animated.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = qh::io::fuzz::scratch_path("gltf");
        std::filesystem::create_directories(p);
        return p;
    }();
    if (size < 2) return 0;
    const size_t json_size = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    qh::io::fuzz::write_input(folder / "doc.gltf", data + 2, json_size);
    qh::io::fuzz::write_input(folder / "b.bin", data + 2 + json_size, size - 2 - json_size);
    qh::io::AnimatedMesh animation;
    std::string error;
    if (qh::io::read_gltf_animated_mesh(folder / "doc.gltf", animation, 30.0f, &error)) {
        if (animation.frames.empty() || animation.frames.size() > 240) __builtin_trap();
        for (const auto& frame : animation.frames) {
            if (frame.size() != animation.mesh.positions.size()) __builtin_trap();
        }
    }
    return 0;
}
