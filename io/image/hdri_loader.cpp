/*
 * Loads an environment image by reading the whole file into memory and handing the bytes to a
 * format decoder picked from the extension. load_hdri lower-cases the extension and dispatches to
 * the EXR or Radiance loader. Both loaders share load_with, which decodes into a local image,
 * names it after the file and moves it into the caller's image only when decoding succeeds.
 * read_hdri_file_bytes refuses anything that is not a regular file.
 */
#include "io/image/hdri_loader.h"

#include "io/error_out.h"
#include "io/image/exr_reader.h"
#include "io/image/radiance_reader.h"

#include <fstream>

namespace qh::io {
namespace {

using DecodeFn = bool (*)(const uint8_t*, size_t, HdriImage&, std::string*);

// Decoding goes into a local image, so a failing read or decode leaves the caller's image as it
// was; the file name then replaces whatever name the decoder stored.
bool load_with(DecodeFn decode, const std::filesystem::path& path, HdriImage& image, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!read_hdri_file_bytes(path, bytes, error)) return false;
    HdriImage decoded;
    if (!decode(bytes.data(), bytes.size(), decoded, error)) return false;
    decoded.name = path.filename().string();
    image = std::move(decoded);
    return true;
}

}  // namespace

bool load_hdri(const std::filesystem::path& path, HdriImage& image, std::string* error) {
    std::string ext = path.extension().string();
    // Only ASCII letters are lowered, so ".HDR" and ".Exr" both match; a path with no extension
    // gives an empty string and reaches the error below.
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == ".hdr" || ext == ".pic") return load_radiance_hdri(path, image, error);
    if (ext == ".exr") return load_exr_hdri(path, image, error);
    set_error(error, "Unsupported HDRI extension '" + ext + "' (expected .hdr, .pic, or .exr).");
    return false;
}

bool load_exr_hdri(const std::filesystem::path& path, HdriImage& image, std::string* error) {
    return load_with(&decode_exr_hdri, path, image, error);
}

bool load_radiance_hdri(const std::filesystem::path& path, HdriImage& image, std::string* error) {
    return load_with(&decode_radiance_hdri, path, image, error);
}

bool read_hdri_file_bytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error) {
    // A folder opens as a stream on Linux and reports an absurd size; only regular
    // files are read.
    std::error_code ec;
    std::ifstream file;
    // When the path is missing, is a folder or cannot be checked, the stream stays closed and the
    // open-failure message covers all of these. Opening at the end lets tellg report the size.
    if (std::filesystem::is_regular_file(path, ec)) file.open(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        set_error(error, "Unable to open HDRI file: " + path.string());
        return false;
    }
    const std::streamoff end = file.tellg();
    // tellg returns -1 on failure, so this test catches both an empty file and an unknown size.
    if (end <= 0) {
        set_error(error, "HDRI file is empty: " + path.string());
        return false;
    }
    bytes.resize(static_cast<size_t>(end));
    // The stream sits at the end after tellg, so it must seek back before reading.
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        set_error(error, "Failed reading HDRI file: " + path.string());
        return false;
    }
    return true;
}

}  // namespace qh::io
