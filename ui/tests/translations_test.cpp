/*
 * Checks the text lookup: tr maps a key to its text in the process-wide active language, comparing
 * keys by content, and passes unknown keys through. Other tests cover the key table, text for each
 * key in each of the kLanguageCount languages, and how set_language, language_code,
 * language_display_name and language_from_code treat out-of-range numbers and codes. set_language
 * changes state seen by every later call, so the fixture resets it after each test.
 */
#include "ui/translations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace qh::ui {
namespace {

// Restores English after each test: the language is process-wide.
class Translations : public ::testing::Test {
protected:
    void TearDown() override { set_language(kLanguageEnglish); }
};

TEST_F(Translations, ActiveLanguagePicksTheText) {
    set_language(kLanguageJapanese);
    EXPECT_STREQ(tr("menu.file"), "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB");  // ファイル
    set_language(kLanguageEnglish);
    EXPECT_STREQ(tr("menu.file"), "File");
}

TEST_F(Translations, SpecialCharactersAreExactUtf8) {
    // One row per language with its accents or script, as UTF-8 bytes.
    const struct {
        int language;
        const char* key;
        const char* text;
    } cases[] = {
        {kLanguageSpanish, "menu.open", "Abrir proyecto o cach\xC3\xA9..."},
        {kLanguageSpanish, "panel.timeline", "L\xC3\xADnea de tiempo"},
        {kLanguageFrench, "menu.edit", "\xC3\x89" "diter"},
        {kLanguageFrench, "menu.settings", "Param\xC3\xA8tres"},
        {kLanguageGerman, "pref.close", "Schlie\xC3\x9F" "en"},
        {kLanguageGerman, "menu.open", "Projekt oder Cache \xC3\xB6" "ffnen..."},
        {kLanguageJapanese, "pref.title", "Quellhaven \xE7\x92\xB0\xE5\xA2\x83\xE8\xA8\xAD\xE5\xAE\x9A"},  // 環境設定
        {kLanguageJapanese, "menu.pause", "\xE4\xB8\x80\xE6\x99\x82\xE5\x81\x9C\xE6\xAD\xA2"},           // 一時停止
        {kLanguagePortuguese, "menu.settings", "Configura\xC3\xA7\xC3\xB5" "es"},
        {kLanguagePortuguese, "panel.nodes", "Grafo de N\xC3\xB3s"},
        {kLanguageEnglish, "pref.reset_defaults", "Reset Defaults"},
    };
    for (const auto& c : cases) {
        set_language(c.language);
        EXPECT_STREQ(tr(c.key), c.text) << c.key << " in " << language_code(c.language);
    }
}

TEST_F(Translations, EveryKeyHasTextInEveryLanguage) {
    // 29 rows, numbered 0..28; row 29 and -1 give nullptr.
    ASSERT_EQ(translation_key_count(), 29);
    std::set<std::string> keys;
    for (int row = 0; row < translation_key_count(); ++row) {
        const char* key = translation_key(row);
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(keys.insert(key).second) << key;
        for (int language = 0; language < kLanguageCount; ++language) {
            set_language(language);
            const char* text = tr(key);
            ASSERT_NE(text, nullptr);
            EXPECT_GT(std::strlen(text), 0u) << key << " " << language;
            EXPECT_NE(text, key) << "a known key must not come back as itself";
        }
    }
    EXPECT_EQ(translation_key(29), nullptr);
    EXPECT_EQ(translation_key(-1), nullptr);
}

TEST_F(Translations, UnknownAndNullKeys) {
    const char* unknown = "menu.does_not_exist";
    // An unknown key comes back as the caller's own pointer, so the result lives only as long as
    // the caller's string.
    EXPECT_EQ(tr(unknown), unknown);  // the very pointer
    std::string copy = "menu.file";  // found by its text, not its address
    EXPECT_STREQ(tr(copy.c_str()), "File");
    // Matching is case-sensitive.
    EXPECT_STREQ(tr("MENU.FILE"), "MENU.FILE");
    // A null key gives an empty string, not null.
    EXPECT_STREQ(tr(nullptr), "");
}

TEST_F(Translations, LanguageClampAndCodes) {
    // Out-of-range numbers clamp to the nearest end: 9 gives the last language, -2 the first.
    set_language(9);
    EXPECT_EQ(current_language(), kLanguagePortuguese);
    set_language(-2);
    EXPECT_EQ(current_language(), kLanguageEnglish);
    set_language(3);
    EXPECT_EQ(current_language(), kLanguageGerman);

    // In language-number order, so codes[3] is the German code.
    const char* codes[] = {"en", "es", "fr", "de", "ja", "pt"};
    const char* names[] = {"English", "Espa\xC3\xB1ol", "Fran\xC3\xA7" "ais", "Deutsch",
                           "Japanese (\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E)", "Portugu\xC3\xAA" "s"};
    for (int language = 0; language < kLanguageCount; ++language) {
        EXPECT_STREQ(language_code(language), codes[language]);
        EXPECT_STREQ(language_display_name(language), names[language]);
        EXPECT_EQ(language_from_code(codes[language]), language);
    }
    // Unlike set_language, the code and name lookups do not clamp: 7 and -1 both give the English
    // entries.
    EXPECT_STREQ(language_code(7), "en");
    EXPECT_STREQ(language_display_name(7), "English");
    EXPECT_STREQ(language_code(-1), "en");
    // language_from_code needs an exact lower-case match with no trailing space; anything else,
    // empty or null, gives 0.
    EXPECT_EQ(language_from_code("EN"), 0);
    EXPECT_EQ(language_from_code("DE"), 0);
    EXPECT_EQ(language_from_code("de "), 0);
    EXPECT_EQ(language_from_code(""), 0);
    EXPECT_EQ(language_from_code(nullptr), 0);
}

}  // namespace
}  // namespace qh::ui
