#include "io/codec/json_escape.h"

namespace qh::io {

void append_json_escaped_byte(std::string& out, char byte) {
    static const char kHex[] = "0123456789abcdef";
    switch (byte) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    const unsigned char u = static_cast<unsigned char>(byte);
    if (u < 0x20) {
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 0xF];
    } else {
        out += byte;
    }
}

}  // namespace qh::io
