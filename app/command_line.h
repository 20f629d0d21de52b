#pragma once
// The workspace program's command line, turned into exactly one mode.
//
// parse_command_line is a pure function: it reads the words and returns either the
// mode to run with its options, or the text to print and the exit code. main does
// the printing and the running.

#include <cstdint>
#include <string>
#include <vector>

#include "app/demo_capture_config.h"

namespace qh::ui {

// The version line: product, version and build tag with the language standard.
const char* version_line();

// The whole --help text for the given program name ("quellhaven" when empty).
std::string help_text(const std::string& program_name);

enum class ProgramMode {
    Exit,           // print the texts and end with exit_code (help, version, errors)
    SelfTest,       // headless Vulkan self-test, no application object
    RenderOffline,  // --render-offline
    CaptureUi,      // --capture-ui
    CaptureDemo,    // --capture-demo
    Run,            // interactive run, or a smoke test when automated
};

struct CommandLineOptions {
    std::string offline_prefix = "exports/quellhaven_beauty";
    std::string preset_path;
    std::string open_path;
    std::string capture_png_path;
    std::string ui_view = "sim-setup";
    DemoCaptureConfig demo;        // --scene is also the offline render's scene
    uint32_t offline_frames = 24;  // --frames sets this and demo.frames
    uint32_t samples = 48;
    bool size_given = false;  // --width or --height seen
    int32_t backend = 0;      // 0 GPU, 1 CPU
    bool backend_given = false;

    bool selftest = false;
    bool smoke_gui = false;
    bool smoke_liquid = false;
    bool render_offline = false;
    bool capture_ui = false;
    bool capture_demo = false;

    // Size of the offline render: 960 x 540 unless --width or --height was given.
    uint32_t offline_width() const { return size_given ? demo.width : 960; }
    uint32_t offline_height() const { return size_given ? demo.height : 540; }
    // The run entry point's flags.
    bool automated() const { return smoke_gui || smoke_liquid; }
    bool liquid() const { return smoke_liquid; }
};

struct CommandLineResult {
    ProgramMode mode = ProgramMode::Run;
    CommandLineOptions options;
    // For ProgramMode::Exit: what goes to standard output and standard error, and
    // the process exit code.
    std::string out_text;
    std::string err_text;
    int exit_code = 0;
};

// args[0] is the program name as started (may be missing or empty).
CommandLineResult parse_command_line(const std::vector<std::string>& args);

// The name used in the help and error texts: args[0], or "quellhaven" when it is
// missing or empty.
std::string program_name(const std::vector<std::string>& args);

}  // namespace qh::ui
