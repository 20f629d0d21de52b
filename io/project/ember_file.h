#pragma once
// Reading and writing VivivAzi project files (".ember"). The reader checks every
// offset and length against the file before it copies a byte and then derives the
// project's summary; the writer lays the whole file out in one buffer and saves it in
// one write, building a small default graph from the summary when the project has no
// nodes.
//
// Limits of a file: at most 64 MiB, at most 4095 nodes, strings of at most 65536
// bytes, and at most 4 x the file size (never above 256 MiB) of string bytes copied
// out of one file, so strings shared by many entries cannot blow a small file up.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "io/project/ember_project.h"

namespace qh::io {

inline constexpr uint64_t kEmberMaxFileSize = 64ull << 20;
inline constexpr uint32_t kEmberMaxNodes = 4095;
inline constexpr uint32_t kEmberMaxStringLength = 65536;
inline constexpr uint64_t kEmberMaxStringBytes = 256ull << 20;

// Fills `project` (reset to the defaults first) from the file and sets its
// `source_folder` to the file's folder. On failure stores one English message in
// *error (when given) and returns false; the project then holds the defaults, and for
// the later failures the file's version and the nodes read before the bad one.
bool read_ember(const std::filesystem::path& path, EmberProject& project, std::string* error);

// The reader's work on bytes already in memory (no file, `source_folder` untouched).
bool decode_ember(const uint8_t* data, size_t size, EmberProject& project, std::string* error);

// Saves the project at path, replacing any file there only after a complete write;
// creates missing folders first. The project itself is never changed.
bool write_ember(const std::filesystem::path& path, const EmberProject& project, std::string* error);

// The writer's bytes without touching the disk. Fails only for a project whose file
// would pass 4 GiB, which its 32-bit offsets cannot describe.
bool encode_ember(const EmberProject& project, std::string& bytes, std::string* error);

// The graph the writer stores for a project without nodes: a "Node_Simulation" node
// from the grid and pyro members, a shape and an emitter node per emitter record, a
// node per force and collider record, a "Node_Volume" and a "Node_Camera", with the
// summary's factors inverted.
void build_default_ember_graph(EmberProject& project);

// 64-bit FNV-1a of the type name, '#' and the decimal node number; stored in each node
// entry and never read.
uint64_t ember_node_hash(const std::string& type, uint32_t number);

}  // namespace qh::io
