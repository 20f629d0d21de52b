/*
 * OBJ reading of arbitrary bytes through a per-process scratch file: never a crash, and an
 * accepted mesh keeps indices in range and one normal per position.
 */
#include "io/fuzz/fuzz_file.h"
#include "io/mesh/obj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = qh::io::fuzz::scratch_path("input.obj");
    qh::io::fuzz::write_input(path, data, size);
    qh::io::TriangleMesh mesh;
    std::string error;
    if (qh::io::read_obj(path, mesh, &error)) {
        // Whatever the reader accepts, every triangle names a real vertex.
        for (uint32_t index : mesh.indices) {
            if (index >= mesh.positions.size()) __builtin_trap();
        }
        // The reader's output must pair every position with a normal.
        if (mesh.normals.size() != mesh.positions.size()) __builtin_trap();
    }
    return 0;
}
