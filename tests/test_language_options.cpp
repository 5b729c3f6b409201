// --lang and TRAINER_LANG: the windows' language is asked for, never taken from the locale.

#include <gtest/gtest.h>

#include "app/options.h"

namespace {

TEST(LanguageOptions, OptionThenEnvironmentThenSpanish) {
    struct Case {
        std::vector<std::string> args;
        const char* environment;  // TRAINER_LANG, null when not set
        const char* language;
    };
    const Case cases[] = {
        {{}, nullptr, "es"},
        {{}, "", "es"},
        {{}, "en", "en"},
        {{}, "es", "es"},
        {{"--lang=en"}, nullptr, "en"},
        {{"--lang=es"}, "en", "es"},
        {{"--lang=en"}, "es", "en"},
        {{"--lang=en"}, "fr", "en"},  // the option wins; the environment is not looked at
    };
    for (const Case& c : cases) {
        app::ParsedOptions p = app::ParseOptions(c.args);
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(app::TakeLanguageFromEnvironment(p.options, c.environment), "");
        EXPECT_EQ(p.options.language, c.language) << (c.environment ? c.environment : "(unset)");
    }
}

TEST(LanguageOptions, AnythingElseIsOneClearLine) {
    const std::string languages = ": the windows' language is es or en";
    for (const char* bad : {"--lang=fr", "--lang=", "--lang=EN", "--lang=es_ES"}) {
        EXPECT_EQ(app::ParseOptions({bad}).error, "bad value in " + std::string(bad) + languages);
    }
    EXPECT_EQ(app::ParseOptions({"--lang=en", "--lang=es"}).error.empty(), false);
    app::Options options;
    EXPECT_EQ(app::TakeLanguageFromEnvironment(options, "es_ES.UTF-8"),
              "bad value in TRAINER_LANG=es_ES.UTF-8" + languages);
}

}  // namespace
