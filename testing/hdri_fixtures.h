#pragma once
// Environment images written by an outside tool (OpenImageIO's oiiotool), and their
// sizes as outside tools read them, for the tests of the environment loading.
//
//   HdriFixtures files(dir.path);                 // writes sky.exr and sky.hdr
//   if (!files.ok) GTEST_SKIP() << files.error;   // oiiotool missing
//   files.exr_size;                               // exrheader's data window, as "WxH"

#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/file_contents.h"
#include "testing/program_run.h"

namespace qh::test_support {

// "WxH" of exrheader's data window ("dataWindow (type box2i): (x0 y0) - (x1 y1)");
// empty when the tool or the line is missing.
inline std::string exrheader_data_window(const std::filesystem::path& file) {
    const ProgramRun run = run_program("exrheader '" + file.string() + "'");
    const size_t at = run.out.find("dataWindow");
    if (run.exit_code != 0 || at == std::string::npos) return {};
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    if (std::sscanf(run.out.c_str() + at, "dataWindow (type box2i): (%d %d) - (%d %d)", &x0, &y0, &x1, &y1) != 4) {
        return {};
    }
    return std::to_string(x1 - x0 + 1) + "x" + std::to_string(y1 - y0 + 1);
}

// "WxH" as oiiotool reads the file ("sky.hdr :   64 x   32, 3 channel, ...").
inline std::string oiiotool_size(const std::filesystem::path& file) {
    const ProgramRun run = run_program("oiiotool --info '" + file.string() + "'");
    const size_t colon = run.out.find(':');
    int width = 0, height = 0;
    if (run.exit_code != 0 || colon == std::string::npos ||
        std::sscanf(run.out.c_str() + colon + 1, " %d x %d", &width, &height) != 2) {
        return {};
    }
    return std::to_string(width) + "x" + std::to_string(height);
}

struct HdriFixtures {
    std::filesystem::path exr;        // sky.exr, half-float RGB with a bright band
    std::filesystem::path hdr;        // sky.hdr, Radiance RGBE gradient
    std::filesystem::path truncated;  // sky_cut.exr: the first half of sky.exr
    std::string exr_size;             // exrheader's data window
    std::string hdr_size;             // oiiotool's size
    bool ok = false;
    std::string error;

    explicit HdriFixtures(const std::filesystem::path& dir)
        : exr(dir / "sky.exr"), hdr(dir / "sky.hdr"), truncated(dir / "sky_cut.exr") {
        if (run_program("oiiotool --version").exit_code != 0) {
            error = "oiiotool (openimageio-tools) is not installed";
            return;
        }
        // An orange sky over a dark blue ground, so a shown environment is easy to
        // tell from the default one.
        const std::string exr_command = "oiiotool --pattern fill:top=4,1.6,0.4:bottom=0.02,0.03,0.12 96x48 3 -d half -o '" +
                                        exr.string() + "'";
        const std::string hdr_command =
            "oiiotool --pattern fill:top=0.2,2.5,0.4:bottom=0.05,0.02,0.01 64x32 3 -o '" + hdr.string() + "'";
        if (run_program(exr_command).exit_code != 0 || run_program(hdr_command).exit_code != 0) {
            error = "oiiotool could not write the fixtures";
            return;
        }
        const std::string bytes = read_file(exr);
        if (bytes.size() < 64 || !write_file(truncated, std::string_view(bytes).substr(0, bytes.size() / 2))) {
            error = "could not write the truncated copy";
            return;
        }
        exr_size = exrheader_data_window(exr);
        hdr_size = oiiotool_size(hdr);
        ok = !exr_size.empty() && !hdr_size.empty();
        if (!ok) error = "exrheader or oiiotool --info gave no size";
    }
};

}  // namespace qh::test_support
