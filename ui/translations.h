#pragma once
// The editor's six interface languages and the translated labels of the menu
// bar, the viewport's play button and the preferences.
//
// `tr(key)` gives the text of a key in the active language: a pointer into a
// constant table valid for the whole process, English when the language lacks
// the text, and the caller's own pointer for a key the table does not know.
// The active language is one process-wide value, read and written on the main
// thread; the lookup map is built once, thread-safely, on the first `tr`.

namespace qh::ui {

enum Language : int {
    kLanguageEnglish = 0,
    kLanguageSpanish = 1,
    kLanguageFrench = 2,
    kLanguageGerman = 3,
    kLanguageJapanese = 4,
    kLanguagePortuguese = 5,
};
constexpr int kLanguageCount = 6;

// Text of `key` in the active language; "" for a null key.
const char* tr(const char* key);

int current_language();
// Clamped to 0..5.
void set_language(int language);

// "en", "es", "fr", "de", "ja", "pt"; "en" outside 1..5.
const char* language_code(int language);
// The language of an exact, case-sensitive code; 0 for null or anything else.
int language_from_code(const char* code);
// "English", "Español", "Français", "Deutsch", "Japanese (日本語)", "Português";
// "English" outside 1..5.
const char* language_display_name(int language);

// The number of translated keys and the key of row i, in table order (for
// tests and tools that walk the table).
int translation_key_count();
const char* translation_key(int row);

}  // namespace qh::ui
