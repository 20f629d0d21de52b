#include <cstddef>
#include <cstdint>
#include <string>

#include "io/project/preset_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qh::io::PresetJsonObject object;
    std::string error;
    qh::io::PresetJsonReader reader(text);
    const bool ok = reader.parse_object(object, error);
    // A success consumed the whole text; a failure says why and stops inside it.
    if (ok && reader.cursor != text.size()) __builtin_trap();
    if (!ok && (error.empty() || reader.cursor > text.size())) __builtin_trap();
    if (ok) {
        // Every stored string is written back and read again unchanged.
        for (const auto& [key, value] : object) {
            if (value.kind != qh::io::PresetJsonKind::String) continue;
            const std::string again = "{\"k\":\"" + qh::io::escape_json_string(value.text) + "\"}";
            qh::io::PresetJsonObject reread;
            qh::io::PresetJsonReader second(again);
            if (!second.parse_object(reread, error) || reread["k"].text != value.text) __builtin_trap();
        }
    }
    return 0;
}
