/*
 * Stores the editor's interface strings in one constant table and looks them up by key in the
 * active language. Each row holds a key and one text per language. The first tr call builds a hash
 * map from key text to row, and later calls only read it. g_language is the only mutable state:
 * set_language clamps it, while tr and current_language read it. The language helpers map indices
 * to codes and display names through a second small table, and anything out of range falls back to
 * English.
 */
#include "ui/translations.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

namespace qh::ui {
namespace {

// One language's ISO-style code (as written to settings) and the name shown in the language
// picker.
struct LanguageInfo {
    const char* code;
    const char* display_name;
};

// Indexed by the Language enum, so the rows must stay in enum order: kLanguages[kLanguageJapanese]
// must be the "ja" row.
constexpr LanguageInfo kLanguages[kLanguageCount] = {
    {"en", "English"}, {"es", "Español"},          {"fr", "Français"},
    {"de", "Deutsch"}, {"ja", "Japanese (日本語)"}, {"pt", "Português"},
};

// One row per key: the key, then its text in English, Spanish, French, German,
// Japanese and Portuguese (UTF-8). A null text falls back to English.
struct TranslationRow {
    const char* key;
    // Indexed by the Language enum like kLanguages; the English slot (index 0) is the fallback tr
    // reads when the active language's slot is null.
    const char* text[kLanguageCount];
};

// The map stores pointers into this array, and tr returns its strings directly, so it must have
// static storage and never be copied.
constexpr TranslationRow kTranslations[] = {
    {"menu.file", {"File", "Archivo", "Fichier", "Datei", "ファイル", "Arquivo"}},
    {"menu.edit", {"Edit", "Editar", "Éditer", "Bearbeiten", "編集", "Editar"}},
    {"menu.view", {"View", "Vista", "Vue", "Ansicht", "表示", "Visualizar"}},
    {"menu.sim", {"Sim", "Simulación", "Simulation", "Simulation", "シミュレーション", "Simulação"}},
    {"menu.settings", {"Settings", "Ajustes", "Paramètres", "Einstellungen", "設定", "Configurações"}},
    {"menu.help", {"Help", "Ayuda", "Aide", "Hilfe", "ヘルプ", "Ajuda"}},
    {"menu.open",
     {"Open Project or Cache...", "Abrir proyecto o caché...", "Ouvrir projet ou cache...",
      "Projekt oder Cache öffnen...", "プロジェクトを開く...", "Abrir projeto ou cache..."}},
    {"menu.save",
     {"Save Scene JSON...", "Guardar escena JSON...", "Enregistrer scène JSON...", "Szene als JSON speichern...",
      "シーンを保存...", "Salvar cena JSON..."}},
    {"menu.presets", {"Starter Presets", "Preajustes", "Préréglages", "Vorlagen", "プリセット", "Predefinições"}},
    {"menu.preferences",
     {"Preferences...", "Preferencias...", "Préférences...", "Einstellungen...", "環境設定...", "Preferências..."}},
    {"menu.quit", {"Quit", "Salir", "Quitter", "Beenden", "終了", "Sair"}},
    {"menu.play", {"Play", "Reproducir", "Lire", "Abspielen", "再生", "Reproduzir"}},
    {"menu.pause", {"Pause", "Pausar", "Pause", "Pause", "一時停止", "Pausar"}},
    {"menu.reset", {"Reset Sim", "Reiniciar sim", "Réinitialiser", "Zurücksetzen", "リセット", "Reiniciar"}},
    {"panel.viewport", {"3D Viewport", "Visor 3D", "Vue 3D", "3D-Ansicht", "3Dビューポート", "Viewport 3D"}},
    {"panel.outliner",
     {"Scene Outliner", "Esquema de escena", "Outliner", "Szenen-Outliner", "アウトライナー", "Hierarquia da Cena"}},
    {"panel.properties", {"Properties", "Propiedades", "Propriétés", "Eigenschaften", "プロパティ", "Propriedades"}},
    {"panel.nodes", {"Node Graph", "Grafo de nodos", "Graphe nodal", "Node-Graph", "ノードグラフ", "Grafo de Nós"}},
    {"panel.timeline",
     {"Timeline", "Línea de tiempo", "Chronologie", "Zeitleiste", "タイムライン", "Linha do Tempo"}},
    {"panel.profiler",
     {"Hardware Profiler", "Perfilador de hardware", "Profileur matériel", "Hardware-Profiler", "ハードウェア計測",
      "Perfil de Hardware"}},
    {"pref.title",
     {"Quellhaven Preferences", "Preferencias de Quellhaven", "Préférences Quellhaven", "Quellhaven-Einstellungen",
      "Quellhaven 環境設定", "Preferências do Quellhaven"}},
    {"pref.tab.general",
     {"General & Language", "General e idioma", "Général et langue", "Allgemein & Sprache", "一般と言語",
      "Geral e Idioma"}},
    {"pref.tab.keybinds", {"Keybinds", "Atajos", "Raccourcis", "Tastenbelegung", "キー設定", "Atalhos"}},
    {"pref.tab.render",
     {"Viewport & Render", "Visor y render", "Rendu et vue", "Ansicht & Render", "レンダリング", "Renderização"}},
    {"pref.tab.access",
     {"Accessibility", "Accesibilidad", "Accessibilité", "Barrierefreiheit", "アクセシビリティ", "Acessibilidade"}},
    {"pref.tab.sim", {"Simulation", "Simulación", "Simulation", "Simulation", "シミュレーション", "Simulação"}},
    {"pref.save", {"Save Settings", "Guardar ajustes", "Enregistrer", "Speichern", "設定を保存", "Salvar"}},
    {"pref.reset_defaults", {"Reset Defaults", "Restaurar", "Réinitialiser", "Zurücksetzen", "初期化", "Restaurar"}},
    {"pref.close", {"Close", "Cerrar", "Fermer", "Schließen", "閉じる", "Fechar"}},
};
// Element count of the table, derived from its size so it follows added or removed rows.
constexpr int kTranslationCount = static_cast<int>(sizeof(kTranslations) / sizeof(kTranslations[0]));
// Pins the row count so adding or removing a key is a deliberate change; this must be updated
// together with the table.
static_assert(kTranslationCount == 29);

// Active language index; set_language keeps it within 0..kLanguageCount-1, so tr can index text[]
// with it unchecked.
int g_language = kLanguageEnglish;

using TranslationMap = std::unordered_map<std::string_view, const TranslationRow*>;

// Reserving first means the single fill does no rehashing; the string_view keys point at the
// static key literals, so they stay valid for the process.
void build_translation_table(TranslationMap& map) {
    map.reserve(kTranslationCount);
    // emplace does not overwrite, so if two rows ever shared a key, the earlier row would win.
    for (const TranslationRow& row : kTranslations) map.emplace(row.key, &row);
}

// Key text to row, filled in table order once and read-only afterwards.
const TranslationMap& translation_map() {
    // Function-local statics with call_once make the build happen exactly once even if two threads
    // reach tr together; later callers only read.
    static TranslationMap map;
    static std::once_flag built;
    std::call_once(built, [] { build_translation_table(map); });
    return map;
}

// True for 0..5; language_code and language_display_name use it to send any other index to the
// English row.
bool valid_language(int language) { return language >= 0 && language < kLanguageCount; }

}  // namespace

// A null key yields "" rather than crashing in the string_view constructor, which needs a valid C
// string.
const char* tr(const char* key) {
    if (!key) return "";
    const TranslationMap& map = translation_map();
    // The key is measured with strlen and hashed as text, so a caller's own buffer with the same
    // characters finds the row, not only the table's literal.
    const auto it = map.find(std::string_view(key));
    // An unknown key is shown as the key itself, which makes a missing entry visible in the
    // interface.
    if (it == map.end()) return key;
    const char* text = it->second->text[g_language];
    // A null slot in the row falls back to the English text.
    return text ? text : it->second->text[kLanguageEnglish];
}

int current_language() { return g_language; }

void set_language(int language) {
    // Clamps rather than rejects: -3 becomes 0 (English) and 9 becomes 5 (Portuguese).
    g_language = language < 0 ? 0 : (language >= kLanguageCount ? kLanguageCount - 1 : language);
}

const char* language_code(int language) {
    // Invalid indices read the English row, so the result is never null.
    return kLanguages[valid_language(language) ? language : kLanguageEnglish].code;
}

int language_from_code(const char* code) {
    // A null code is treated like any unknown code and gives English.
    if (!code) return kLanguageEnglish;
    // Starts at 1 because a match on "en" or no match both give English, so row 0 need not be
    // compared.
    for (int language = 1; language < kLanguageCount; ++language) {
        // An exact byte comparison: "EN" or "en-US" do not match and fall through to English.
        if (std::string_view(code) == kLanguages[language].code) return language;
    }
    return kLanguageEnglish;
}

const char* language_display_name(int language) {
    return kLanguages[valid_language(language) ? language : kLanguageEnglish].display_name;
}

int translation_key_count() { return kTranslationCount; }

// Returns null instead of reading past the table for an out-of-range row, so tools can stop on it.
const char* translation_key(int row) { return row >= 0 && row < kTranslationCount ? kTranslations[row].key : nullptr; }

}  // namespace qh::ui
