/*
 * Turns the program's argument words into a CommandLineResult. parse_command_line walks the words
 * after the program name and sets flags for the bare switches. It passes each option's next word
 * to the integer or word handler, found through the two option tables. An unknown option, a
 * missing argument or a bad value stops parsing and returns an Exit result with error text and
 * code 1, while --help and --version return Exit with output text and code 0. When every word is
 * accepted, choose_mode picks the run mode from the collected options.
 */
#include "app/command_line.h"

#include <cerrno>
#include <cstdlib>

namespace qh::ui {
namespace {

// The language standard this program is built with, for the version line.
#if __cplusplus > 202002L
#define QH_LANGUAGE_STANDARD "C++23"
#elif __cplusplus >= 202002L
#define QH_LANGUAGE_STANDARD "C++20"
#else
#define QH_LANGUAGE_STANDARD "C++17"
#endif

// The standard's name is joined to the literal at compile time by adjacent string concatenation,
// so a C++20 build ends the line with "/ C++20)".
constexpr const char* kVersionLine = "Quellhaven 1.0.0-beta (Vulkan 1.3 / " QH_LANGUAGE_STANDARD ")";

constexpr const char* kOptionLines[] = {
    "  --help, -h                 Show command-line help and exit",
    "  --version                  Show Quellhaven version string and exit",
    "  --selftest                 Run headless Vulkan 1.3 / BDA / FP16 self-test",
    "  --smoke-gui                Run 30-frame Vulkan Pyro smoke test",
    "  --smoke-liquid             Run 30-frame Vulkan Liquid APIC-FLIP smoke test",
    "  --preset <file.json>       Load a bundled or custom scene preset JSON",
    "  --open <file>              Open a .ember, .vdb, .json, or mesh file on startup",
    "  --backend gpu|cpu          Select GPU Vulkan or AVX2 CPU pyro solver backend",
    "  --render-offline <prefix>  Run headless BVH/volume path tracer + Cycles export",
    "  --samples <N>              Path tracer SPP (clamped 1..1024)",
    "  --capture-demo <path|bench> Render headless sequence or viewport FPS benchmark",
    "  --capture-ui <out.png>     Capture desktop UI workspace PNG",
    "  --ui-view <name>           sim-setup | shader-look | mesh-export | ember-vdb",
    "  --scene <name>             Demo scene name",
    "  --frames <N>               Frame count (clamped 1..10000)",
    "  --warmup <N>               Warmup frames (clamped 0..2000)",
    "  --width <px>               Viewport width (clamped 64..4096)",
    "  --height <px>              Viewport height (clamped 64..4096)",
};

// The integer options with their ranges.
struct IntegerOption {
    const char* name;
    int64_t min;
    int64_t max;
};
constexpr IntegerOption kIntegerOptions[] = {
    {"--samples", 1, 1024}, {"--frames", 1, 10000}, {"--warmup", 0, 2000},
    {"--width", 64, 4096},  {"--height", 64, 4096},
};

// Options whose argument is a free word.
constexpr const char* kWordOptions[] = {"--preset", "--open", "--backend", "--render-offline",
                                        "--capture-demo", "--capture-ui", "--ui-view", "--scene"};

// A linear lookup by exact name; nullptr means the word is not an integer option, and the caller
// then checks the word options.
const IntegerOption* find_integer_option(const std::string& word) {
    for (const IntegerOption& option : kIntegerOptions) {
        if (word == option.name) return &option;
    }
    return nullptr;
}

bool is_word_option(const std::string& word) {
    for (const char* name : kWordOptions) {
        if (word == name) return true;
    }
    return false;
}

// A signed 64-bit decimal that fills the whole word. A leading blank or tab is
// refused outright; otherwise the C library's rules apply (an optional sign, no
// overflow).
bool parse_integer(const std::string& word, int64_t& value) {
    // strtoll would skip leading white space on its own and accept " 5", so a leading blank or tab
    // has to be checked here first.
    if (word.empty() || word[0] == ' ' || word[0] == '\t') return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(word.c_str(), &end, 10);
    // ERANGE rejects values outside the long long range, an end at the start means no digits were
    // read, and a non-NUL *end means trailing characters, as in "12px".
    if (errno == ERANGE || end == word.c_str() || *end != '\0') return false;
    // A word with an embedded NUL would otherwise be cut short silently.
    if (static_cast<size_t>(end - word.c_str()) != word.size()) return false;
    value = parsed;
    return true;
}

// Builds a result that ends the program: mode Exit, options left at their defaults, plus the text
// for standard output and standard error and the exit code.
CommandLineResult exit_with(std::string out, std::string err, int code) {
    CommandLineResult result;
    result.mode = ProgramMode::Exit;
    result.out_text = std::move(out);
    result.err_text = std::move(err);
    result.exit_code = code;
    return result;
}

std::string invalid_integer_line(const char* option) {
    return std::string("Error: invalid ") + option + " integer.\n";
}

// Parses and clamps the integer argument of `option` into the options; returns the
// error text, or an empty string.
std::string apply_integer_option(const IntegerOption& option, const std::string& arg, CommandLineOptions& o) {
    int64_t value = 0;
    if (!parse_integer(arg, value)) return invalid_integer_line(option.name);
    // Out-of-range values are clamped rather than refused, so --samples 5000 stores 1024 and
    // --warmup -7 stores 0; every bound fits in uint32_t, so the cast cannot wrap.
    const uint32_t clamped =
        static_cast<uint32_t>(value < option.min ? option.min : value > option.max ? option.max : value);
    const std::string name = option.name;
    if (name == "--samples") {
        o.samples = clamped;
    } else if (name == "--frames") {
        // --frames sets both the offline render's frame count and the demo capture's frame count.
        o.offline_frames = clamped;
        o.demo.frames = clamped;
    } else if (name == "--warmup") {
        o.demo.warmup = clamped;
    } else if (name == "--width") {
        o.demo.width = clamped;
        o.size_given = true;
    } else {
        o.demo.height = clamped;
        o.size_given = true;
    }
    return {};
}

// Stores the argument of a word-taking option; returns the error text for a word
// outside the option's choices, or an empty string.
std::string apply_word_option(const std::string& option, const std::string& arg, CommandLineOptions& o) {
    if (option == "--preset") {
        o.preset_path = arg;
    } else if (option == "--open") {
        o.open_path = arg;
    } else if (option == "--backend") {
        // A backend outside gpu and cpu is an error, while --preset and --open store any word
        // without checking it here.
        if (arg != "gpu" && arg != "cpu") return "Error: unknown backend '" + arg + "' (expected 'gpu' or 'cpu').\n";
        o.backend = arg == "cpu" ? 1 : 0;
        o.backend_given = true;
    } else if (option == "--render-offline") {
        o.render_offline = true;
        o.offline_prefix = arg;
    } else if (option == "--capture-demo") {
        o.capture_demo = true;
        o.demo.output = arg;
    } else if (option == "--capture-ui") {
        o.capture_ui = true;
        o.capture_png_path = arg;
    } else if (option == "--ui-view") {
        // "setup" is accepted as another name of the default view.
        if (arg != "setup" && arg != "sim-setup" && arg != "shader-look" && arg != "mesh-export" &&
            arg != "ember-vdb") {
            return "Error: unknown --ui-view '" + arg +
                   "' (expected 'sim-setup', 'shader-look', 'mesh-export', or 'ember-vdb').\n";
        }
        o.ui_view = arg;
    } else {  // --scene
        o.demo.scene = arg;
    }
    return {};
}

// One mode per run, first match wins.
ProgramMode choose_mode(const CommandLineOptions& o) {
    // Several mode flags can appear on one line, and the earliest check wins, so --selftest with
    // --render-offline runs the self-test; the smoke flags do not choose a mode here.
    if (o.selftest) return ProgramMode::SelfTest;
    if (o.render_offline) return ProgramMode::RenderOffline;
    if (o.capture_ui) return ProgramMode::CaptureUi;
    if (o.capture_demo) return ProgramMode::CaptureDemo;
    return ProgramMode::Run;
}

}  // namespace

const char* version_line() { return kVersionLine; }

std::string program_name(const std::vector<std::string>& args) {
    // Falls back to the fixed name when args[0] is missing or empty, so help and error lines
    // always name a program.
    return args.empty() || args[0].empty() ? std::string("quellhaven") : args[0];
}

std::string help_text(const std::string& name) {
    std::string text = std::string(kVersionLine) + "\n";
    text += "Usage: " + (name.empty() ? std::string("quellhaven") : name) + " [options]\n";
    for (const char* line : kOptionLines) {
        text += line;
        text += '\n';
    }
    return text;
}

CommandLineResult parse_command_line(const std::vector<std::string>& args) {
    const std::string name = program_name(args);
    CommandLineResult result;
    CommandLineOptions& o = result.options;

    // args[0] is the program name and is skipped; inside the loop, i also moves past each argument
    // that an option consumes.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Help and version return at once, so words after them are never checked, while an error
        // in an earlier word has already returned.
        if (word == "--help" || word == "-h") return exit_with(help_text(name), "", 0);
        if (word == "--version") return exit_with(std::string(kVersionLine) + "\n", "", 0);
        if (word == "--selftest") { o.selftest = true; continue; }
        if (word == "--smoke-gui") { o.smoke_gui = true; continue; }
        if (word == "--smoke-liquid") { o.smoke_liquid = true; continue; }

        const IntegerOption* integer = find_integer_option(word);
        if (!integer && !is_word_option(word)) {
            return exit_with("", "Error: unknown option '" + word + "'. Run '" + name + " --help' for usage.\n", 1);
        }
        // An integer option with no argument gets the invalid-integer line as well as the
        // missing-argument line.
        if (i + 1 >= args.size()) {
            std::string err = "Error: flag '" + word + "' requires an argument. Run with --help.\n";
            if (integer) err += invalid_integer_line(integer->name);
            return exit_with("", err, 1);
        }
        // The next word is the argument whatever it looks like.
        const std::string& arg = args[++i];
        // apply_word_option is reached only for names in kWordOptions, which is why its final else
        // can treat the word as --scene.
        const std::string error = integer ? apply_integer_option(*integer, arg, o) : apply_word_option(word, arg, o);
        if (!error.empty()) return exit_with("", error, 1);
    }
    // A repeated option overwrites its earlier value, because each handler simply assigns.
    result.mode = choose_mode(o);
    return result;
}

}  // namespace qh::ui
