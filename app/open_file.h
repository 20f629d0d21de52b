#pragma once
// Opening files by extension (AppShell::open_file in open_file.cpp).

#include <filesystem>
#include <string>

namespace qh::ui {

// The path's extension ("" for "notes" and ".bashrc"), dot included, with ASCII
// letters lower-cased byte by byte.
std::string lowered_extension(const std::filesystem::path& path);

}  // namespace qh::ui
