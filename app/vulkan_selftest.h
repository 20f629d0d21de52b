#pragma once
// The headless Vulkan self-test of the workspace program (--selftest): one compute
// shader writes 512 known values through a buffer device address, using 16-bit
// floats, a subgroup operation and the brick's Morton order; the host reads them
// back, compares them and prints a short device report.

#include <filesystem>

namespace qh::ui {

// The exit code: 0 when every value matched, 1 otherwise or when the context,
// shader, pipeline or buffer could not be made.
int run_vulkan_selftest();

// The same with the shader given as a path relative to the shaders folder (or an
// absolute path), so a test can hand it a broken or missing shader.
int run_vulkan_selftest(const std::filesystem::path& shader);

}  // namespace qh::ui
