/*
 * Feeds arbitrary bytes to the Alembic Ogawa reader through a scratch file. When a read succeeds,
 * it traps on an empty frame list, a bad frame rate, or a frame whose size differs from the
 * mesh's.
 */
#include "io/mesh/alembic_ogawa.h"
#include "io/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = qh::io::fuzz::scratch_path("input.abc");
    qh::io::fuzz::write_input(path, data, size);
    qh::io::TriangleMesh mesh;
    std::vector<std::vector<glm::vec3>> frames;
    float fps = 0.0f;
    std::string error;
    if (qh::io::read_alembic_ogawa(path, mesh, frames, &fps, &error)) {
        // !(fps > 0.0f) also traps on NaN, which fails every comparison.
        if (frames.empty() || !(fps > 0.0f)) __builtin_trap();
        for (const auto& frame : frames) {
            if (frame.size() != mesh.positions.size()) __builtin_trap();
        }
    }
    return 0;
}
